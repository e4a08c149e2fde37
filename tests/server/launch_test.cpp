// The server launch: port choice, database path, quoting, the WSL script,
// the argument and environment lists, and both launches for real.

#include <gtest/gtest.h>

#include <asio.hpp>
#include <fstream>
#include <sstream>

#include "platform/run_program.hpp"
#include "shell/cli/database_path.hpp"
#include "shell/cli/launch.hpp"
#include "shell/cli/port.hpp"
#include "shell/cli/wsl_script.hpp"
#include "shell/lib/kill_sidecar.hpp"
#include "shell/lib/server_state.hpp"
#include "shell/server.hpp"
#include "test_support.hpp"

namespace qv::shell {
namespace {

using namespace std::chrono_literals;

TEST(ShellQuote, QuotesForAPosixShell) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "''"},
      {"abc", "'abc'"},
      {"it's", R"('it'"'"'s')"},
      {"'''", R"(''"'"''"'"''"'"'')"},
      {R"(a b $HOME "q" \n)", R"('a b $HOME "q" \n')"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(shell_quote(in), out) << in;
  EXPECT_EQ(shell_quote_all({"a", "", "b c"}), (std::vector<std::string>{"'a'", "''", "'b c'"}));
  // Whatever the text, bash gives it back unchanged.
  for (const auto& [in, quoted] : cases) {
    auto echoed = platform::run_program("bash", {"-c", "printf %s " + quoted});
    ASSERT_TRUE(echoed);
    EXPECT_EQ(echoed->stdout_bytes, in);
  }
}

TEST(ShellQuote, EnvAssignmentsLeaveOutTheScriptsOwnNames) {
  std::vector<std::string> out = {"KEEP=1"};
  shell_env_assignments({{"XDG_STATE_HOME", "x"},
                         {"QUORVEL_CLIENT", "x"},
                         {"QUORVEL_EXPERIMENTAL_ICON_DISCOVERY", "x"},
                         {"QUORVEL_EXPERIMENTAL_FILEWATCHER", "x"},
                         {"quorvel_client", "it's"},
                         {"QUORVEL_SERVER_USERNAME", "quorvel"}},
                        out);
  EXPECT_EQ(out, (std::vector<std::string>{"KEEP=1", R"(quorvel_client='it'"'"'s')",
                                           "QUORVEL_SERVER_USERNAME='quorvel'"}));
}

TEST(WslScript, ServerLaunchScriptText) {
  const std::string script = wsl_launch_script(server_args("127.0.0.1", 4310), {}, "4.2.1",
                                               {"https://downloads.example/go4/install", "ab12"});
  const std::string expected =
      "set -e\n"
      "BIN=\"$HOME/.quorvel-go/bin/quorvel-go\"\n"
      "ALT=\"$HOME/.local/bin/quorvel-go\"\n"
      "if [ ! -x \"$BIN\" ]; then\n"
      "  INSTALLER=\"$(mktemp)\"\n"
      "  curl -fsSL -o \"$INSTALLER\" 'https://downloads.example/go4/install' || { rm -f \"$INSTALLER\"; exit 1; }\n"
      "  if ! printf '%s  %s\\n' 'ab12' \"$INSTALLER\" | sha256sum -c --status; then\n"
      "    rm -f \"$INSTALLER\"\n"
      "    echo 'The quorvel-go installer downloaded from https://downloads.example/go4/install does not match its "
      "expected SHA-256 digest; it was not run.' >&2\n"
      "    exit 1\n"
      "  fi\n"
      "  STATUS=0\n"
      "  bash \"$INSTALLER\" --version '4.2.1' --no-modify-path || STATUS=$?\n"
      "  rm -f \"$INSTALLER\"\n"
      "  [ \"$STATUS\" -eq 0 ] || exit \"$STATUS\"\n"
      "  if [ ! -x \"$BIN\" ] && [ -x \"$ALT\" ]; then\n"
      "    mkdir -p \"$(dirname \"$BIN\")\"\n"
      "    cp \"$ALT\" \"$BIN\"\n"
      "    chmod 755 \"$BIN\"\n"
      "  fi\n"
      "fi\n"
      "QUORVEL_EXPERIMENTAL_ICON_DISCOVERY=true QUORVEL_EXPERIMENTAL_FILEWATCHER=true QUORVEL_CLIENT=desktop "
      "XDG_STATE_HOME=\"$HOME/.local/state\" exec \"$BIN\" '--print-logs' '--log-level' 'WARN' 'serve' "
      "'--hostname' '127.0.0.1' '--port' '4310'";
  EXPECT_EQ(script, expected);
  EXPECT_TRUE(script.ends_with("'--port' '4310'"));
}

TEST(WslScript, InlineAssignmentsStandBeforeExec) {
  const std::string script = wsl_launch_script({"serve"}, {{"A", "x y"}, {"XDG_STATE_HOME", "/no"}}, "1.0.0", {"u", ""});
  EXPECT_TRUE(script.ends_with("XDG_STATE_HOME=\"$HOME/.local/state\" A='x y' exec \"$BIN\" 'serve'")) << script;
  // Without a configured digest nothing is downloaded or run.
  EXPECT_EQ(script.find("curl"), std::string::npos);
}

// The install branch of the script, run for real with a local installer.
class WslInstall : public ::testing::Test {
 protected:
  test::TempHome home;
  std::filesystem::path installer = home.dir.path / "install.sh";

  void SetUp() override {
    // The installer puts a program at ALT only, as some installers do; the
    // program prints its arguments and one variable.
    std::ofstream(installer) << "set -e\n"
                                "mkdir -p \"$HOME/.local/bin\"\n"
                                "printf '#!/bin/sh\\necho \"ran $* client=$QUORVEL_CLIENT\"\\n' > "
                                "\"$HOME/.local/bin/quorvel-go\"\n"
                                "chmod 755 \"$HOME/.local/bin/quorvel-go\"\n"
                                "echo \"installer args: $*\" >&2\n";
  }
  std::string digest() const {
    auto out = platform::run_program("sha256sum", {installer.string()});
    return out->stdout_bytes.substr(0, 64);
  }
  platform::ProgramOutput run(const InstallSource& source) const {
    const auto script = wsl_launch_script({"serve", "--port", "1"}, {}, "4.2.1", source);
    return *platform::run_program("bash", {"-lc", script});
  }
};

TEST_F(WslInstall, AVerifiedInstallerRunsAndTheServerIsStarted) {
  const auto out = run({"file://" + installer.string(), digest()});
  EXPECT_EQ(out.exit_code, 0) << out.stderr_bytes;
  EXPECT_EQ(out.stdout_bytes, "ran serve --port 1 client=desktop\n");
  EXPECT_NE(out.stderr_bytes.find("installer args: --version 4.2.1 --no-modify-path"), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(home.home() / ".quorvel-go/bin/quorvel-go"));
}

TEST_F(WslInstall, AnInstallerWithAnotherDigestIsNotRun) {
  const auto out = run({"file://" + installer.string(), std::string(64, '0')});
  EXPECT_EQ(out.exit_code, 1);
  EXPECT_NE(out.stderr_bytes.find("does not match its expected SHA-256 digest; it was not run."), std::string::npos);
  EXPECT_EQ(out.stderr_bytes.find("installer args"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(home.home() / ".local/bin/quorvel-go"));
}

TEST(Port, QuorvelPortValues) {
  const std::pair<std::string, std::optional<std::uint32_t>> cases[] = {
      {"4310", 4310}, {"+4310", 4310},       {"65535", 65535},     {"1", 1},
      {" 4310", {}},  {"4310 ", {}},         {"-1", {}},           {"", {}},
      {"43a", {}},    {"4294967296", {}},    {"++1", {}},          {"+", {}},
      {"0", {}},      {"70000", {}},         {"4294967295", {}},
  };
  for (const auto& [value, port] : cases) EXPECT_EQ(parse_port_value(value), port) << "'" << value << "'";
}

TEST(Port, EnvironmentIsUsedWithoutProbingElseAFreePortIsFound) {
  ::setenv("QUORVEL_PORT", "4310", 1);
  EXPECT_EQ(*pick_server_port(), 4310u);
  for (const char* unusable : {"43a", "0", "70000"}) {
    ::setenv("QUORVEL_PORT", unusable, 1);
    auto port = pick_server_port();
    ASSERT_TRUE(port);
    EXPECT_NE(*port, 0u);
    EXPECT_LE(*port, 65535u);
    // Nobody answers on the chosen port: binding it works.
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor(io);
    asio::error_code ec;
    acceptor.open(asio::ip::tcp::v4(), ec);
    acceptor.bind({asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(*port)}, ec);
    EXPECT_FALSE(ec) << *port;
  }
  ::unsetenv("QUORVEL_PORT");
}

TEST(DatabasePath, FollowsXdgDataHomeElseTheProfileFolder) {
  test::TempHome home;
  EXPECT_EQ(*sqlite_db_path(), home.data() / "quorvel-go" / "quorvel.db");
  EXPECT_FALSE(sqlite_db_exists());
  std::filesystem::create_directories(home.data() / "quorvel-go");
  std::ofstream(home.data() / "quorvel-go" / "quorvel.db") << "";
  EXPECT_TRUE(sqlite_db_exists());
  ::setenv("XDG_DATA_HOME", "", 1);
  EXPECT_EQ(*sqlite_db_path(), home.home() / ".local" / "share" / "quorvel-go" / "quorvel.db");
  ::setenv("XDG_DATA_HOME", "relative/dir", 1);  // taken as it is
  EXPECT_EQ(*sqlite_db_path(), std::filesystem::path("relative/dir/quorvel-go/quorvel.db"));
}

TEST(Environment, ServerEnvironmentListInOrder) {
  const EnvPairs envs = cli_environment("/data/com.quorvel.go", {{"QUORVEL_SERVER_USERNAME", "quorvel"},
                                                                  {"QUORVEL_SERVER_PASSWORD", "pw"}});
  EXPECT_EQ(envs, (EnvPairs{{"QUORVEL_EXPERIMENTAL_ICON_DISCOVERY", "true"},
                            {"QUORVEL_EXPERIMENTAL_FILEWATCHER", "true"},
                            {"QUORVEL_CLIENT", "desktop"},
                            {"XDG_STATE_HOME", "/data/com.quorvel.go"},
                            {"QUORVEL_SERVER_USERNAME", "quorvel"},
                            {"QUORVEL_SERVER_PASSWORD", "pw"}}));
  EXPECT_EQ(server_args("127.0.0.1", 4310),
            (std::vector<std::string>{"--print-logs", "--log-level", "WARN", "serve", "--hostname", "127.0.0.1",
                                      "--port", "4310"}));
}

// Both launches for real: the stand-in server reports what it was given.
class Launch : public ::testing::Test {
 protected:
  void SetUp() override { test::CaptureLog::get().clear(); }
  test::TempHome home;
  framework::AppHandle app = test::make_app();
  const std::string password = "0f6c3a52-6a7e-4a52-9d1e-2b1f3c4d5e6f";

  std::uint32_t port() { return *pick_server_port(); }
  // Starts the server, waits for readiness and leaves the handle in the
  // server state so that kill_sidecar can stop it.
  ReadyResult start_and_wait() {
    auto started = start_server(app, "127.0.0.1", port(), password);
    EXPECT_TRUE(started) << (started ? "" : started.error());
    if (!started) return std::unexpected("not started");
    app.manage(std::make_shared<ServerState>(std::move(started->child)));
    auto outcome = test::run_sync(started->ready.join());
    return outcome ? *outcome : std::unexpected(outcome.error());
  }
  // Every process whose command line holds `text`.
  static std::size_t command_lines_with(const std::string& text) {
    std::size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      std::ifstream in(entry.path() / "cmdline", std::ios::binary);
      std::stringstream cmdline;
      cmdline << in.rdbuf();
      if (cmdline.str().find(text) != std::string::npos) ++n;
    }
    return n;
  }
};

TEST_F(Launch, NativeLaunchStartsQuorvelCliBesideTheExecutable) {
  ASSERT_TRUE(start_and_wait());
  auto& log = test::CaptureLog::get();
  ASSERT_EQ(log.with_message("Spawning sidecar").size(), 1u);
  EXPECT_TRUE(log.with_message("WSL is enabled, spawning CLI server in WSL").empty());
  EXPECT_EQ(command_lines_with(password), 0u);
  kill_sidecar(app);
  EXPECT_TRUE(log.wait_for("Sidecar terminated"));
}

TEST(NativeProgram, AnExeFileBesideIsPreferred) {
  test::TempDir dir;
  const auto program = dir.path / "quorvel-cli";
  std::ofstream(program) << "";
  EXPECT_EQ(native_program(program), program);
  std::ofstream(dir.path / "quorvel-cli.exe") << "";
  EXPECT_EQ(native_program(program), dir.path / "quorvel-cli.exe");
  EXPECT_EQ(sidecar_cli_path(test::make_app())->filename(), "quorvel-cli");  // no extension in the path itself
}

TEST_F(Launch, WslLaunchRunsTheScriptAndPassesCredentialsInTheEnvironment) {
  ASSERT_TRUE(set_wsl_config(app, true));
  const auto bin = home.home() / ".quorvel-go" / "bin" / "quorvel-go";
  std::filesystem::create_directories(bin.parent_path());
  std::filesystem::create_symlink(test::stand_in_path(), bin);

  ASSERT_TRUE(start_and_wait());  // the password reached the server: it answered 2xx
  auto& log = test::CaptureLog::get();
  const auto events = log.events();
  std::size_t spawning = events.size(), wsl = events.size();
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (events[i].message == "Spawning sidecar") spawning = i;
    if (events[i].message == "WSL is enabled, spawning CLI server in WSL") wsl = i;
  }
  ASSERT_LT(wsl, events.size());
  EXPECT_LT(spawning, wsl);
  EXPECT_EQ(command_lines_with(password), 0u);
  kill_sidecar(app);
  EXPECT_TRUE(log.wait_for("Sidecar terminated"));
}

TEST_F(Launch, AMissingProgramIsTheSpawnError) {
  ASSERT_TRUE(set_wsl_config(app, true));
  const std::string path = std::getenv("PATH");
  ::setenv("PATH", "/nonexistent", 1);  // no bash: `wsl` cannot start
  auto spawned = spawn_sidecar(app, "127.0.0.1", 4310, password);
  ::setenv("PATH", path.c_str(), 1);
  ASSERT_FALSE(spawned);
  EXPECT_EQ(spawned.error(), "Failed to spawn quorvel: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace qv::shell
