// The store plugin's commands. Pages hold stores by resource id: "load" and
// "get_store" hand out a new id for the shared store of a file, every other
// command names one; "plugin:resources|close" drops an id (the store itself
// stays open for the rest of the run). Commands that touch the disk run on
// the runtime's workers so that the main thread never waits for a disk.

#include <limits>

#include "async/runtime.hpp"
#include "plugins/store/store.hpp"

namespace qv::plugins::store {
namespace {

using nlohmann::json;

// Gives each argument error in this file the same shape: a missing `rid` for "get" reads "invalid
// args `rid` for command `get`: missing required key".
std::string invalid(const framework::Invocation& call, std::string_view key, std::string_view why) {
  return "invalid args `" + std::string(key) + "` for command `" + call.command + "`: " + std::string(why);
}

// Null both when the payload has no JSON and when the JSON is not an object, so callers treat a
// bare array or number as a call without arguments.
const json* arguments(const framework::Invocation& call) {
  const json* args = call.payload.json();
  return args && args->is_object() ? args : nullptr;
}

// Only absence is an error: a key that is present with a null value passes, which is how "set" can
// hand a null on to the store.
std::expected<json, std::string> required(const framework::Invocation& call, std::string_view key) {
  const json* args = arguments(call);
  if (!args || !args->contains(key)) return std::unexpected(invalid(call, key, "missing required key"));
  return args->at(key);
}

// No arguments, no such key and an explicit null all come back as null; a caller cannot tell them
// apart and takes each as "not given".
json optional_argument(const framework::Invocation& call, std::string_view key) {
  const json* args = arguments(call);
  if (!args) return nullptr;
  const auto it = args->find(key);
  return it == args->end() ? json(nullptr) : *it;
}

// Nothing is converted: the number 5 given for a key is refused, not turned into "5".
std::expected<std::string, std::string> text_argument(const framework::Invocation& call, std::string_view key) {
  auto value = required(call, key);
  if (!value) return std::unexpected(value.error());
  if (!value->is_string()) return std::unexpected(invalid(call, key, "expected a string"));
  return value->get<std::string>();
}

// Turns the call's "rid" into shared ownership of its store, so a worker can go on using the store
// even if the page closes the id meanwhile.
std::expected<std::shared_ptr<Store>, std::string> store_argument(const framework::AppHandle& app,
                                                                 const framework::Invocation& call) {
  auto value = required(call, "rid");
  if (!value) return std::unexpected(value.error());
  // The range is checked in 64 bits before the value is narrowed; otherwise a number too large for
  // ResourceId could wrap round to the id of another resource. Zero, negative numbers and floats
  // such as 1.0 are refused too.
  const bool fits = value->is_number_integer() && value->get<std::int64_t>() > 0 &&
                    value->get<std::int64_t>() <= std::numeric_limits<framework::ResourceId>::max();
  if (!fits) return std::unexpected(invalid(call, "rid", "expected a resource id"));
  const auto rid = value->get<framework::ResourceId>();
  auto store = app.resources().get<Store>(rid);
  if (!store) return std::unexpected("resource id " + std::to_string(rid) + " is not an open store");
  return store;
}

// The single way out for results. A call without a responder has nobody waiting, so its result is
// dropped.
void answer(const std::shared_ptr<framework::InvokeResponder>& responder,
            const std::expected<json, std::string>& result) {
  if (!responder) return;
  // A stored string may hold bytes that are not UTF-8. With `replace` they go out as replacement
  // characters; the default handler would throw, and the in-memory commands answer without a try
  // block around them.
  if (result)
    responder->resolve_json(result->dump(-1, ' ', false, json::error_handler_t::replace));
  else
    responder->reject(result.error());
}

// Runs `work` on a runtime worker; an exception becomes the call's
// rejection instead of ending the worker.
void on_worker(const std::shared_ptr<framework::InvokeResponder>& responder,
               std::function<std::expected<json, std::string>()> work) {
  async::post([responder, work = std::move(work)] {
    try {
      answer(responder, work());
    } catch (const std::exception& e) {
      answer(responder, std::unexpected(std::string("the store failed: ") + e.what()));
    }
  });
}

// A new id for `store`, with the name pages use to tell its events apart.
json handle_for(const framework::AppHandle& app, const std::shared_ptr<Store>& store) {
  return {{"rid", app.resources().add(store)}, {"path", store->name()}};
}

// Runs on a worker. The options are parsed first, so that a call with malformed options opens no
// store.
std::expected<json, std::string> load(const framework::AppHandle& app, const std::string& path,
                                      const json& options_json) {
  auto options = options_from_json(options_json);
  if (!options) return std::unexpected(options.error());
  auto store = open_store(app, path, *options);
  if (!store) return std::unexpected(store.error());
  return handle_for(app, *store);
}

// The commands that only touch the store in memory.
std::expected<json, std::string> in_memory(std::string_view command, Store& store, const framework::Invocation& call) {
  // The second element tells a stored null from a missing key: the first answers [null, true], the
  // second [null, false].
  if (command == "get") {
    auto key = text_argument(call, "key");
    if (!key) return std::unexpected(key.error());
    const auto value = store.get(*key);
    return json::array({value ? *value : json(nullptr), value.has_value()});
  }
  if (command == "set") {
    auto key = text_argument(call, "key");
    if (!key) return std::unexpected(key.error());
    auto value = required(call, "value");
    if (!value) return std::unexpected(value.error());
    // `value` is this call's own copy of the argument, so it can be moved into the store without
    // changing the payload.
    if (auto set = store.set(*key, std::move(*value)); !set) return std::unexpected(set.error());
    return nullptr;
  }
  if (command == "has" || command == "delete") {
    auto key = text_argument(call, "key");
    if (!key) return std::unexpected(key.error());
    return command == "has" ? store.has(*key) : store.remove(*key);
  }
  // The comma runs the change first and then answers null.
  if (command == "clear") return store.clear(), json(nullptr);
  if (command == "reset") return store.reset(), json(nullptr);
  if (command == "keys") return store.keys();
  if (command == "values") return store.values();
  if (command == "length") return store.length();
  // Whatever is left is "entries", because on_command lets only the names in kMemory through. A
  // name added there without a branch above would be answered as "entries".
  json list = json::array();
  // A store with a = 1 and b = 2 gives [["a",1],["b",2]].
  for (auto& [key, value] : store.entries()) list.push_back(json::array({key, std::move(value)}));
  return list;  // entries
}

// Arguments are checked on the calling thread, and only then is disk work posted, so a bad call is
// rejected without using a worker. on_command returns true once a command is recognised, even if
// it was rejected or its answer is still to come; false means that the name is not one of this
// plugin's.
class StorePlugin final : public NamedPlugin {
 public:
  StorePlugin() : NamedPlugin(std::string(kPluginName)) {}

