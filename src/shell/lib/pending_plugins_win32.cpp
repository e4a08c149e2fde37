// Placeholders, in the Windows build only, for the plugins whose Windows
// half is still being written: the dialogs, the notifications and the
// updater. Each is registered under its real name, so that the plugin order
// and the permission table stay those of the full application, but answers
// no command and adds no page script; a page that calls one gets the
// framework's answer for an unknown command. This file goes away as the
// plugins' Windows halves arrive.

#include <memory>
#include <string>

#include "plugins/dialog/dialog.hpp"
#include "plugins/named_plugin.hpp"
#include "plugins/notification/notification.hpp"
#include "plugins/updater/updater.hpp"

namespace qv::plugins {
namespace {

std::unique_ptr<framework::Plugin> placeholder(std::string_view name) {
  return std::make_unique<NamedPlugin>(std::string(name));
}

}  // namespace

namespace dialog {
std::unique_ptr<framework::Plugin> init() { return placeholder("dialog"); }
}  // namespace dialog

namespace notification {
std::unique_ptr<framework::Plugin> init() { return placeholder(kPluginName); }
}  // namespace notification

namespace updater {
std::unique_ptr<framework::Plugin> init() { return placeholder(kPluginName); }
}  // namespace updater

}  // namespace qv::plugins
