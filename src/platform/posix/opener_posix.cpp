#include "platform/opener.hpp"

#include <gio/gio.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>

#include "platform/descriptors.hpp"
#include "platform/file_system.hpp"
#include "platform/spawn_detached.hpp"

namespace qv::platform {
namespace {

// xdg-open picks the handler of the running desktop; gio's opener is the
// fallback where xdg-utils is not installed. Only a missing opener moves on
// to the next one.
std::expected<void, std::string> launch_desktop_opener(const std::string& target) {
  auto started = spawn_detached("xdg-open", {target});
  if (started || started.error() != std::strerror(ENOENT)) return started;
  started = spawn_detached("gio", {"open", target});
  if (started || started.error() != std::strerror(ENOENT)) return started;
  return std::unexpected(std::string("no desktop opener found (xdg-open, gio)"));
}

struct GErrorText {
  GError* error = nullptr;
  ~GErrorText() {
    if (error) g_error_free(error);
  }
  std::string text() const { return error ? error->message : "unknown error"; }
};

// Asks the session bus's file manager to show the items. The call waits for
// the answer so that a bus without a file manager is known and the caller
// can fall back.
std::expected<void, std::string> show_items_over_dbus(const std::vector<std::string>& paths) {
  GErrorText failure;
  // A connection of its own, closed after the call: GIO's shared session
  // connection would end the whole process if the bus went away.
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &failure.error);
  if (!address) return std::unexpected(failure.text());
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &failure.error);
  g_free(address);
  if (!bus) return std::unexpected(failure.text());
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  for (const auto& path : paths) {
    gchar* uri = g_filename_to_uri(std::filesystem::absolute(path).c_str(), nullptr, nullptr);
    if (uri) g_variant_builder_add(&uris, "s", uri);
    g_free(uri);
  }
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
      "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &failure.error);
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
  if (!reply) return std::unexpected(failure.text());
  g_variant_unref(reply);
  return {};
}

}  // namespace

std::expected<void, std::string> open_with_program(const std::string& path, const std::string& program) {
  return spawn_detached(program, {path});
}

std::expected<void, std::string> open_with_default_handler(const std::string& path) {
  // The desktop's openers report a missing file only after they have been
  // started, so the test is made here, where the failure can still be
  // answered.
  if (path.empty() || !path_exists(path)) return std::unexpected(std::string(std::strerror(ENOENT)));
  return launch_desktop_opener(path);
}

std::expected<void, std::string> open_url_with_default_handler(const std::string& url) {
  if (url.empty()) return std::unexpected(std::string("empty URL"));
  return launch_desktop_opener(url);
}

std::expected<void, std::string> reveal_items_in_folder(const std::vector<std::string>& paths) {
  if (paths.empty()) return std::unexpected(std::string("no path to reveal"));
  for (const auto& path : paths)
    if (path.empty() || !path_exists(path)) return std::unexpected(path + ": " + std::strerror(ENOENT));
  // GLib ends the process when it cannot get a descriptor while opening the
  // connection. Short of descriptors, the folders could not be opened either:
  // the reveal fails instead of falling back.
  if (!descriptors_free(kDescriptorsToOpenBus))
    return std::unexpected(std::string("failed to reach the session bus for the file manager: ") +
                           std::strerror(EMFILE));
  if (show_items_over_dbus(paths)) return {};
  // Without a file manager on the bus the folders are shown, unselected.
  std::set<std::string> folders;
  for (const auto& path : paths) folders.insert(std::filesystem::absolute(path).parent_path().string());
  for (const auto& folder : folders)
    if (auto opened = open_with_default_handler(folder); !opened) return opened;
  return {};
}

}  // namespace qv::platform
