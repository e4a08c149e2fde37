// The shell's own code on Windows, under Wine: the server child's
// supervision over real job-object pipes, the readiness wait over loopback
// TCP, the log set-up, the proxy bypass
// through the wide environment, the credential check's file reads and the
// settings' store file.

#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "async/runtime.hpp"
#include "child_output.hpp"
#include "loopback.hpp"
#include "test_folders.hpp"
#include "logging/log.hpp"
#include "platform/child_process.hpp"
#include "platform/environment.hpp"
#include "platform/listener_owner.hpp"
#include "platform/regular_file.hpp"
#include "platform/win32/win32_support.hpp"
#include "plugins/store/store_file.hpp"
#include "shell/cli/readiness.hpp"
#include "shell/cli/supervision.hpp"
#include "shell/credentials.hpp"
#include "shell/lib/no_proxy.hpp"
#include "shell/log_targets.hpp"
#include "shell/logging.hpp"

namespace qv::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::win32::Handle;
using platform::win32::narrow;

constexpr auto kBound = 60s;  // generous, for a loaded CI machine under Wine

using test::helper;

// Folders with a name outside every code page.
struct TempDir : test::TempDir {
  TempDir() : test::TempDir(L"qv-shell-\u65e5\u672c-") {}
};

// What the supervision reported, until its event channel closed.
struct Seen {
  std::vector<std::string> out, err, errors;
  std::vector<ChildExit> ends;
};

using LineHook = std::function<void(const std::string&)>;

asio::awaitable<Seen> collect(async::Receiver<CliEvent> events, LineHook on_stdout_line) {
  Seen seen;
  while (auto event = co_await events.recv()) {
    if (auto* l = std::get_if<StdoutLine>(&*event)) {
      seen.out.push_back(l->line);
      if (on_stdout_line) on_stdout_line(l->line);
    } else if (auto* l = std::get_if<StderrLine>(&*event)) {
      seen.err.push_back(l->line);
    } else if (auto* e = std::get_if<CliError>(&*event)) {
      seen.errors.push_back(e->text);
    } else if (auto* t = std::get_if<Terminated>(&*event)) {
      seen.ends.push_back(t->exit);
    }
  }
  co_return seen;
}

// Starts `args` of the helper in a job object under the shell's supervision
// and collects its events; `on_stdout_line` may send kill requests.
Seen supervise(const std::vector<std::string>& args,
               const std::function<LineHook(async::Sender<async::Unit>)>& make_hook = {}) {
  auto child = platform::ChildProcess::spawn({.program = helper(), .args = args, .env = {}});
  EXPECT_TRUE(child.has_value()) << child.error();
  if (!child) return {};
  const auto executor = async::Runtime::global().executor();
  auto supervised = supervise_child(executor, std::move(*child));
  LineHook hook = make_hook ? make_hook(supervised.kill_requests) : LineHook{};
  supervised.kill_requests = async::Sender<async::Unit>(nullptr);
  auto done = asio::co_spawn(executor, collect(std::move(supervised.events), std::move(hook)), asio::use_future);
  if (done.wait_for(kBound) != std::future_status::ready) {
    ADD_FAILURE() << "the supervision did not end";
    return {};
  }
  return done.get();
}

TEST(ServerChild, LinesInvalidTextAndTheExitAsTheShellSeesThem) {
  TempDir dir;
  std::ofstream(dir.path() / L"out", std::ios::binary) << "a\r\nb\n\nc";
  // Far more than a pipe holds follows the bad line: the child can only end
  // when the reader drains it.
  std::string tail;
  for (int i = 0; i < 20000; ++i) tail += "later line " + std::to_string(i) + "\n";
  std::ofstream(dir.path() / L"err", std::ios::binary) << "ok\nbad \xff\xfe\n" << tail;

  const Seen seen = supervise({"print-files", narrow((dir.path() / L"out").native()),
                               narrow((dir.path() / L"err").native()), "7"});
  EXPECT_EQ(seen.out, (std::vector<std::string>{"a", "b", "", "c"}));
  EXPECT_EQ(seen.err, std::vector<std::string>{"ok"});
  EXPECT_EQ(seen.errors, std::vector<std::string>{std::string(kInvalidUtf8)});
  EXPECT_EQ(seen.ends, (std::vector<ChildExit>{{7, std::nullopt}}));
}

