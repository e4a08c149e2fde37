#pragma once
// The tasks that serve the server child for the rest of its life: two line
// readers (standard output and standard error) and the exit watcher that
// notices the child's end and carries out kill requests. They stand on the
// platform layer alone; what becomes of their events is the output
// monitor's business (output_monitor.hpp).

#include <asio/awaitable.hpp>
#include <cstddef>
#include <memory>

#include "async/channel.hpp"
#include "async/oneshot.hpp"
#include "async/task.hpp"
#include "platform/child_process.hpp"
#include "shell/cli/cli_event.hpp"

namespace qv::shell {

enum class OutputStream { Stdout, Stderr };

// The message of a line that is not valid UTF-8.
inline constexpr std::string_view kInvalidUtf8 = "stream did not contain valid UTF-8";

// The longest line the readers forward whole; a longer one is forwarded in
// parts of at most this many bytes.
inline constexpr std::size_t kMaxLineBytes = 1024 * 1024;

// Reads `fd` (owned from here on) line by line through an 8 KiB buffer and
// sends each line as a Stdout or Stderr event. A read failure ends the
// reader with one Error event; a line that is not valid UTF-8 sends one
// Error event, after which the rest of the stream is read and discarded.
asio::awaitable<void> forward_child_lines(int fd, OutputStream stream, async::Sender<CliEvent> events);

// Polls the child every 100 ms, kills it on the first kill request, sends
// one final event (Terminated or Error), releases the child, which ends
// whatever is left of its process tree, and then gives the readers a short
// grace to drain what is left before it stops them.
asio::awaitable<void> watch_child_exit(std::unique_ptr<platform::ChildProcess> child,
                                       async::Receiver<async::Unit> kill_requests, async::Sender<CliEvent> events,
                                       async::JoinHandle<async::Unit> stdout_reader,
                                       async::JoinHandle<async::Unit> stderr_reader);

// A server child under supervision: its events (lines, errors, the final
// Terminated or Error) and the channel that takes kill requests.
struct SupervisedChild {
  async::Receiver<CliEvent> events;
  async::Sender<async::Unit> kill_requests;
};

// Starts the two readers and the exit watcher of `child` on `executor`. The
// events channel holds 256 events; one kill request can wait at a time.
SupervisedChild supervise_child(const asio::any_io_executor& executor, std::unique_ptr<platform::ChildProcess> child);

}  // namespace qv::shell
