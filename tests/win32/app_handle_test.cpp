// The shell's parts that go through the framework's application handle, on a
// real App with the Win32 backend under Wine: the settings accessors on the
// store plugin's registry of open stores, and the server's launch, which
// starts the stand-in "quorvel-cli.exe" (the helper program under that name,
// beside this program) in its job with the credentials in its environment,
// until kill_sidecar ends it; and the shell's command registry, which
// reaches the same settings; and the process plugin's restart, which starts
// this very program again with the same arguments.

#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "async/runtime.hpp"
#include "framework/app.hpp"
#include "framework/app_core.hpp"
#include "framework/window_backend.hpp"
#include "platform/known_folders.hpp"
#include "platform/win32/win32_support.hpp"
#include "platform/child_process.hpp"
#include "platform/path_text.hpp"
#include "platform/process_arguments.hpp"
#include "plugins/process/process.hpp"
#include "plugins/store/store.hpp"
#include "shell/cli/launch.hpp"
#include "shell/lib/commands.hpp"
#include "shell/lib/kill_sidecar.hpp"
#include "shell/lib/server_state.hpp"
#include "shell/server.hpp"
#include "test_folders.hpp"

namespace qv::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::win32::Handle;

constexpr auto kBound = 60s;  // generous, for a loaded CI machine under Wine

template <class T>
T run_sync(asio::awaitable<T> task) {
  auto future = asio::co_spawn(async::Runtime::global().executor(), std::move(task), asio::use_future);
  if (future.wait_for(kBound) != std::future_status::ready) throw std::runtime_error("task did not finish in time");
  return future.get();
}

