#include "shell/cli/readiness.hpp"

#include <asio.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <atomic>
#include <memory>
#include <optional>
#include <thread>

#include "logging/log.hpp"
#include "platform/http_get.hpp"
#include "shell/cli/server_user.hpp"
#include "shell/log_targets.hpp"
#include "util/text.hpp"

namespace qv::shell {
namespace {

using namespace asio::experimental::awaitable_operators;

constexpr std::string_view kHealthRoute = "/global/health";
constexpr auto kAttemptLimit = std::chrono::seconds(7);
constexpr auto kPause = std::chrono::milliseconds(100);
constexpr auto kForeignSettle = std::chrono::milliseconds(500);

// Integer part, then the fraction's significant digits (trailing zeros
// dropped, no rounding), then the unit.
std::string decimal(std::uint64_t whole, std::uint64_t fraction, std::uint64_t fraction_scale, std::string_view unit) {
  std::string out = std::to_string(whole);
  if (fraction != 0) {
    std::string digits;
    for (std::uint64_t scale = fraction_scale / 10; scale > 0; scale /= 10) {
      digits += static_cast<char>('0' + (fraction / scale) % 10);
    }
    while (!digits.empty() && digits.back() == '0') digits.pop_back();
    out += "." + digits;
  }
  out += unit;
  return out;
}

std::string failure_text(const ChildExit& exit) {
  return "Sidecar terminated before becoming healthy (code=" + debug_form(exit.code) +
         " signal=" + debug_form(exit.signal) + ")";
}

// The wait's answer when the exit branch wins; the exit may come without
// its status when the watcher could not collect it.
template <typename MaybeExit>
ReadyResult ended(const MaybeExit& exit) {
  return std::unexpected(exit ? failure_text(*exit) : "Sidecar terminated before becoming healthy");
}

// One attempt, on a thread of its own so that the blocking request can be
// abandoned when the server ends first: the request notices the flag and
// stops, and nobody waits for it.
asio::awaitable<bool> attempt(std::string url, bool no_proxy, std::string password) {
  auto [done_tx, done_rx] = async::make_oneshot<bool>(co_await asio::this_coro::executor);
  auto abandon = std::make_shared<std::atomic<bool>>(false);
  struct AbandonOnExit {
    std::shared_ptr<std::atomic<bool>> flag;
    ~AbandonOnExit() { flag->store(true); }
  } guard{abandon};
  std::thread([url = std::move(url), no_proxy, password = std::move(password), abandon,
               done_tx = std::move(done_tx)]() mutable {
    platform::HttpGetOptions options;
    options.url = url;
    options.username = std::string(kServerUsername);
    options.password = password;
    options.timeout = kAttemptLimit;
    options.no_proxy = no_proxy;
    options.abandon = abandon.get();
    const auto status = platform::http_get_status(options);
    done_tx.send(status && *status >= 200 && *status <= 299);
  }).detach();
  auto ok = co_await done_rx.recv();
  co_return ok.value_or(false);
}

}  // namespace

std::string duration_debug_text(std::chrono::nanoseconds duration) {
  const auto total = static_cast<std::uint64_t>(std::max<std::int64_t>(0, duration.count()));
  const std::uint64_t secs = total / 1'000'000'000;
  const std::uint64_t nanos = total % 1'000'000'000;
  if (secs > 0) return decimal(secs, nanos, 1'000'000'000, "s");
  if (nanos >= 1'000'000) return decimal(nanos / 1'000'000, nanos % 1'000'000, 1'000'000, "ms");
  if (nanos >= 1'000) return decimal(nanos / 1'000, nanos % 1'000, 1'000, "µs");
  return decimal(nanos, 0, 1, "ns");
}

bool is_loopback_host(std::string_view host) {
  if (util::ascii_iequals(host, "localhost")) return true;
  if (host == "::1") return true;
  asio::error_code ec;
  const auto v4 = asio::ip::make_address_v4(std::string(host), ec);
  if (!ec) return v4.to_bytes()[0] == 127;
  const auto v6 = asio::ip::make_address_v6(std::string(host), ec);
  return !ec && v6.is_loopback();
}

std::string foreign_listener_text(std::string_view base_url) {
  return "Another program listens at " + std::string(base_url) +
         ", so the server cannot; the server's credentials were not sent to it";
}

namespace {

// Waits `pause`; the wait's answer when the server ends first, nothing when
// the pause runs out.
asio::awaitable<std::optional<ReadyResult>> exit_within(async::OneShotReceiver<ChildExit>& child_exit,
                                                        std::chrono::milliseconds pause) {
  asio::steady_timer timer(co_await asio::this_coro::executor, pause);
  // The awaitables are named first: GCC 12 mishandles class temporaries
  // inside a co_await expression.
  auto exited = child_exit.recv();
  auto paused = timer.async_wait(asio::use_awaitable);
  auto first = co_await (std::move(exited) || std::move(paused));
  if (first.index() == 0) co_return ended(std::get<0>(first));
  co_return std::nullopt;
}

}  // namespace

asio::awaitable<ReadyResult> wait_for_server_ready(std::string base_url, std::string password,
                                                   async::OneShotReceiver<ChildExit> child_exit,
                                                   std::chrono::steady_clock::time_point start,
                                                   ListenerCheck whose_listener) {
  bool owner_unknown_logged = false;
  for (;;) {
    // A failure in forming the request counts as a failed attempt like any
    // other, so the exit branch stays the only way out besides success.
    auto host = platform::url_host(base_url);
    auto url = platform::resolve_url(base_url, kHealthRoute);
    // The port was chosen before the server bound it, and another local
    // user may have taken it meanwhile: the credentials go only to a
    // listener of the server's own unit. With nobody listening yet there is
    // nothing to ask; another program there means the server cannot listen
    // at all, and waiting longer would only offer it the credentials later.
    auto listener = whose_listener();
    if (listener.owner == platform::ListenerOwner::Foreign) {
      // A server that is being ended still shows its listener for a moment
      // after its own descriptors are gone, and then looks like a stranger.
      // Its exit, seen within the pause, is the answer; a listener still
      // foreign after the pause is one.
      auto settle = exit_within(child_exit, kForeignSettle);
      if (auto exit = co_await std::move(settle)) co_return *exit;
      listener = whose_listener();
    }
    if (listener.owner == platform::ListenerOwner::Foreign) {
      log::error(target::kServer, "Another program listens where the server should; the credentials are not sent to it",
                 {{"url", base_url}, {"holder", listener.holder}});
      co_return std::unexpected(foreign_listener_text(base_url));
    }
    // A listener whose owner the system does not name (Wine names none) is
    // not refused: nothing says it is another program's, and refusing would
    // keep the server from ever being reached there. Said once per wait.
    const bool owner_unknown = listener.owner == platform::ListenerOwner::Unknown;
    if (owner_unknown && !owner_unknown_logged) {
      log::warn(target::kServer,
                "The owner of the listener where the server should be cannot be told; the credentials are sent to it",
                {{"url", base_url}, {"reason", listener.holder}});
      owner_unknown_logged = true;
    }
    if (host && url && (listener.owner == platform::ListenerOwner::Unit || owner_unknown)) {
      // The awaitables are named first: GCC 12 mishandles class temporaries
      // inside a co_await expression.
      auto exited = child_exit.recv();
      auto answered = attempt(*url, is_loopback_host(*host), password);
      auto outcome = co_await (std::move(exited) || std::move(answered));
      if (outcome.index() == 0) {
        co_return ended(std::get<0>(outcome));
      }
      if (std::get<1>(outcome)) {
        log::info(target::kServer, "Server ready",
                  {{"elapsed", duration_debug_text(std::chrono::steady_clock::now() - start)}});
        co_return ReadyResult{};
      }
    }
    auto pause = exit_within(child_exit, kPause);
    if (auto exit = co_await std::move(pause)) co_return *exit;
  }
}

asio::awaitable<ReadyResult> server_request_task(std::string host, std::uint32_t port, std::string password,
                                                 async::OneShotReceiver<ChildExit> child_exit,
                                                 std::optional<int> unit_pid) {
  std::string base_url = "http://" + host + ":" + std::to_string(port);
  const auto start = std::chrono::steady_clock::now();
  ListenerCheck whose_listener = [port, unit_pid] {
    // No TCP port is larger; a larger number reaches no listener at all.
    if (port > 65535) return platform::ListenerReport{};
    return platform::loopback_listener_owner(static_cast<std::uint16_t>(port), unit_pid);
  };
  auto wait = wait_for_server_ready(std::move(base_url), std::move(password), std::move(child_exit), start,
                                    std::move(whose_listener));
  ReadyResult result = co_await std::move(wait);
  co_return result;
}

}  // namespace qv::shell
