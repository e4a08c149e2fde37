#pragma once
// The machinery under the command table: the four kinds of command argument,
// how each is taken from an invocation, how a body's result becomes the one
// answer, and where a command runs (inline or as a task). The table itself
// lives in commands.cpp; a command is one line there, naming its body and the
// kind and key of each of the body's parameters in order.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <expected>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "async/runtime.hpp"
#include "framework/app.hpp"
#include "framework/invoke.hpp"
#include "shell/json_wire.hpp"
#include "shell/lib/argument_values.hpp"
#include "shell/types.hpp"

namespace qv::shell::commands {

// A text usable as a template argument: a command's name or an argument key.
template <std::size_t N>
struct Name {
  char text[N]{};
  consteval Name(const char (&s)[N]) {  // NOLINT(google-explicit-constructor)
    for (std::size_t i = 0; i < N; ++i) text[i] = s[i];
  }
  constexpr std::string_view view() const { return {text, N - 1}; }
};

// The argument kinds.
template <Name Key>
struct Json {};  // a JSON value under its camelCase key; std::optional<T> for "or null"
struct App {};   // the application handle; never read from the payload
template <Name Key>
struct State {};  // managed state, looked up by the body's parameter type
template <Name Key>
struct Chan {};  // a page channel, "__CHANNEL__:<id>" under the key

enum class Runs { Inline, Task };

// --- Taking one argument of each kind ------------------------------------------------

struct CallSite {
  std::string_view command;
  const framework::AppHandle& app;
  const framework::Invocation& call;
};

template <class T>
struct is_shared_ptr : std::false_type {};
template <class T>
struct is_shared_ptr<std::shared_ptr<T>> : std::true_type {};

template <class Kind, class Param>
struct Taker;

template <Name Key, class Param>
struct Taker<Json<Key>, Param> {
  using Stored = std::remove_cvref_t<Param>;
  static std::expected<Stored, std::string> take(const CallSite& site) {
    return take_json<Stored>(site.command, Key.view(), site.call.payload);
  }
};

template <class Param>
struct Taker<App, Param> {
  static_assert(std::is_same_v<std::remove_cvref_t<Param>, framework::AppHandle>,
                "an application-handle argument is a framework::AppHandle");
  using Stored = framework::AppHandle;
  static std::expected<Stored, std::string> take(const CallSite& site) { return site.app; }
};

template <Name Key, class Param>
struct Taker<State<Key>, Param> {
  using Stored = std::remove_cvref_t<Param>;
  static_assert(is_shared_ptr<Stored>::value, "a managed-state argument is a std::shared_ptr<T>");
  static std::expected<Stored, std::string> take(const CallSite& site) {
    Stored state = site.app.template try_state<typename Stored::element_type>();
    if (!state) return std::unexpected(state_not_managed(Key.view(), site.command));
    return state;
  }
};

template <Name Key, class Param>
struct Taker<Chan<Key>, Param> {
  static_assert(std::is_same_v<std::remove_cvref_t<Param>, framework::Channel>,
                "a channel argument is a framework::Channel");
  using Stored = framework::Channel;
  static std::expected<Stored, std::string> take(const CallSite& site) {
    auto text = take_json<std::string>(site.command, Key.view(), site.call.payload);
    if (!text) return std::unexpected(std::move(text.error()));
    const auto id = parse_channel_id(*text);
    if (!id) return std::unexpected(invalid_channel(*text));
    return site.app.channel(site.call.webview_label, *id);
  }
};

// --- Answers ----------------------------------------------------------------------------

inline std::string to_wire(const std::string& v) {
  std::string out;
  wire::append_string(out, v);
  return out;
}
inline std::string to_wire(bool v) { return v ? "true" : "false"; }
inline std::string to_wire(const std::optional<std::string>& v) { return v ? to_wire(*v) : "null"; }
inline std::string to_wire(const std::optional<LinuxDisplayBackend>& v) { return serialize_linux_display_backend(v); }
inline std::string to_wire(const ServerReadyData& v) { return serialize_server_ready_data(v); }
inline std::string to_wire(const ServerConfig& v) { return serialize_server_config(v); }
inline std::string to_wire(const WslConfig& v) { return serialize_wsl_config(v); }
inline std::string to_wire(const ClaudeImportResult& v) { return serialize_claude_import_result(v); }

template <class T>
struct is_expected : std::false_type {};
template <class T>
struct is_expected<std::expected<T, std::string>> : std::true_type {};

template <class R>
framework::InvokeResult to_answer(R&& result) {
  using Plain = std::remove_cvref_t<R>;
  if constexpr (is_expected<Plain>::value) {
    if (!result) return {false, std::move(result.error())};
    if constexpr (std::is_void_v<typename Plain::value_type>) {
      return {true, "null"};
    } else {
      return {true, to_wire(*result)};
    }
  } else {
    return {true, to_wire(result)};
  }
}

template <class T>
struct is_awaitable : std::false_type {};
template <class T, class E>
struct is_awaitable<asio::awaitable<T, E>> : std::true_type {};

// --- One command ---------------------------------------------------------------------------

template <class F>
struct Signature;
template <class R, class... P>
struct Signature<R (*)(P...)> {
  using Result = R;
  using Params = std::tuple<P...>;
};

template <class Kinds, class Params>
struct Binder;

template <class... Kinds, class... Params>
struct Binder<std::tuple<Kinds...>, std::tuple<Params...>> {
  static_assert(sizeof...(Kinds) == sizeof...(Params), "one argument kind per body parameter");
  using Slots = std::tuple<std::optional<typename Taker<Kinds, Params>::Stored>...>;

