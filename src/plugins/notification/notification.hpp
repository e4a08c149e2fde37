#pragma once
// Desktop notifications through the desktop's notification service.
//
// Permission is granted unless the user turned the system's notifications
// off. Notifications are shown at once (there is no scheduling, so nothing
// is ever pending); the ones shown and not yet closed are the active ones.
// Action types (sets of buttons) and channels are kept in memory for the
// run. A page hears the user's actions and the closing of its notifications
// through listeners it registers with a channel: "actionPerformed" gets
// {actionId, id, notification}, "closed" gets {id, reason}. On Windows the
// notifications are balloons of the notification area, which have no
// buttons: only a click on the balloon itself ("default") comes back.

#include <memory>
#include <string_view>

#include "plugins/named_plugin.hpp"

namespace qv::plugins::notification {

inline constexpr std::string_view kPluginName = "notification";

std::unique_ptr<framework::Plugin> init();

// The page script that attaches the notification interface to the global
// bridge object (notification.js).
extern const std::string_view kPageScript;

}  // namespace qv::plugins::notification
