#include "shell/cli/supervision.hpp"

#include <array>
#include <chrono>

#include "platform/pipe_reader.hpp"
#include "util/text.hpp"

namespace qv::shell {
namespace {

constexpr std::size_t kReadBuffer = 8 * 1024;
constexpr std::size_t kEventCapacity = 256;
constexpr std::size_t kKillCapacity = 1;
constexpr auto kPollInterval = std::chrono::milliseconds(100);
// Once the server's unit has ended every writer is gone with it, so the
// streams end at once; the grace only bounds the wait for a stream that some
// process outside it keeps open.
constexpr auto kReaderGrace = std::chrono::seconds(1);

// Where a line longer than `limit` is cut: at `limit`, moved back onto the
// start of a UTF-8 character when the cut would split one (at most three
// bytes), so that valid output stays valid in both parts.
std::size_t utf8_cut(std::string_view text, std::size_t limit) {
  std::size_t cut = limit;
  for (int back = 0; back < 3 && cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80; ++back) --cut;
  return (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80 || cut == 0 ? limit : cut;
}

CliEvent line_event(OutputStream stream, std::string line) {
  if (stream == OutputStream::Stdout) return StdoutLine{std::move(line)};
  return StderrLine{std::move(line)};
}

asio::awaitable<bool> cancelled() {
  auto state = co_await asio::this_coro::cancellation_state;
  co_return state.cancelled() != asio::cancellation_type::none;
}

}  // namespace

std::string debug_form(const std::optional<std::int32_t>& value) {
  return value ? "Some(" + std::to_string(*value) + ")" : "None";
}

std::expected<void, std::string> child_kill_request(const CliChildHandle& handle) {
  auto sent = handle.kill_tx.try_send(async::Unit{});
  if (!sent) return std::unexpected(std::string(async::try_send_error_text(sent.error())));
  return {};
}

asio::awaitable<void> forward_child_lines(int fd, OutputStream stream, async::Sender<CliEvent> events) {
  platform::PipeReader input(co_await asio::this_coro::executor, fd);
  std::array<char, kReadBuffer> buffer;
  std::string pending;  // bytes read but not yet sent as a line; never much above kMaxLineBytes
  std::size_t scanned = 0;
  bool at_end = false;
  // After a line that is not UTF-8 the stream is still read to its end, only
  // no longer forwarded: closing the pipe would kill the server with SIGPIPE
  // on its next write, and leaving it unread would block it once the pipe is
  // full.
  bool discarding = false;
  for (;;) {
    // (Awaited on a line of its own: GCC 12 miscompiles co_await inside a
    // condition.)
    const bool stop = co_await cancelled();
    if (stop) co_return;
    const std::size_t newline = discarding ? std::string::npos : pending.find('\n', scanned);
    const bool complete = newline != std::string::npos && newline <= kMaxLineBytes;
    const bool overlong = !discarding && (newline == std::string::npos ? pending.size() > kMaxLineBytes
                                                                        : newline > kMaxLineBytes);
    if (!complete && !overlong && !at_end) {
      scanned = pending.size();
      auto [ec, n] = co_await input.read_some(buffer);
      if (ec == asio::error::eof) {
        at_end = true;
      } else if (ec == asio::error::operation_aborted) {
        co_return;
      } else if (ec) {
        if (discarding) co_return;  // the one error line has been sent already
        // Named first: GCC 12 mishandles class temporaries inside co_await.
        CliEvent failure = CliError{ec.message()};
        co_await events.send(std::move(failure));
        co_return;
      }
      if (!discarding) pending.append(buffer.data(), n);
      continue;
    }
    if (pending.empty()) co_return;  // the end of the stream, no partial line left

    std::string line;
    if (complete) {
      line = pending.substr(0, newline + 1);
      pending.erase(0, newline + 1);
    } else if (overlong) {
      // The part so far goes out as a line of its own and the rest continues
      // as the next one, so a line without end cannot grow the shell's memory.
      const std::size_t cut = utf8_cut(pending, kMaxLineBytes);
      line = pending.substr(0, cut);
      pending.erase(0, cut);
    } else {
      line = std::exchange(pending, {});
    }
    scanned = 0;
    if (!util::is_valid_utf8(line)) {
      CliEvent failure = CliError{std::string(kInvalidUtf8)};
      co_await events.send(std::move(failure));
      discarding = true;
      pending = std::string();  // releases the buffer too
      continue;
    }
    // One line feed goes, then one carriage return before it; a carriage
    // return without a line feed after it stays.
    if (!line.empty() && line.back() == '\n') {
      line.pop_back();
      if (!line.empty() && line.back() == '\r') line.pop_back();
    }
    // A failed send (the stream is gone) drops the line; reading goes on.
    CliEvent event = line_event(stream, std::move(line));
    co_await events.send(std::move(event));
  }
}

asio::awaitable<void> watch_child_exit(std::unique_ptr<platform::ChildProcess> child,
                                       async::Receiver<async::Unit> kill_requests, async::Sender<CliEvent> events,
                                       async::JoinHandle<async::Unit> stdout_reader,
                                       async::JoinHandle<async::Unit> stderr_reader) {
  bool kill_enabled = true;
  CliEvent final_event = CliError{};
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    auto status = child->try_wait();
    if (!status) {
      final_event = CliError{status.error()};
      break;
    }
    if (*status) {
      final_event = Terminated{ChildExit{(*status)->code, (*status)->signal}};
      break;
    }
    if (kill_enabled) {
      auto outcome = co_await kill_requests.recv_for(kPollInterval);
      if (std::holds_alternative<async::Unit>(outcome)) {
        kill_enabled = false;
        (void)child->kill();  // a failed kill is dropped; polling goes on
      } else if (std::holds_alternative<async::ChannelClosed>(outcome)) {
        kill_enabled = false;
      }
    } else {
      timer.expires_after(kPollInterval);
      co_await timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
    }
  }
  // The final event goes out at once, without waiting for the readers: lines
  // still in flight may follow it.
  co_await events.send(std::move(final_event));
  // Releasing the child ends whatever is left of its process tree, at once:
  // nothing the server started outlives it while the readers drain.
  child.reset();
  // The readers get a short grace to drain what the server wrote before it
  // ended (its last words are often the reason it ended); a stream that some
  // other process keeps open is then given up.
  (void)co_await stdout_reader.join_for(kReaderGrace);
  (void)co_await stderr_reader.join_for(kReaderGrace);
  stdout_reader.abort();
  stderr_reader.abort();
  kill_requests = async::Receiver<async::Unit>(nullptr);
  events.reset();
}

SupervisedChild supervise_child(const asio::any_io_executor& executor, std::unique_ptr<platform::ChildProcess> child) {
  auto [event_tx, event_rx] = async::make_channel<CliEvent>(executor, kEventCapacity);
  auto [kill_tx, kill_rx] = async::make_channel<async::Unit>(executor, kKillCapacity);
  auto stdout_reader = async::spawn_task(executor, forward_child_lines(child->take_stdout(), OutputStream::Stdout, event_tx));
  auto stderr_reader = async::spawn_task(executor, forward_child_lines(child->take_stderr(), OutputStream::Stderr, event_tx));
  async::spawn_task(executor, watch_child_exit(std::move(child), std::move(kill_rx), std::move(event_tx), stdout_reader,
                                               stderr_reader));
  return SupervisedChild{std::move(event_rx), std::move(kill_tx)};
}

}  // namespace qv::shell