// An application of its own identifier, so that its data folder (the local
// application data joined with the identifier) is fresh and goes again.
class AppHandleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    identifier_ = "com.quorvel.test-" + std::to_string(::GetCurrentProcessId()) + "-" +
                  std::to_string(::GetTickCount64()) + "-" + std::to_string(counter_++);
    auto local = platform::local_data_dir();
    ASSERT_TRUE(local) << local.error();
    data_dir_ = *local / identifier_;
    start();
  }
  void TearDown() override {
    stop();
    std::error_code ec;
    fs::remove_all(data_dir_, ec);
  }

  // A new run of the application: stores are loaded anew from their files.
  void start() {
    framework::Context context;
    context.product_name = "Quorvel Test";
    context.version = "4.2.1";
    context.identifier = identifier_;
    auto built = framework::Builder().plugin(plugins::store::init()).build(std::move(context));
    ASSERT_TRUE(built) << built.error();
    app_.emplace(std::move(*built));
  }
  void stop() {
    if (!app_) return;
    app_->handle().core().shutting_down.store(true);
    app_->handle().core().window_backend->shutdown();
    app_.reset();
  }
  void restart() {
    stop();
    start();
  }

  const framework::AppHandle& app() const { return app_->handle(); }
  fs::path settings_file() const { return data_dir_ / "quorvel-command.settings.dat"; }
  void write_settings(const std::string& text) const {
    fs::create_directories(data_dir_);
    std::ofstream(settings_file(), std::ios::binary) << text;
  }
  nlohmann::json read_settings() const {
    std::ifstream in(settings_file(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return nlohmann::json::parse(text.str());
  }

  fs::path data_dir_;

 private:
  static inline int counter_ = 0;
  std::string identifier_;
  std::optional<framework::App> app_;
};

// ---- The settings accessors ----

using Settings = AppHandleTest;

TEST_F(Settings, WithoutAFileTheDefaultsAreAnsweredAndNothingIsWritten) {
  EXPECT_FALSE(get_wsl_config(app())->enabled);
  EXPECT_EQ(*get_default_server_url(app()), std::nullopt);
  EXPECT_FALSE(fs::exists(settings_file()));
}

TEST_F(Settings, ValuesOfAnotherTypeReadAsDefaults) {
  for (const char* text : {R"({"wslEnabled":"true","defaultServerUrl":5})", R"({"wslEnabled":1,"defaultServerUrl":{}})",
                           R"({"wslEnabled":null,"defaultServerUrl":null})", "not json", "[true]"}) {
    SCOPED_TRACE(text);
    write_settings(text);
    restart();
    EXPECT_FALSE(get_wsl_config(app())->enabled);
    EXPECT_EQ(*get_default_server_url(app()), std::nullopt);
  }
}

TEST_F(Settings, ValuesSetAreSeenInTheSameRunByTheStoreAndAfterARestart) {
  write_settings(R"({"language":"de"})");
  restart();
  ASSERT_TRUE(set_wsl_config(app(), true));
  ASSERT_TRUE(set_default_server_url(app(), std::string("http://127.0.0.1:4096")));
  EXPECT_TRUE(get_wsl_config(app())->enabled);
  EXPECT_EQ(*get_default_server_url(app()), std::optional<std::string>("http://127.0.0.1:4096"));
  // The accessors and the store plugin share one open store.
  auto store = plugins::store::find_store(app(), std::string(kSettingsStore));
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(store->get("wslEnabled"), nlohmann::json(true));
  EXPECT_EQ(read_settings(),
            nlohmann::json::parse(R"({"language":"de","wslEnabled":true,"defaultServerUrl":"http://127.0.0.1:4096"})"));

  restart();
  EXPECT_TRUE(get_wsl_config(app())->enabled);
  ASSERT_TRUE(set_default_server_url(app(), std::nullopt));
  EXPECT_EQ(*get_default_server_url(app()), std::nullopt);
  EXPECT_EQ(read_settings(), nlohmann::json::parse(R"({"language":"de","wslEnabled":true})"));
}

TEST_F(Settings, AFailedSaveIsReportedAndTheValueStaysInMemory) {
  ASSERT_TRUE(get_wsl_config(app()));  // loads the (empty) store
  // A file where the data folder should be: the folder cannot be made.
  fs::remove_all(data_dir_);
  std::ofstream(data_dir_) << "in the way";
  auto saved = set_wsl_config(app(), true);
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().starts_with("Failed to save settings: ")) << saved.error();
  EXPECT_TRUE(get_wsl_config(app())->enabled);
}

// ---- The command registry ----

// The one answer of an invocation, from whichever thread gives it.
struct Answer {
  std::mutex mutex;
  std::condition_variable cv;
  std::optional<framework::InvokeResult> result;
  std::optional<framework::InvokeResult> wait() {
    std::unique_lock lock(mutex);
    cv.wait_for(lock, kBound, [&] { return result.has_value(); });
    return result;
  }
};

using Commands = AppHandleTest;

TEST_F(Commands, TheSettingsCommandsReachTheSettingsFile) {
  const auto call = [&](std::string name, const char* payload) -> std::string {
    auto answer = std::make_shared<Answer>();
    framework::Invocation invocation{std::move(name), "main", "main",
                                     framework::InvokePayload{nlohmann::json::parse(payload)},
                                     std::make_shared<framework::InvokeResponder>([answer](framework::InvokeResult r) {
                                       std::lock_guard lock(answer->mutex);
                                       answer->result = std::move(r);
                                       answer->cv.notify_all();
                                     }),
                                     ""};
    if (!invoke_handler(app(), invocation)) return "<not handled>";
    const auto result = answer->wait();
    if (!result) return "<no answer>";
    return (result->ok ? "ok " : "err ") + result->body;
  };
  EXPECT_EQ(call("set_wsl_config", R"({"config":{"enabled":true}})"), "ok null");
  EXPECT_EQ(call("get_wsl_config", "{}"), R"(ok {"enabled":true})");
  // A command that runs as a task answers from the runtime's threads.
  EXPECT_EQ(call("set_default_server_url", R"({"url":"http://127.0.0.1:4096"})"), "ok null");
  EXPECT_EQ(call("get_default_server_url", "{}"), R"(ok "http://127.0.0.1:4096")");
  EXPECT_EQ(call("no_such_command", "{}"), "<not handled>");
  EXPECT_EQ(read_settings(), nlohmann::json::parse(R"({"wslEnabled":true,"defaultServerUrl":"http://127.0.0.1:4096"})"));
}

// ---- The server's launch ----

// What the stand-in server recorded: "key=value" lines, arguments in order.
struct Recorded {
  std::map<std::string, std::string> values;
  std::vector<std::string> args;
};

std::optional<Recorded> read_record(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  Recorded recorded;
  std::string line;
  while (std::getline(in, line)) {
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    if (line.substr(0, eq) == "arg")
      recorded.args.push_back(line.substr(eq + 1));
    else
      recorded.values[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return recorded;
}

using ServerLaunch = AppHandleTest;

TEST_F(ServerLaunch, StartsTheServerInItsJobWithTheCredentialsAndKillSidecarEndsIt) {
  ASSERT_TRUE(fs::exists(test::own_folder() / L"quorvel-cli.exe"));
  test::TempDir dir;
  const fs::path record = dir.path() / L"server.txt";
  ASSERT_TRUE(::SetEnvironmentVariableW(L"QV_TEST_RECORD", record.c_str()));

  auto started = start_server(app(), "127.0.0.1", 4711, "the-password");
  ASSERT_TRUE(started) << started.error();
  app().manage(std::make_shared<ServerState>(started->child));

  std::optional<Recorded> recorded;
  const auto end = std::chrono::steady_clock::now() + kBound;
  while (!(recorded = read_record(record)) && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(recorded) << "the server was not started";
  EXPECT_EQ(recorded->args, server_args("127.0.0.1", 4711));
  EXPECT_EQ(recorded->values["in-job"], "1");
  EXPECT_EQ(recorded->values["QUORVEL_SERVER_USERNAME"], std::string(kServerUsername));
  EXPECT_EQ(recorded->values["QUORVEL_SERVER_PASSWORD"], "the-password");
  EXPECT_EQ(recorded->values["QUORVEL_CLIENT"], "desktop");
  EXPECT_EQ(recorded->values["XDG_STATE_HOME"], platform::win32::narrow(data_dir_.native()));

  const DWORD pid = static_cast<DWORD>(std::stoul(recorded->values["pid"]));
  Handle process(::OpenProcess(SYNCHRONIZE, FALSE, pid));
  ASSERT_TRUE(process.get() != nullptr);
  EXPECT_EQ(::WaitForSingleObject(process.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));

  kill_sidecar(app());
  EXPECT_EQ(::WaitForSingleObject(process.get(), static_cast<DWORD>(std::chrono::milliseconds(kBound).count())),
            static_cast<DWORD>(WAIT_OBJECT_0));
  // The server's end reaches everyone who awaits it, and the readiness wait
  // ends with it.
  EXPECT_TRUE(run_sync(started->ended.get()).has_value());
  const auto ready = run_sync(started->ready.join());
  ASSERT_TRUE(ready.has_value());
  EXPECT_FALSE(ready->has_value());
  // A second kill finds no server.
  kill_sidecar(app());
  ::SetEnvironmentVariableW(L"QV_TEST_RECORD", nullptr);
}

// ---- The process plugin's restart ----

std::string env_text(const wchar_t* name) {
  wchar_t buffer[32768];
  const DWORD n = ::GetEnvironmentVariableW(name, buffer, 32768);
  return n > 0 && n < 32768 ? platform::win32::narrow(std::wstring(buffer, n)) : std::string();
}

void write_text(const fs::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary) << text;
}

// Run by the test below as a program of its own (skipped otherwise): the
// first run asks the process plugin for a restart and ends its loop; the
// run that the restart starts records its arguments and ends.
TEST(ProcessRestartRun, RestartsOnceThenRecordsItsArguments) {
  const std::string folder = env_text(L"QV_TEST_RESTART_FOLDER");
  if (folder.empty()) GTEST_SKIP() << "run by ProcessRestart";
  const fs::path dir = platform::path_from_utf8(folder);
  if (fs::exists(dir / "first")) {
    std::string text;
    for (const auto& a : platform::process_arguments()) text += a + "\n";
    write_text(dir / "second.part", text);
    fs::rename(dir / "second.part", dir / "second");
    return;
  }
  write_text(dir / "first", "");
  framework::Context context;
  context.product_name = "Quorvel Test";
  auto built = framework::Builder().plugin(plugins::process::init()).build(std::move(context));
  ASSERT_TRUE(built) << built.error();
  auto* process = built->handle().plugin("process");
  ASSERT_NE(process, nullptr);
  auto answered = std::make_shared<Answer>();
  // Asked on the main thread before the loop runs: the loop's quit waits
  // for the run, which then ends at once with the plugin's exit.
  framework::Invocation invocation{"restart", "main", "main", framework::InvokePayload{nlohmann::json::object()},
                                   std::make_shared<framework::InvokeResponder>([answered](framework::InvokeResult r) {
                                     std::lock_guard lock(answered->mutex);
                                     answered->result = std::move(r);
                                   }),
                                   ""};
  ASSERT_TRUE(process->on_command(built->handle(), "restart", invocation));
  EXPECT_EQ(built->run_return(nullptr), 0);
  ASSERT_TRUE(answered->result.has_value());
  EXPECT_TRUE(answered->result->ok);
}

TEST(ProcessRestart, StartsTheSameProgramWithTheSameArguments) {
  test::TempDir dir;
  const std::string exe = platform::win32::narrow((test::own_folder() / L"app_handle_win32_tests.exe").native());
  const std::vector<std::string> args = {"--gtest_filter=ProcessRestartRun.*", "an argument", "\u00e4\u65e5 \"quoted\""};
  auto first = platform::ChildProcess::spawn(
      {.program = exe, .args = args, .env = {{"QV_TEST_RESTART_FOLDER", platform::win32::narrow(dir.path().native())}}});
  ASSERT_TRUE(first) << first.error();
  const auto end = std::chrono::steady_clock::now() + kBound;
  while (!fs::exists(dir.path() / "second") && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(fs::exists(dir.path() / "second")) << "the program was not started again";
  std::ifstream in(dir.path() / "second", std::ios::binary);
  std::vector<std::string> seen;
  for (std::string line; std::getline(in, line);) seen.push_back(line);
  EXPECT_EQ(seen, args);
}

}  // namespace
}  // namespace qv::shell