TEST(ServerChild, AKillRequestEndsTheServerAndEverythingItStarted) {
  std::vector<Handle> processes;
  const Seen seen = supervise({"tree"}, [&processes](async::Sender<async::Unit> kill) {
    return [&processes, kill](const std::string& line) {
      std::istringstream pids(line);
      for (DWORD pid = 0; pids >> pid;)
        processes.emplace_back(::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
      EXPECT_TRUE(kill.try_send(async::Unit{}).has_value());
    };
  });
  ASSERT_EQ(processes.size(), 2u);
  for (const auto& process : processes) {
    ASSERT_TRUE(process);
    EXPECT_EQ(::WaitForSingleObject(process.get(), 30'000), WAIT_OBJECT_0);
  }
  // A killed job reports exit code 1 and no signal.
  EXPECT_EQ(seen.ends, (std::vector<ChildExit>{{1, std::nullopt}}));
}

// The readiness wait against `base_url`, the exit one-shot's sender kept by
// the caller.
std::future<ReadyResult> wait_ready(const std::string& base_url, async::OneShotReceiver<ChildExit> exit) {
  return asio::co_spawn(async::Runtime::global().executor(),
                        wait_for_server_ready(base_url, "pw", std::move(exit), std::chrono::steady_clock::now(),
                                              [] { return platform::ListenerReport{platform::ListenerOwner::Unit, {}}; }),
                        asio::use_future);
}

// Reports the process that the "orphan" helper left behind, and the end.
asio::awaitable<void> watch_orphan(async::Receiver<CliEvent> events, std::promise<DWORD>* left_behind,
                                   std::promise<void>* ended) {
  while (auto event = co_await events.recv()) {
    if (auto* l = std::get_if<StdoutLine>(&*event)) {
      std::istringstream pids(l->line);
      DWORD server = 0, grandchild = 0;
      pids >> server >> grandchild;
      left_behind->set_value(grandchild);
    } else if (std::holds_alternative<Terminated>(*event)) {
      ended->set_value();
    }
  }
}

// The server ends by itself and leaves a process behind that holds its
// output open: the job ends that process as soon as the server's end is
// seen, not only after the readers' grace for draining the output.
TEST(ServerChild, WhatTheServerLeftBehindEndsWithItsEnd) {
  auto child = platform::ChildProcess::spawn({.program = helper(), .args = {"orphan"}, .env = {}});
  ASSERT_TRUE(child.has_value()) << child.error();
  const auto executor = async::Runtime::global().executor();
  auto supervised = supervise_child(executor, std::move(*child));
  supervised.kill_requests = async::Sender<async::Unit>(nullptr);
  std::promise<DWORD> left_behind;
  std::promise<void> ended;
  auto done =
      asio::co_spawn(executor, watch_orphan(std::move(supervised.events), &left_behind, &ended), asio::use_future);
  auto pid = left_behind.get_future();
  ASSERT_EQ(pid.wait_for(std::chrono::milliseconds(kBound)), std::future_status::ready);
  Handle grandchild(::OpenProcess(SYNCHRONIZE, FALSE, pid.get()));
  ASSERT_TRUE(grandchild);
  auto end = ended.get_future();
  ASSERT_EQ(end.wait_for(std::chrono::milliseconds(kBound)), std::future_status::ready);
  // The readers' grace is a second for each stream; the job ends first.
  EXPECT_EQ(::WaitForSingleObject(grandchild.get(), 1500), WAIT_OBJECT_0);
  ASSERT_EQ(done.wait_for(std::chrono::milliseconds(kBound)), std::future_status::ready);
}

TEST(ReadinessWait, RefusalsUntilASuccessAllAskingAsTheServersUser) {
  test::Winsock winsock;
  test::Listener listener;
  ASSERT_GT(listener.port, 0);
  std::vector<std::string> heads;
  std::thread server([&] {
    for (const char* status : {"503 Service Unavailable", "401 Unauthorized", "200 OK"})
      heads.push_back(test::answer_one(::accept(listener.socket, nullptr, nullptr),
                                       std::string("HTTP/1.1 ") + status +
                                           "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"));
  });
  auto [exit_tx, exit_rx] = async::make_oneshot<ChildExit>(async::Runtime::global().executor());
  auto ready = wait_ready("http://127.0.0.1:" + std::to_string(listener.port), std::move(exit_rx));
  ASSERT_EQ(ready.wait_for(kBound), std::future_status::ready);
  server.join();
  EXPECT_TRUE(ready.get().has_value());
  ASSERT_EQ(heads.size(), 3u);
  for (const auto& head : heads) {
    EXPECT_EQ(head.rfind("GET /global/health HTTP/1.1\r\n", 0), 0u) << head;
    EXPECT_NE(head.find("Authorization: Basic cXVvcnZlbDpwdw==\r\n"), std::string::npos) << head;
  }
}

TEST(ReadinessWait, TheServersEndBeforeAnAnswerIsTheExitText) {
  int port = 0;
  {
    test::Winsock winsock;
    test::Listener closed;  // a port that nobody listens on any more
    port = closed.port;
  }
  auto [exit_tx, exit_rx] = async::make_oneshot<ChildExit>(async::Runtime::global().executor());
  auto ready = wait_ready("http://127.0.0.1:" + std::to_string(port), std::move(exit_rx));
  exit_tx.send(ChildExit{3, std::nullopt});
  ASSERT_EQ(ready.wait_for(kBound), std::future_status::ready);
  EXPECT_EQ(ready.get(), ReadyResult(std::unexpected(std::string(
                             "Sidecar terminated before becoming healthy (code=Some(3) signal=None)"))));
}

// Who holds a loopback port, from the TCP table with its owning processes:
// nobody on a closed port; the test's own listener belongs to a unit rooted
// at this process and is foreign to the unit of a child, and the readiness
// wait of that child's server sends such a listener nothing. Wine's table
// names no owning process (0 for every row): there the listener's owner is
// unknown, and the readiness wait sends the credentials to it after one
// warning, since refusing would keep the server from ever being reached.
TEST(ListenerOwner, TheTcpTableTellsTheUnitsListenerFromOthers) {
  test::Winsock winsock;
  int closed_port = 0;
  {
    test::Listener closed;
    closed_port = closed.port;
  }
  const auto self = static_cast<int>(::GetCurrentProcessId());
  EXPECT_EQ(platform::loopback_listener_owner(static_cast<std::uint16_t>(closed_port), self).owner,
            platform::ListenerOwner::Nobody);
  test::Listener mine;
  const auto port = static_cast<std::uint16_t>(mine.port);
  auto unit = platform::ChildProcess::spawn({.program = test::helper(), .args = {"sleep"}, .env = {}});
  ASSERT_TRUE(unit) << unit.error();
  const int server = (*unit)->unit_pid();
  const auto outside = platform::loopback_listener_owner(port, server);
  const bool owners_named = outside.owner != platform::ListenerOwner::Unknown;
  if (owners_named) {
    EXPECT_EQ(outside.owner, platform::ListenerOwner::Foreign) << outside.holder;
    EXPECT_EQ(outside.holder, "process " + std::to_string(self));
    EXPECT_EQ(platform::loopback_listener_owner(port, self).owner, platform::ListenerOwner::Unit);
    EXPECT_EQ(platform::loopback_listener_owner(port, std::nullopt).owner, platform::ListenerOwner::Unit);
  } else {
    EXPECT_EQ(outside.holder, "the TCP table names no owning process");
    EXPECT_EQ(platform::loopback_listener_owner(port, self).owner, platform::ListenerOwner::Unknown);
    EXPECT_EQ(platform::loopback_listener_owner(port, std::nullopt).owner, platform::ListenerOwner::Unknown);
  }

  auto [exit_tx, exit_rx] = async::make_oneshot<ChildExit>(async::Runtime::global().executor());
  const std::string url = "http://127.0.0.1:" + std::to_string(port);
  auto ready = asio::co_spawn(
      async::Runtime::global().executor(),
      wait_for_server_ready(url, "pw", std::move(exit_rx), std::chrono::steady_clock::now(),
                            [port, server] { return platform::loopback_listener_owner(port, server); }),
      asio::use_future);
  if (owners_named) {
    ASSERT_EQ(ready.wait_for(kBound), std::future_status::ready);
    EXPECT_EQ(ready.get(), ReadyResult(std::unexpected(foreign_listener_text(url))));
    // Not even a connection reached the listener.
    fd_set pending;
    FD_ZERO(&pending);
    FD_SET(mine.socket, &pending);
    timeval now{0, 0};
    EXPECT_EQ(::select(0, &pending, nullptr, nullptr, &now), 0);
    return;
  }
  // The request with the credentials reaches the listener, whose answer
  // ends the wait.
  fd_set pending;
  FD_ZERO(&pending);
  FD_SET(mine.socket, &pending);
  timeval bound{static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(kBound).count()), 0};
  ASSERT_EQ(::select(0, &pending, nullptr, nullptr, &bound), 1);
  const std::string head =
      test::answer_one(::accept(mine.socket, nullptr, nullptr), "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
  EXPECT_NE(head.find("GET /global/health "), std::string::npos) << head;
  EXPECT_NE(head.find("Authorization: Basic cXVvcnZlbDpwdw=="), std::string::npos) << head;  // quorvel:pw
  ASSERT_EQ(ready.wait_for(kBound), std::future_status::ready);
  EXPECT_TRUE(ready.get());
}

TEST(ShellLogging, OneFilePerStartInAFolderOutsideTheCodePage) {
  TempDir dir;
  const fs::path logs = dir.path() / L"logs";
  const auto guard = init_logging(logs);
  log::info(target::kLib, "written on Windows");
  ASSERT_TRUE(guard.writer->flush(std::chrono::seconds(30)));
  const std::vector<fs::path> files{fs::directory_iterator(logs), fs::directory_iterator()};
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(files[0].filename().wstring().starts_with(L"quorvel-desktop_"));
  EXPECT_EQ(files[0].extension(), L".log");
  const auto text = platform::read_regular_file(files[0]);
  ASSERT_TRUE(text.has_value()) << text.error().message;
  EXPECT_NE(text->find("written on Windows"), std::string::npos) << *text;
  // No colour codes in the file.
  EXPECT_EQ(text->find('\x1b'), std::string::npos);
}

TEST(ProxyBypass, TheLoopbackHostsReachTheServerChildWithTheValueUnchanged) {
  const std::string before = "intranet.example,\xC3\xBCml\xC3\xA4ut.example";
  ASSERT_TRUE(platform::set_env_var("QV_TEST_NO_PROXY", before).has_value());
  add_loopback_no_proxy("QV_TEST_NO_PROXY");
  const std::string expected = before + ",127.0.0.1,localhost,::1";
  EXPECT_EQ(platform::env_var("QV_TEST_NO_PROXY"), expected);
  auto child = platform::ChildProcess::spawn({.program = helper(), .args = {"env", "QV_TEST_NO_PROXY"}, .env = {}});
  ASSERT_TRUE(child.has_value()) << child.error();
  EXPECT_EQ(test::ChildOutput((*child)->take_stdout()).line(), expected);
}

TEST(CredentialFiles, ReadUnderAnyNameAndOnlyWhenTheyAreFiles) {
  TempDir dir;
  const fs::path file = dir.path() / L"cr\u00e9dentials-\u65e5.json";
  std::ofstream(file, std::ios::binary) << R"({"token":"t"})";
  EXPECT_EQ(read_utf8_file(file), std::string(R"({"token":"t"})"));
  EXPECT_EQ(read_utf8_file(dir.path()), std::unexpected(std::string("not a regular file")));
  EXPECT_TRUE(display_path(file).ends_with("cr\xC3\xA9" "dentials-\xE6\x97\xA5.json")) << display_path(file);
}

std::string file_text(const fs::path& path) {
  auto text = platform::read_regular_file(path);
  return text ? *text : "<" + text.error().message + ">";
}

std::vector<fs::path> entries(const fs::path& folder) {
  std::vector<fs::path> out{fs::directory_iterator(folder), fs::directory_iterator()};
  std::sort(out.begin(), out.end());
  return out;
}

std::shared_ptr<plugins::store::Store> settings_store(const fs::path& file) {
  auto store = std::make_shared<plugins::store::Store>(
      file, "settings.json", plugins::store::StoreOptions{.auto_save = std::nullopt}, [](const nlohmann::json&) {});
  store->load();
  return store;
}

TEST(SettingsFile, SavedAtomicallyUnderAnyNameAndReadBackInTheNextRun) {
  TempDir dir;
  const fs::path file = dir.path() / L"Einstellungen-\u00fc" / L"settings.json";
  {
    auto store = settings_store(file);
    ASSERT_TRUE(store->set("wslEnabled", true).has_value());
    ASSERT_TRUE(store->set("defaultServerUrl", "http://127.0.0.1:4096").has_value());
    ASSERT_TRUE(store->save().has_value());
    ASSERT_TRUE(store->set("wslEnabled", false).has_value());
    ASSERT_TRUE(store->save().has_value());
  }
  // Only the file: no temporary file is left beside it.
  EXPECT_EQ(entries(file.parent_path()), std::vector<fs::path>{file});
  EXPECT_EQ(nlohmann::json::parse(file_text(file)),
            nlohmann::json::parse(R"({"wslEnabled":false,"defaultServerUrl":"http://127.0.0.1:4096"})"));
  EXPECT_EQ(settings_store(file)->get("defaultServerUrl"), nlohmann::json("http://127.0.0.1:4096"));
}

TEST(SettingsFile, AnUnreadableFileIsEmptyAndKeptAsideBeforeTheFirstSave) {
  TempDir dir;
  const fs::path file = dir.path() / L"settings.json";
  std::ofstream(file, std::ios::binary) << "{\"wslEnabled\": tru";
  auto store = settings_store(file);
  EXPECT_EQ(store->length(), 0u);
  EXPECT_EQ(file_text(file), "{\"wslEnabled\": tru");  // reading alone leaves it
  ASSERT_TRUE(store->set("wslEnabled", true).has_value());
  ASSERT_TRUE(store->save().has_value());
  const auto files = entries(dir.path());
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0], file);
  EXPECT_TRUE(files[1].filename().wstring().starts_with(L"settings.json.corrupt-")) << files[1];
  EXPECT_EQ(file_text(files[1]), "{\"wslEnabled\": tru");
  EXPECT_EQ(nlohmann::json::parse(file_text(file)), nlohmann::json::parse(R"({"wslEnabled":true})"));

  // A folder in the file's place is no store file and is left alone.
  const fs::path folder = dir.path() / L"folder.json";
  fs::create_directories(folder / L"inside");
  auto planted = settings_store(folder);
  EXPECT_EQ(planted->length(), 0u);
  EXPECT_FALSE(planted->save().has_value());
  EXPECT_TRUE(fs::is_directory(folder / L"inside"));
}

}  // namespace
}  // namespace qv::shell