  std::string init_script() const override { return std::string(kPageScript); }

  void on_run_event(const framework::AppHandle& app, framework::RunEventKind event) override {
    // Changes whose automatic save is still waiting reach the disk before
    // the process ends.
    if (event == framework::RunEventKind::Exit) flush_stores(app);
  }

  bool on_command(const framework::AppHandle& app, std::string_view command, framework::Invocation& call) override {
    static constexpr std::string_view kMemory[] = {"get",  "set",  "has",    "delete", "clear",
                                                   "reset", "keys", "values", "entries", "length"};
    // Copied because work on a worker can outlast this function, and `call` is only a reference.
    // For the same reason the lambdas below capture the path, options and store by value.
    auto responder = call.responder;
    if (command == "load") {
      auto path = text_argument(call, "path");
      if (!path) return answer(responder, std::unexpected(path.error())), true;
      on_worker(responder, [app, path = *path, options = optional_argument(call, "options")] {
        return load(app, path, options);
      });
      return true;
    }
    if (command == "get_store") {
      auto path = text_argument(call, "path");
      if (!path) return answer(responder, std::unexpected(path.error())), true;
      // Unlike "load", a path with no open store is no error and opens nothing: the page gets
      // null.
      auto store = find_store(app, *path);
      answer(responder, store ? handle_for(app, store) : json(nullptr));
      return true;
    }
    // The name is settled before "rid" is looked at, so an unknown command returns false instead
    // of being rejected for a missing id.
    const bool memory = std::ranges::find(kMemory, command) != std::end(kMemory);
    if (!memory && command != "save" && command != "reload") return false;

    auto store = store_argument(app, call);
    if (!store) return answer(responder, std::unexpected(store.error())), true;
    if (memory) return answer(responder, in_memory(command, **store, call)), true;
    if (command == "save") {
      on_worker(responder, [store = *store]() -> std::expected<json, std::string> {
        auto saved = store->save();
        if (!saved) return std::unexpected(saved.error());
        return nullptr;
      });
      return true;
    }
    // Null counts as not given. Any other value that is not a boolean is rejected here, before the
    // reload is posted.
    const json ignore = optional_argument(call, "ignoreDefaults");
    if (!ignore.is_null() && !ignore.is_boolean())
      return answer(responder, std::unexpected(invalid(call, "ignoreDefaults", "expected a boolean"))), true;
    // An explicit false wins over a store opened with override_defaults set; only without the
    // argument does the store's own option decide.
    const bool ignore_defaults = ignore.is_boolean() ? ignore.get<bool>() : (*store)->options().override_defaults;
    on_worker(responder, [store = *store, ignore_defaults]() -> std::expected<json, std::string> {
      store->load(ignore_defaults);
      return nullptr;
    });
    return true;
  }
};

}  // namespace

std::unique_ptr<framework::Plugin> init() { return std::make_unique<StorePlugin>(); }

}  // namespace qv::plugins::store