  // Takes the arguments in order and stops at the first that cannot be
  // taken; returns its error text, or nothing when all were taken.
  static std::optional<std::string> take_all(const CallSite& site, Slots& slots) {
    std::optional<std::string> error;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      static_cast<void>((take_one<I>(site, slots, error) && ...));
    }(std::index_sequence_for<Kinds...>{});
    return error;
  }

  template <auto Body>
  static decltype(auto) call(Slots& slots) {
    return std::apply([](auto&... slot) -> decltype(auto) { return Body(std::move(*slot)...); }, slots);
  }

 private:
  template <std::size_t I>
  static bool take_one(const CallSite& site, Slots& slots, std::optional<std::string>& error) {
    using K = std::tuple_element_t<I, std::tuple<Kinds...>>;
    using P = std::tuple_element_t<I, std::tuple<Params...>>;
    auto taken = Taker<K, P>::take(site);
    if (!taken) {
      error = std::move(taken.error());
      return false;
    }
    std::get<I>(slots).emplace(std::move(*taken));
    return true;
  }
};

inline void answer(const framework::Invocation& call, framework::InvokeResult result) {
  if (call.responder) call.responder->respond(std::move(result));
}

template <Name CommandName, Runs Where, auto Body, class... Kinds>
struct Command {
  static constexpr std::string_view name = CommandName.view();
  static constexpr Runs runs = Where;

  using Sig = Signature<decltype(Body)>;
  using Bind = Binder<std::tuple<Kinds...>, typename Sig::Params>;
  using Result = typename Sig::Result;
  static_assert(Where == Runs::Task || !is_awaitable<Result>::value, "an asynchronous body runs as a task");

  static bool dispatch(const framework::AppHandle& app, framework::Invocation& call) {
    if constexpr (Where == Runs::Inline) {
      answer(call, run_inline(app, call));
    } else {
      // The task owns the invocation from here on; nobody awaits it.
      async::spawn(run_task(app, std::move(call)));
    }
    return true;
  }

 private:
  static framework::InvokeResult run_inline(const framework::AppHandle& app, const framework::Invocation& call) {
    try {
      typename Bind::Slots slots;
      if (auto error = Bind::take_all(CallSite{name, app, call}, slots)) return {false, std::move(*error)};
      if constexpr (std::is_void_v<Result>) {
        Bind::template call<Body>(slots);
        return {true, "null"};
      } else {
        return to_answer(Bind::template call<Body>(slots));
      }
    } catch (const std::exception& e) {
      // A body that throws still answers once, and nothing crosses the bridge.
      return {false, e.what()};
    } catch (...) {
      return {false, "unknown error"};
    }
  }

  static asio::awaitable<void> run_task(framework::AppHandle app, framework::Invocation call) {
    framework::InvokeResult result{false, {}};
    try {
      typename Bind::Slots slots;
      if (auto error = Bind::take_all(CallSite{name, app, call}, slots)) {
        result = {false, std::move(*error)};
      } else if constexpr (is_awaitable<Result>::value) {
        using Awaited = typename Result::value_type;
        if constexpr (std::is_void_v<Awaited>) {
          co_await Bind::template call<Body>(slots);
          result = {true, "null"};
        } else {
          result = to_answer(co_await Bind::template call<Body>(slots));
        }
      } else if constexpr (std::is_void_v<Result>) {
        Bind::template call<Body>(slots);
        result = {true, "null"};
      } else {
        result = to_answer(Bind::template call<Body>(slots));
      }
    } catch (const std::exception& e) {
      result = {false, e.what()};
    } catch (...) {
      result = {false, "unknown error"};
    }
    answer(call, std::move(result));
    co_return;
  }
};

// --- The registry ------------------------------------------------------------------------------

using Dispatch = bool (*)(const framework::AppHandle&, framework::Invocation&);

struct Entry {
  std::string_view name;
  Runs runs;
  Dispatch dispatch;
};

// Commands grouped by the length of their name, so that matching costs one
// length test and at most a few byte comparisons.
template <class... Commands>
struct Registry {
  static constexpr std::size_t kMaxLength = std::max({Commands::name.size()...});
  static constexpr std::size_t kBucketSize = 3;

  static constexpr std::array<Entry, sizeof...(Commands)> entries{
      Entry{Commands::name, Commands::runs, &Commands::dispatch}...};

  struct Bucket {
    std::uint8_t count = 0;
    std::array<std::uint8_t, kBucketSize> index{};
  };

  static consteval std::array<Bucket, kMaxLength + 1> make_buckets() {
    std::array<Bucket, kMaxLength + 1> buckets{};
    for (std::size_t i = 0; i < entries.size(); ++i) {
      Bucket& b = buckets[entries[i].name.size()];
      if (b.count == kBucketSize) throw "too many commands share one name length";
      for (std::size_t k = 0; k < b.count; ++k)
        if (entries[b.index[k]].name == entries[i].name) throw "a command name occurs twice";
      b.index[b.count++] = static_cast<std::uint8_t>(i);
    }
    return buckets;
  }
  static constexpr std::array<Bucket, kMaxLength + 1> buckets = make_buckets();

  // The entry whose name is exactly `name`, or null. Allocates nothing.
  static const Entry* find(std::string_view name) {
    if (name.size() > kMaxLength) return nullptr;
    const Bucket& b = buckets[name.size()];
    for (std::uint8_t k = 0; k < b.count; ++k) {
      const Entry& e = entries[b.index[k]];
      if (std::memcmp(e.name.data(), name.data(), name.size()) == 0) return &e;
    }
    return nullptr;
  }
};

}  // namespace qv::shell::commands
