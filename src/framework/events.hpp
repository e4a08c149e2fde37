#pragma once
// Events by name with JSON payloads, between native listeners and pages.
// Handlers receive the payload as JSON text, as it travels over the wire.

#include <cstdint>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

namespace qv::framework {

using EventId = std::uint32_t;

// Whom an event is for, and which events a page listener hears. A listener
// for Any hears every event; an event for Any reaches every listener; else
// the labels must be equal and the kinds fit: AnyLabel fits every labelled
// kind, WebviewWindow fits Window and Webview, App fits App only.
struct EventTarget {
  enum class Kind { Any, AnyLabel, App, Window, Webview, WebviewWindow };
  Kind kind = Kind::Any;
  std::string label;

  // {"kind": "Window", "label": "main"} or a plain label (AnyLabel); null
  // when the value is neither.
  static std::optional<EventTarget> from_json(const nlohmann::json& value);
  nlohmann::json to_json() const;
  // True when an event for `event_target` reaches a listener for this target.
  bool hears(const EventTarget& event_target) const;
};
using EventHandler = std::function<void(const std::string& payload_json)>;

class EventBus {
 public:
  EventId listen(std::string event, EventHandler handler);
  // The handler runs for the first matching event only, then is removed.
  EventId once(std::string event, EventHandler handler);
  void unlisten(EventId id);
  // Calls every native listener of `event` on the calling thread, then the
  // page sink (which delivers to pages); returns how many native listeners ran.
  std::size_t emit(std::string_view event, const std::string& payload_json);
  // The same for an event for one target. Native listeners listen for the
  // whole application, so they hear it too.
  std::size_t emit_to(const EventTarget& target, std::string_view event, const std::string& payload_json);

  using PageSink = std::function<void(const EventTarget& target, std::string_view event, const std::string& payload_json)>;
  // Installed by the window backend to deliver events to pages.
  void set_page_sink(PageSink sink);

 private:
  struct Listener {
    EventId id;
    std::string event;
    EventHandler handler;
    bool once;
  };
  std::mutex mutex_;
  EventId next_id_ = 1;
  std::vector<Listener> listeners_;
  PageSink page_sink_;
};

// The typed-event registry: the name under which each payload type travels.
// The set-up hook mounts it on the application as managed state.
class TypedEvents {
 public:
  template <class Payload>
  TypedEvents& event(std::string name) {
    names_.emplace(std::type_index(typeid(Payload)), std::move(name));
    order_.push_back(names_.at(std::type_index(typeid(Payload))));
    return *this;
  }
  template <class Payload>
  const std::string* name_of() const {
    auto it = names_.find(std::type_index(typeid(Payload)));
    return it == names_.end() ? nullptr : &it->second;
  }
  const std::vector<std::string>& names() const { return order_; }

 private:
  std::unordered_map<std::type_index, std::string> names_;
  std::vector<std::string> order_;
};

}  // namespace qv::framework
