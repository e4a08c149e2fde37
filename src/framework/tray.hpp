#pragma once
// Tray icons that pages hold by id. The backend shows each one through the
// desktop's StatusNotifierItem protocol, with its menu (framework/menu.hpp);
// a click on the icon reaches the pages as the event "tray-icon-event"
// ({id, type: "Click", button: "Left" | "Middle" | "Right", position: {x, y}}),
// a click on a menu item as "menu-event".
//
// Used on the main thread only.

#include <expected>
#include <memory>
#include <string>

#include "framework/app.hpp"
#include "framework/image.hpp"
#include "framework/menu.hpp"
#include "framework/resources.hpp"

namespace qv::framework {

inline constexpr std::string_view kTrayIconEvent = "tray-icon-event";

class TrayIcon : public Resource {
 public:
  const std::string& id() const { return id_; }
  ResourceId rid = 0;

  virtual void set_icon(std::shared_ptr<Image> icon) = 0;
  virtual void set_menu(std::shared_ptr<MenuEntry> menu) = 0;
  virtual void set_tooltip(std::string tooltip) = 0;
  virtual void set_title(std::string title) = 0;
  virtual void set_visible(bool visible) = 0;
  // Whether a left click shows the menu instead of being reported.
  virtual void set_menu_on_left_click(bool on) = 0;

 protected:
  explicit TrayIcon(std::string id) : id_(std::move(id)) {}

 private:
  std::string id_;
};

// Makes a tray icon with the id and shows it (empty, visible) on the
// desktop's session bus; an error when that bus cannot be reached.
std::expected<std::shared_ptr<TrayIcon>, std::string> make_tray_icon(const AppHandle& app, std::string id);

}  // namespace qv::framework
