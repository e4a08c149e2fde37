#pragma once
// The desktop's notification service (on Linux the freedesktop.org
// notification server, org.freedesktop.Notifications on the session bus).
//
// Every call is asynchronous and must be made on the main thread, whose
// main loop delivers the answers and the service's signals there too. The
// connection is made on first use and again after it was lost.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace qv::platform {

struct NotificationRequest {
  std::string app_name;
  std::string title;
  std::string body;
  // An icon name of the theme or a file path; empty for none.
  std::string icon;
  // (key, label) pairs; the key comes back when the user picks the action.
  std::vector<std::pair<std::string, std::string>> actions;
  // The service's id of a shown notification that this one replaces; 0 for
  // none.
  std::uint32_t replaces_id = 0;
  bool silent = false;
};

class NotificationService {
 public:
  struct Listeners {
    // The user picked an action (key "default": the notification itself).
    std::function<void(std::uint32_t id, const std::string& action_key)> action_invoked;
    // The notification went away; reason 1 expired, 2 dismissed by the
    // user, 3 closed by a call, 4 other.
    std::function<void(std::uint32_t id, std::uint32_t reason)> closed;
  };
  using Shown = std::function<void(std::expected<std::uint32_t, std::string>)>;
  using Done = std::function<void(std::expected<void, std::string>)>;

  virtual ~NotificationService() = default;
  // Shows a notification; `done` gets the service's id for it.
  virtual void notify(NotificationRequest request, Shown done) = 0;
  virtual void close(std::uint32_t id, Done done) = 0;
  // Whether the system lets this program's notifications through; the user
  // can turn them off in the system's settings.
  virtual bool allowed() const { return true; }
};

// Signals of notifications that another program showed are passed on as
// well; telling them apart by id is the caller's matter.
std::shared_ptr<NotificationService> make_notification_service(NotificationService::Listeners listeners);

}  // namespace qv::platform
