#pragma once
// What the server child's tasks report, and the handle that carries kill
// requests to its exit watcher.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>

#include "async/channel.hpp"
#include "async/task.hpp"

namespace qv::shell {

// How the child ended. `code` is the exit code when it returned; `signal`
// the signal that ended it (on Linux a killed server reports its signal and
// no code, where Windows reports exit code 1).
struct ChildExit {
  std::optional<std::int32_t> code;
  std::optional<std::int32_t> signal;
  friend bool operator==(const ChildExit&, const ChildExit&) = default;
};

// The debug form of an optional number: Some(n) or None.
std::string debug_form(const std::optional<std::int32_t>& value);

struct StdoutLine {
  std::string line;
};
struct StderrLine {
  std::string line;
};
struct CliError {
  std::string text;
};
struct Terminated {
  ChildExit exit;
};
using CliEvent = std::variant<StdoutLine, StderrLine, CliError, Terminated>;

// The sending end of the exit watcher's kill channel (capacity 1, messages
// without data). Releasing the last handle closes the channel.
struct CliChildHandle {
  async::Sender<async::Unit> kill_tx;
};

// Queues one kill request without waiting. Fails with "no available
// capacity" when a request is already waiting, "channel closed" when the exit
// watcher has ended.
std::expected<void, std::string> child_kill_request(const CliChildHandle& handle);

}  // namespace qv::shell
