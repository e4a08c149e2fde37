/*
 * Answers the page's notification commands through the desktop's notification service and
 * remembers what is on screen. The plugin claims a known command, moves the call to the main
 * thread, and picks the matching method of one shared state object there. A shown notification is
 * filed under the page's id, with an index from the service's id back to it, so that a button
 * press or a closing reported by the service finds its entry and goes out to the listeners. The
 * state is created in initialize, which has to run before the first command.
 */
#include "plugins/notification/notification.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <map>
#include <vector>

#include "platform/desktop_notifications.hpp"

namespace qv::plugins::notification {
namespace {

using nlohmann::json;
using Responder = std::shared_ptr<framework::InvokeResponder>;

constexpr std::string_view kChannelPrefix = "__CHANNEL__:";

// The replace handler matters: the default one throws on invalid UTF-8, and the call would then go
// unanswered. A call without a responder is passed over.
void resolve(const Responder& responder, const json& value) {
  if (responder) responder->resolve_json(value.dump(-1, ' ', false, json::error_handler_t::replace));
}
void reject(const Responder& responder, const std::string& error) {
  if (responder) responder->reject(error);
}

std::string invalid(const framework::Invocation& call, std::string_view key, std::string_view why) {
  return "invalid args `" + std::string(key) + "` for command `" + call.command + "`: " + std::string(why);
}

// The argument `key`, or null when it is missing.
json argument(const framework::Invocation& call, std::string_view key) {
  const json* args = call.payload.json();
  // A payload that is no JSON object looks the same as a missing key, so callers have one null
  // case to check.
  if (!args || !args->is_object()) return nullptr;
  const auto it = args->find(key);
  return it == args->end() ? json(nullptr) : *it;
}

// A value of another type counts as missing: {"body": 5} gives an empty body, not an error.
std::string text_field(const json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Everything the plugin keeps; touched on the main thread only.
class Notifications : public std::enable_shared_from_this<Notifications> {
 public:
  Notifications(framework::AppHandle app) : app_name_(app.context().product_name) {}

  // Kept apart from the constructor because weak_from_this works only once a shared_ptr owns the
  // object. The callbacks hold weak pointers: this object owns the service, so strong ones kept by
  // the service would form a cycle and neither would be freed.
  void start() {
    std::weak_ptr<Notifications> weak = weak_from_this();
    service_ = platform::make_notification_service({
        .action_invoked =
            [weak](std::uint32_t id, const std::string& key) {
              if (auto self = weak.lock()) self->action_invoked(id, key);
            },
        .closed =
            [weak](std::uint32_t id, std::uint32_t reason) {
              if (auto self = weak.lock()) self->closed(id, reason);
            },
    });
  }

  // Shows `options`; `done` gets the notification's id.
  void show(const json& options, std::function<void(std::expected<std::int64_t, std::string>)> done) {
    if (!options.is_object()) return done(std::unexpected("the notification options must be an object"));
    // The title is the one required field. A body or icon that is missing or not a text becomes
    // empty.
    const auto title = options.find("title");
    if (title == options.end() || !title->is_string())
      return done(std::unexpected("a notification needs a title text"));
    // Stays empty when the page gives no id or a null one; the service's id then serves as the
    // page's id too.
    std::optional<std::int64_t> own_id;
    if (const auto id = options.find("id"); id != options.end() && !id->is_null()) {
      if (!id->is_number_integer() || id->get<std::int64_t>() < std::numeric_limits<std::int32_t>::min() ||
          id->get<std::int64_t>() > std::numeric_limits<std::int32_t>::max())
        return done(std::unexpected("a notification id must be a 32-bit integer"));
      own_id = id->get<std::int64_t>();
    }
    platform::NotificationRequest request{.app_name = app_name_,
                                          .title = title->get<std::string>(),
                                          .body = text_field(options, "body"),
                                          .icon = text_field(options, "icon"),
                                          .actions = {},
                                          .replaces_id = 0,
                                          .silent = false};
    if (const auto silent = options.find("silent"); silent != options.end() && silent->is_boolean())
      request.silent = silent->get<bool>();
    const std::string type = text_field(options, "actionTypeId");
    if (!type.empty()) {
      const auto found = action_types_.find(type);
      // An unknown type refuses the whole notification instead of showing it without its buttons.
      if (found == action_types_.end()) return done(std::unexpected("no action type with the id " + type));
      request.actions = found->second;
    }
    // Showing an id that is still on screen replaces that notification.
    if (own_id)
      if (const auto active = active_.find(*own_id); active != active_.end()) request.replaces_id = active->second.service_id;

    // The answer may come after this method has returned, so the callback owns copies of the
    // options and the id. It holds the state weakly, and `done` is still called when the state is
    // gone.
    service_->notify(std::move(request), [weak = weak_from_this(), options, own_id, done = std::move(done)](
                                             std::expected<std::uint32_t, std::string> shown) {
      auto self = weak.lock();
      if (!shown) return done(std::unexpected("the notification could not be shown: " + shown.error()));
      // With a page id of 5 and a service id of 41, active_[5] holds 41 and by_service_id_[41] is
      // 5. Without a page id, 41 is the key in both maps.
      const std::int64_t id = own_id.value_or(static_cast<std::int64_t>(*shown));
      if (self) {
        // The id is written into the stored options so that get_active and the action events carry
        // it even when the page gave none.
        json record = options;
        record["id"] = id;
        // Must come before the two inserts. It drops the index entry of the notification being
        // replaced; if the service reuses the same id for the replacement, calling it afterwards
        // would erase the new entry.
        self->forget(id);
        self->active_[id] = Active{*shown, std::move(record)};
        self->by_service_id_[*shown] = id;
      }
      done(id);
    });
  }

  bool allowed() const { return service_->allowed(); }

  // Checks the whole list into `added` before touching action_types_, so one bad entry leaves the
  // registered types as they were. A type registered earlier under the same id is replaced, not
  // merged.
  std::expected<void, std::string> register_action_types(const json& types) {
    if (!types.is_array()) return std::unexpected("the action types must be a list");
    std::map<std::string, std::vector<std::pair<std::string, std::string>>> added;
    for (const auto& type : types) {
      if (!type.is_object() || !type.contains("id") || !type["id"].is_string())
        return std::unexpected("every action type needs an id text");
      // Creates the entry even when no actions follow, so a type without buttons is still known to
      // show().
      auto& actions = added[type["id"].get<std::string>()];
      const auto list = type.find("actions");
      if (list == type.end()) continue;
      if (!list->is_array()) return std::unexpected("the actions of an action type must be a list");
      for (const auto& action : *list) {
        if (!action.is_object() || !action.contains("id") || !action["id"].is_string())
          return std::unexpected("every action needs an id text");
        const std::string title = text_field(action, "title");
        // An action without a title is labelled with its id, so its button is never blank for want
        // of one.
        actions.emplace_back(action["id"].get<std::string>(), title.empty() ? action["id"].get<std::string>() : title);
      }
    }
    for (auto& [id, actions] : added) action_types_[id] = std::move(actions);
    return {};
  }

  // Listeners are not compared with earlier ones, so a page that registers twice for an event
  // hears it twice.
  void add_listener(const std::string& event, framework::Channel channel) {
    listeners_.emplace_back(event, std::move(channel));
  }

  json active() const {
    json list = json::array();
    for (const auto& [id, entry] : active_) list.push_back(entry.notification);
    return list;
  }

  // Closes the active notifications with these ids; unknown ids are passed
  // over. `done` runs once every close has been answered.
  void remove_active(const std::vector<std::int64_t>& ids, std::function<void(std::expected<void, std::string>)> done) {
    // Service ids are collected first, so the loop below does not walk active_ while a closing
    // changes it. Nothing is erased here: an entry leaves active_ when the service reports it
    // closed.
    std::vector<std::uint32_t> service_ids;
    for (const auto id : ids)
      if (const auto found = active_.find(id); found != active_.end()) service_ids.push_back(found->second.service_id);
    // Without a close to wait for, no callback would ever run, so the answer has to be given here.
    if (service_ids.empty()) return done({});
    struct Pending {
      std::size_t left;
      std::optional<std::string> error;
      std::function<void(std::expected<void, std::string>)> done;
    };
    // The count is complete before the first close, so a callback that runs at once cannot finish
    // early. For ids 1, 2 and 9 with 9 unknown, it starts at 2 and the second answer calls `done`.
    auto pending = std::make_shared<Pending>(Pending{service_ids.size(), std::nullopt, std::move(done)});
    for (const auto service_id : service_ids) {
      service_->close(service_id, [pending](std::expected<void, std::string> closed) {
        // The first error is kept and reported at the end; a failure does not stop the other
        // closes.
        if (!closed && !pending->error) pending->error = closed.error();
        if (--pending->left > 0) return;
        if (pending->error) return pending->done(std::unexpected(*pending->error));
        pending->done({});
      });
    }
  }

  std::expected<void, std::string> create_channel(const json& channel) {
    if (!channel.is_object()) return std::unexpected("a channel must be an object");
    const std::string id = text_field(channel, "id");
    // Empty texts are refused like missing ones. The object is then stored whole, and an existing
    // channel with the same id is overwritten.
    if (id.empty() || text_field(channel, "name").empty()) return std::unexpected("a channel needs an id and a name");
    channels_[id] = channel;
    return {};
  }
  void delete_channel(const std::string& id) { channels_.erase(id); }
  json channels() const {
    json list = json::array();
    for (const auto& [id, channel] : channels_) list.push_back(channel);
    return list;
  }

 private:
  // What is kept per shown notification: the service's id, needed to close or replace it, and the
  // page's options with the id filled in.
  struct Active {
    std::uint32_t service_id;
    json notification;
  };

  // Removes the entry from both maps, index first, because erasing from active_ invalidates
  // `found`. An unknown id is ignored.
  void forget(std::int64_t id) {
    const auto found = active_.find(id);
    if (found == active_.end()) return;
    by_service_id_.erase(found->second.service_id);
    active_.erase(found);
  }

  void action_invoked(std::uint32_t service_id, const std::string& key) {
    // The service announces the actions of every program's notifications.
    const auto found = by_service_id_.find(service_id);
    if (found == by_service_id_.end()) return;
    // at() finds its entry because forget() removes the index along with the active record. The
    // notification stays active after an action; only closed() or a replacement removes it.
    const auto& notification = active_.at(found->second).notification;
    send("actionPerformed", {{"actionId", key}, {"id", found->second}, {"notification", notification}});
  }

  void closed(std::uint32_t service_id, std::uint32_t reason) {
    const auto found = by_service_id_.find(service_id);
    if (found == by_service_id_.end()) return;
    // Copied out because forget() erases the element `found` points to, and the message still
    // needs the id.
    const std::int64_t id = found->second;
    forget(id);
    send("closed", {{"id", id}, {"reason", reason}});
  }

  // Delivers to every listener of `event`; a listener whose page is gone is
  // dropped.
  void send(const std::string& event, const json& message) {
    // The sending happens inside the predicate, which runs once per listener. Listeners of other
    // events stop at the name comparison and stay; one whose send fails is erased.
    std::erase_if(listeners_, [&](const auto& listener) {
      return listener.first == event && !listener.second.send(message);
    });
  }

  const std::string app_name_;
  std::shared_ptr<platform::NotificationService> service_;
  // Keyed by the page's id, which also sets the order of get_active.
  std::map<std::int64_t, Active> active_;
  // From the service's id to the page's id; change it together with active_.
  std::map<std::uint32_t, std::int64_t> by_service_id_;
  // From the type's id to its buttons, each a pair of action id and title.
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> action_types_;
  std::map<std::string, json> channels_;
  std::vector<std::pair<std::string, framework::Channel>> listeners_;
};

// The channel a page passes as "__CHANNEL__:<id>".
std::optional<std::uint32_t> channel_id(const json& value) {
  if (!value.is_string()) return std::nullopt;
  const std::string& text = value.get_ref<const std::string&>();
  if (!text.starts_with(kChannelPrefix)) return std::nullopt;
  std::uint32_t id = 0;
  const char* first = text.data() + kChannelPrefix.size();
  const char* last = text.data() + text.size();
  const auto [end, error] = std::from_chars(first, last, id);
  // The number must fill the rest of the text: "__CHANNEL__:12" gives 12, while "__CHANNEL__:12x"
  // and "__CHANNEL__:" give none. A value beyond 32 bits sets `error`.
  if (error != std::errc() || end != last || first == last) return std::nullopt;
  return id;
}

// Ids as pages pass them: numbers, or objects with an "id".
std::expected<std::vector<std::int64_t>, std::string> ids_from(const json& list) {
  if (!list.is_array()) return std::unexpected("the notifications must be a list");
  std::vector<std::int64_t> ids;
  for (const auto& item : list) {
    // The list [3, {"id": 5}] gives 3 and 5. The contains check is needed because the const
    // operator[] must not be used with a missing key.
    const json& id = item.is_object() && item.contains("id") ? item["id"] : item;
    if (!id.is_number_integer()) return std::unexpected("a notification id must be an integer");
    ids.push_back(id.get<std::int64_t>());
  }
  return ids;
}

class NotificationPlugin final : public NamedPlugin {
 public:
  NotificationPlugin() : NamedPlugin(std::string(kPluginName)) {}

  void initialize(const framework::AppHandle& app, const nlohmann::json& settings) override {
    NamedPlugin::initialize(app, settings);
    state_ = std::make_shared<Notifications>(app);
    state_->start();
  }

  std::string init_script() const override { return std::string(kPageScript); }

  bool on_command(const framework::AppHandle& app, std::string_view command, framework::Invocation& call) override {
    // Each name here needs a branch in handle(), whose last line answers with the channel list: a
    // name added only here would get that answer.
    static constexpr std::string_view kCommands[] = {
        "is_permission_granted", "request_permission", "notify",        "register_action_types",
        "register_listener",     "cancel",             "get_pending",   "remove_active",
        "get_active",            "check_permissions",  "show",          "batch",
        "list_channels",         "delete_channel",     "create_channel", "permission_state"};
    // Returns before `call` is moved from, so a refused command leaves the caller's invocation
    // intact.
    if (std::ranges::find(kCommands, command) == std::end(kCommands)) return false;
    // The service's client lives on the main thread, with its main loop.
    auto run = [state = state_, app, command = std::string(command), call = std::move(call)]() mutable {
      handle(*state, app, command, call);
    };
    if (app.on_main_thread())
      run();
    else
      app.run_on_main_thread(std::move(run));
    return true;
  }

 private:
  static void handle(Notifications& state, const framework::AppHandle& app, const std::string& command,
                     framework::Invocation& call) {
    // Copied because the callbacks of show and remove_active may answer after the call itself is
    // gone.
    const Responder responder = call.responder;
    const auto answer_void = [responder](std::expected<void, std::string> done) {
      if (done)
        resolve(responder, nullptr);
      else
        reject(responder, done.error());
    };
    // Permission is the system's: granted unless the user turned
    // notifications off there, which no request of the page can undo.
    if (command == "is_permission_granted") return resolve(responder, state.allowed());
    // These three answer with a text, the command above with a boolean. Requesting permission only
    // reports the current state.
    if (command == "request_permission" || command == "permission_state" || command == "check_permissions")
      return resolve(responder, state.allowed() ? "granted" : "denied");
    if (command == "notify" || command == "show") {
      const bool answer_id = command == "show";
      return state.show(argument(call, "options"), [responder, answer_id](std::expected<std::int64_t, std::string> shown) {
        if (!shown) return reject(responder, shown.error());
        resolve(responder, answer_id ? json(*shown) : json(nullptr));
      });
    }
    if (command == "batch") {
      const json list = argument(call, "notifications");
      if (!list.is_array()) return reject(responder, invalid(call, "notifications", "expected a list"));
      struct Pending {
        std::size_t left;
        std::optional<std::string> error;
      };
      // An empty list starts no show, so no callback would answer it.
      if (list.empty()) return resolve(responder, nullptr);
      auto pending = std::make_shared<Pending>(Pending{list.size(), std::nullopt});
      for (const auto& options : list) {
        // Each item is tried even after a failure, and the call gets one answer. With three items
        // of which one lacks a title, the count still runs 3, 2, 1, 0, the other two go to the
        // service, and the call is rejected with the title error.
        state.show(options, [pending, responder](std::expected<std::int64_t, std::string> shown) {
          if (!shown && !pending->error) pending->error = shown.error();
          if (--pending->left > 0) return;
          if (pending->error) return reject(responder, *pending->error);
          resolve(responder, nullptr);
        });
      }
      return;
    }
    if (command == "register_action_types") return answer_void(state.register_action_types(argument(call, "types")));
    if (command == "register_listener") {
      const json event = argument(call, "event");
      if (!event.is_string() || (event != "actionPerformed" && event != "closed"))
        return reject(responder, invalid(call, "event", "expected \"actionPerformed\" or \"closed\""));
      const auto id = channel_id(argument(call, "handler"));
      if (!id) return reject(responder, invalid(call, "handler", "expected a channel"));
      state.add_listener(event.get<std::string>(), app.channel(call.webview_label, *id));
      return resolve(responder, nullptr);
    }
    if (command == "cancel") {
      // Nothing is ever pending: notifications are shown at once.
      const json list = argument(call, "notifications");
      // A missing list is accepted too, whereas remove_active below refuses it.
      if (!list.is_null() && !ids_from(list)) return reject(responder, ids_from(list).error());
      return resolve(responder, nullptr);
    }
    if (command == "get_pending") return resolve(responder, json::array());
    if (command == "get_active") return resolve(responder, state.active());
    if (command == "remove_active") {
      auto ids = ids_from(argument(call, "notifications"));
      if (!ids) return reject(responder, ids.error());
      return state.remove_active(*ids, answer_void);
    }
    if (command == "create_channel") {
      // The arguments object is itself the channel; there is no key around it.
      const json* args = call.payload.json();
      return answer_void(state.create_channel(args ? *args : json(nullptr)));
    }
    if (command == "delete_channel") {
      const json id = argument(call, "id");
      if (!id.is_string()) return reject(responder, invalid(call, "id", "expected a string"));
      state.delete_channel(id.get<std::string>());
      return resolve(responder, nullptr);
    }
    resolve(responder, state.channels());  // list_channels
  }

  // Shared with commands queued for the main thread, which keep it alive until they have run.
  std::shared_ptr<Notifications> state_;
};

}  // namespace

std::unique_ptr<framework::Plugin> init() { return std::make_unique<NotificationPlugin>(); }

}  // namespace qv::plugins::notification
