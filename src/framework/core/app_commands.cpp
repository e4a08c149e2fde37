// "plugin:app|...": the application's identity, and application-wide
// listeners that pages register with a channel.

#include <algorithm>
#include <mutex>
#include <vector>

#include "framework/core/command_support.hpp"
#include "framework/core/groups.hpp"
#include "framework/version.hpp"

namespace qv::framework::core {
namespace {

// Application-wide listeners by event name. Each holds the channel of the page
// that registered it. The desktop backend raises none of the application
// events that phones have (the back button, for one), so a listener is kept
// until the page removes it and is never called.
struct AppListeners {
  // The three fields together identify a listener, but they are not unique: registering the same
  // listener twice stores two entries.
  struct Entry {
    std::string event;
    std::string webview_label;
    std::uint32_t channel_id;
  };
  // Guards entries; both commands that touch the list hold it while they do.
  std::mutex mutex;
  std::vector<Entry> entries;
};

// Creates the list on first use. After manage the state is read back from the application, so that
// the caller works on the object the application holds rather than on one of its own.
std::shared_ptr<AppListeners> app_listeners(const AppHandle& app) {
  if (auto existing = app.try_state<AppListeners>()) return existing;
  app.manage(std::make_shared<AppListeners>());
  return app.try_state<AppListeners>();
}

// "__CHANNEL__:<id>" -> id.
std::expected<std::uint32_t, std::string> channel_id(const Invocation& call, const std::string& key) {
  auto value = argument(call, key, nlohmann::json::value_t::string);
  if (!value) return std::unexpected(value.error());
  const std::string text = value->get<std::string>();
  constexpr std::string_view kPrefix = "__CHANNEL__:";
  const std::string bad = "invalid args `" + key + "` for command `" + call.command + "`: expected a channel";
  // At least one digit and at most ten are accepted, as 4294967295, the largest id, has ten. The
  // limit also keeps the sum below from overflowing: ten digits reach at most 9999999999, far
  // within 64 bits.
  if (!text.starts_with(kPrefix) || text.size() == kPrefix.size() || text.size() > kPrefix.size() + 10) return std::unexpected(bad);
  std::uint64_t id = 0;
  for (char c : std::string_view(text).substr(kPrefix.size())) {
    if (c < '0' || c > '9') return std::unexpected(bad);
    id = id * 10 + static_cast<std::uint64_t>(c - '0');
  }
  // Ten digits can still exceed 32 bits: 4294967296 passes the length check and is refused here,
  // before the cast would turn it into 0.
  if (id > 0xffffffffu) return std::unexpected(bad);
  return static_cast<std::uint32_t>(id);
}

}  // namespace

// Returns false only for an unknown command, and then without answering, so that the caller can
// still reject the call. A known command with bad arguments is rejected here and returns true.
bool app_command(const AppHandle& app, std::string_view command, Invocation& call) {
  const Context& context = app.context();
  if (command == "name") {
    answer(call, nlohmann::json(context.product_name));
  } else if (command == "version") {
    answer(call, nlohmann::json(context.version));
  } else if (command == "identifier") {
    answer(call, nlohmann::json(context.identifier));
  } else if (command == "framework_version") {
    answer(call, nlohmann::json(std::string(kFrameworkVersion)));
  } else if (command == "package_type") {
    answer(call, context.package_type ? nlohmann::json(*context.package_type) : nlohmann::json(nullptr));
  } else if (command == "supports_multiple_windows") {
    answer(call, nlohmann::json(true));
  } else if (command == "register_listener") {
    auto event = argument(call, "event", nlohmann::json::value_t::string);
    if (!event) return answer(call, std::unexpected(event.error())), true;
    // The page passes the channel as text here, such as "__CHANNEL__:7", but remove_listener takes
    // the bare number 7 under "channelId".
    auto id = channel_id(call, "handler");
    if (!id) return answer(call, std::unexpected(id.error())), true;
    auto listeners = app_listeners(app);
    std::lock_guard lock(listeners->mutex);
    listeners->entries.push_back({event->get<std::string>(), call.webview_label, *id});
    answer(call, nullptr);
  } else if (command == "remove_listener") {
    auto event = argument(call, "event", nlohmann::json::value_t::string);
    if (!event) return answer(call, std::unexpected(event.error())), true;
    auto id = argument(call, "channelId", nlohmann::json::value_t::number_unsigned);
    if (!id) return answer(call, std::unexpected(id.error())), true;
    auto listeners = app_listeners(app);
    std::lock_guard lock(listeners->mutex);
    // The web view's label is part of the match, so a page cannot remove a listener that another
    // web view registered under the same event and id. Duplicate entries all go in one call.
    const auto removed = std::erase_if(listeners->entries, [&](const AppListeners::Entry& e) {
      return e.event == *event && e.webview_label == call.webview_label && e.channel_id == id->get<std::uint32_t>();
    });
    if (removed == 0) return answer(call, std::unexpected("listener not found for event " + event->get<std::string>())), true;
    answer(call, nullptr);
  } else {
    return false;
  }
  return true;
}

}  // namespace qv::framework::core
