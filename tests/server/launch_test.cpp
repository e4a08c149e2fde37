// The server launch: port choice, database path, quoting, the WSL script,
// the argument and environment lists, and both launches for real.

#include <gtest/gtest.h>

#include <asio.hpp>
#include <fstream>
#include <sstream>

#include "platform/run_program.hpp"
#include "shell/cli/database_path.hpp"
#include "shell/cli/install_source.hpp"
#include "shell/cli/launch.hpp"
#include "shell/cli/port.hpp"
#include "shell/cli/wsl_script.hpp"
#include "shell/lib/kill_sidecar.hpp"
#include "shell/lib/server_state.hpp"
#include "shell/server.hpp"
#include "support/tcp_listener.hpp"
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

const std::vector<std::string> kCredentialNames = {"QUORVEL_SERVER_USERNAME", "QUORVEL_SERVER_PASSWORD"};

TEST(WslScript, ServerLaunchScriptText) {
  const std::string script = wsl_launch_script(server_args("127.0.0.1", 4310), {}, kCredentialNames, "4.2.1",
                                               {"https://downloads.example/go4/install", "ab12"});
  const std::string expected =
      "set -e\n"
      "qv_QUORVEL_SERVER_USERNAME=\"${QUORVEL_SERVER_USERNAME-}\" "
      "qv_QUORVEL_SERVER_PASSWORD=\"${QUORVEL_SERVER_PASSWORD-}\"\n"
      "export -n qv_QUORVEL_SERVER_USERNAME qv_QUORVEL_SERVER_PASSWORD\n"
      "unset QUORVEL_SERVER_USERNAME QUORVEL_SERVER_PASSWORD\n"
      "BIN=\"$HOME/.quorvel-go/bin/quorvel-go\"\n"
      "ALT=\"$HOME/.local/bin/quorvel-go\"\n"
      "if [ ! -x \"$BIN\" ]; then\n"
      "  INSTALLER=\"$(mktemp)\"\n"
      "  if ! curl --proto =https --proto-redir =https -fsSL -o \"$INSTALLER\" "
      "'https://downloads.example/go4/install'; then\n"
      "    rm -f \"$INSTALLER\"\n"
      "    echo 'The quorvel-go installer could not be downloaded from https://downloads.example/go4/install; "
      "nothing was run.' >&2\n"
      "    exit 1\n"
      "  fi\n"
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
      "XDG_STATE_HOME=\"$HOME/.local/state\" QUORVEL_SERVER_USERNAME=\"$qv_QUORVEL_SERVER_USERNAME\" "
      "QUORVEL_SERVER_PASSWORD=\"$qv_QUORVEL_SERVER_PASSWORD\" exec \"$BIN\" '--print-logs' '--log-level' 'WARN' "
      "'serve' '--hostname' '127.0.0.1' '--port' '4310'";
  EXPECT_EQ(script, expected);
  EXPECT_TRUE(script.ends_with("'--port' '4310'"));
}

TEST(WslScript, InlineAssignmentsStandBeforeExec) {
  const std::string script =
      wsl_launch_script({"serve"}, {{"A", "x y"}, {"XDG_STATE_HOME", "/no"}}, {}, "1.0.0", {"https://u", ""});
  EXPECT_TRUE(script.ends_with("XDG_STATE_HOME=\"$HOME/.local/state\" A='x y' exec \"$BIN\" 'serve'")) << script;
  // Without a configured digest the download is still made, over HTTPS, and
  // not checked against a digest.
  EXPECT_NE(script.find("curl --proto =https --proto-redir =https"), std::string::npos);
  EXPECT_EQ(script.find("sha256sum"), std::string::npos);
}

// The WSL script under real bash with stand-ins on PATH: `curl` (hands over
// a local installer), `sha256sum` (the real one behind it), the installer
// and the installed server. Each records its environment, so the test sees
// who got the credentials.
class WslInstall : public ::testing::Test {
 protected:
  test::TempHome home;
  std::filesystem::path stand_ins = home.dir.path / "stand-ins";
  std::filesystem::path records = home.dir.path / "records";
  std::filesystem::path installer = home.dir.path / "install.sh";
  const std::string password = "0f6c3a52-secret-password";

  void SetUp() override { write_stand_ins("echo \"ran $* client=$QUORVEL_CLIENT\""); }

  // `server_body` is what the installed server does after recording its
  // environment.
  void write_stand_ins(const std::string& server_body) {
    std::filesystem::create_directories(stand_ins);
    std::filesystem::create_directories(records);
    const std::string rec = records.string();
    write_program(stand_ins / "curl",
                  "env > '" + rec + "/curl.env'\n"
                  "printf '%s\\n' \"$@\" > '" + rec + "/curl.args'\n"
                  "out=\n"
                  "while [ $# -gt 0 ]; do if [ \"$1\" = -o ]; then out=\"$2\"; shift; fi; shift; done\n"
                  "cp '" + installer.string() + "' \"$out\"\n");
    write_program(stand_ins / "sha256sum",
                  "env > '" + rec + "/sha256sum.env'\n"
                  "exec " + real_program("sha256sum") + " \"$@\"\n");
    // The installer puts the server at ALT only, as some installers do.
    std::ofstream(installer) << "set -e\n"
                                "env > '" + rec + "/installer.env'\n"
                                "mkdir -p \"$HOME/.local/bin\"\n"
                                "cat > \"$HOME/.local/bin/quorvel-go\" <<'SERVER'\n"
                                "#!/bin/sh\n"
                                "env > '" + rec + "/server.env'\n" +
                                    server_body +
                                    "\n"
                                    "SERVER\n"
                                    "chmod 755 \"$HOME/.local/bin/quorvel-go\"\n"
                                    "echo \"installer args: $*\" >&2\n";
    // A login shell takes PATH from the profiles; the user's own comes last.
    std::ofstream(home.home() / ".bash_profile") << "PATH='" << stand_ins.string() << "':\"$PATH\"\n";
  }
  static void write_program(const std::filesystem::path& path, const std::string& body) {
    std::ofstream(path) << "#!/bin/sh\n" << body;
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  }
  static std::string real_program(const std::string& name) {
    for (const char* dir : {"/usr/bin/", "/bin/"})
      if (std::filesystem::exists(std::string(dir) + name)) return std::string(dir) + name;
    return name;
  }
  std::string digest() const {
    auto out = platform::run_program(real_program("sha256sum"), {installer.string()});
    return out->stdout_bytes.substr(0, 64);
  }
  platform::ProgramOutput run(const InstallSource& source) const {
    const auto script = wsl_launch_script({"serve", "--port", "1"}, {}, kCredentialNames, "4.2.1", source);
    platform::ProgramOptions options;
    options.extra_env = {{"QUORVEL_SERVER_USERNAME", "quorvel"}, {"QUORVEL_SERVER_PASSWORD", password}};
    return *platform::run_program("bash", {"-lc", script}, options);
  }
  // The recorded environment of one stand-in; empty when it never ran.
  std::string recorded(const std::string& who) const {
    std::ifstream in(records / (who + ".env"));
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  static bool has_line(const std::string& env, const std::string& line) {
    return ("\n" + env).find("\n" + line + "\n") != std::string::npos;
  }
  // Nothing but the server may see the password, under any name.
  void expect_only_the_server_saw_the_password() const {
    for (const char* who : {"curl", "sha256sum", "installer"}) {
      EXPECT_EQ(recorded(who).find(password), std::string::npos) << who << " saw the password";
      EXPECT_EQ(("\n" + recorded(who)).find("\nQUORVEL_SERVER_"), std::string::npos) << who;
    }
    const std::string server = recorded("server");
    EXPECT_TRUE(has_line(server, "QUORVEL_SERVER_PASSWORD=" + password)) << server;
    EXPECT_TRUE(has_line(server, "QUORVEL_SERVER_USERNAME=quorvel")) << server;
  }
};

TEST_F(WslInstall, WithoutADigestTheHttpsDownloadIsRunAndOnlyTheServerSeesTheCredentials) {
  const auto out = run({"https://downloads.example/go4/install", ""});
  EXPECT_EQ(out.exit_code, 0) << out.stderr_bytes;
  EXPECT_EQ(out.stdout_bytes, "ran serve --port 1 client=desktop\n");
  EXPECT_NE(out.stderr_bytes.find("installer args: --version 4.2.1 --no-modify-path"), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(home.home() / ".quorvel-go/bin/quorvel-go"));
  std::ifstream args_file(records / "curl.args");
  std::stringstream args;
  args << args_file.rdbuf();
  EXPECT_TRUE(args.str().starts_with("--proto\n=https\n--proto-redir\n=https\n")) << args.str();
  EXPECT_TRUE(recorded("sha256sum").empty());
  expect_only_the_server_saw_the_password();
}

TEST_F(WslInstall, AVerifiedInstallerRunsAndOnlyTheServerSeesTheCredentials) {
  const auto out = run({"https://downloads.example/go4/install", digest()});
  EXPECT_EQ(out.exit_code, 0) << out.stderr_bytes;
  EXPECT_EQ(out.stdout_bytes, "ran serve --port 1 client=desktop\n");
  EXPECT_FALSE(recorded("sha256sum").empty());
  expect_only_the_server_saw_the_password();
}

TEST_F(WslInstall, AnInstallerWithAnotherDigestIsNotRun) {
  const auto out = run({"https://downloads.example/go4/install", std::string(64, '0')});
  EXPECT_EQ(out.exit_code, 1);
  EXPECT_NE(out.stderr_bytes.find("does not match its expected SHA-256 digest; it was not run."), std::string::npos);
  EXPECT_EQ(out.stderr_bytes.find("installer args"), std::string::npos);
  EXPECT_TRUE(recorded("installer").empty());
  EXPECT_FALSE(std::filesystem::exists(home.home() / ".local/bin/quorvel-go"));
}

TEST_F(WslInstall, AFailedDownloadRunsNothing) {
  // curl that writes half an installer and then fails, as on a broken
  // connection.
  write_program(stand_ins / "curl",
                "out=\n"
                "while [ $# -gt 0 ]; do if [ \"$1\" = -o ]; then out=\"$2\"; shift; fi; shift; done\n"
                "head -c 20 '" + installer.string() + "' > \"$out\"\n"
                "exit 18\n");
  const auto out = run({"https://downloads.example/go4/install", ""});
  EXPECT_EQ(out.exit_code, 1);
  EXPECT_NE(out.stderr_bytes.find("could not be downloaded from https://downloads.example/go4/install; nothing was run."),
            std::string::npos)
      << out.stderr_bytes;
  EXPECT_TRUE(recorded("installer").empty());
  EXPECT_TRUE(out.stdout_bytes.empty());
}

TEST_F(WslInstall, TheRealCurlRefusesAnythingButHttps) {
  std::filesystem::remove(stand_ins / "curl");
  for (const std::string& url : {"file://" + installer.string(), std::string("http://127.0.0.1:9/go4/install")}) {
    SCOPED_TRACE(url);
    const auto out = run({url, ""});
    EXPECT_EQ(out.exit_code, 1);
    EXPECT_NE(out.stderr_bytes.find("nothing was run."), std::string::npos) << out.stderr_bytes;
    EXPECT_TRUE(recorded("installer").empty());
  }
}

// The whole WSL launch: `wsl` runs the script with the credentials in its
// environment and their names added to WSLENV; the server is installed and
// started, and it alone gets the credentials.
TEST_F(WslInstall, TheLaunchKeepsWslenvAndHandsTheCredentialsToTheServerAlone) {
  if (!default_install_source().sha256.empty()) GTEST_SKIP() << "this build pins a digest for the real installer";
  write_stand_ins("exec '" + test::stand_in_path().string() + "' \"$@\"");
  test::CaptureLog::get().clear();
  ::setenv("WSLENV", "EXISTING/p", 1);
  auto app = test::make_app();
  ASSERT_TRUE(set_wsl_config(app, true));
  auto started = start_server(app, "127.0.0.1", *pick_server_port(), password);
  ASSERT_TRUE(started) << started.error();
  app.manage(std::make_shared<ServerState>(started->child));
  const auto ready = test::run_sync(started->ready.join());
  ASSERT_TRUE(ready.has_value() && ready->has_value());  // the server got the password: it answered 2xx
  expect_only_the_server_saw_the_password();
  EXPECT_TRUE(has_line(recorded("server"), "WSLENV=EXISTING/p:QUORVEL_SERVER_USERNAME:QUORVEL_SERVER_PASSWORD"))
      << recorded("server");
  kill_sidecar(app);
  EXPECT_TRUE(test::CaptureLog::get().wait_for("Sidecar terminated"));
}

// A port that nobody holds now.
std::uint32_t free_port() {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address_v4("127.0.0.1"), 0});
  return acceptor.local_endpoint().port();
}

TEST(Port, EnvironmentIsUsedWithoutProbingElseAFreePortIsFound) {
  const auto named = free_port();
  ::setenv("QUORVEL_PORT", std::to_string(named).c_str(), 1);
  EXPECT_EQ(*pick_server_port(), named);
  ::setenv("QUORVEL_PORT", ("+" + std::to_string(named)).c_str(), 1);
  EXPECT_EQ(*pick_server_port(), named);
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

TEST(Port, ANamedPortThatAnotherProgramHoldsIsPassedOverWithAWarning) {
  test::TempHome home;
  test::CaptureLog::get().clear();
  // Another program that answers every request with 200.
  test::TcpListener foreign("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
  ::setenv("QUORVEL_PORT", std::to_string(foreign.port()).c_str(), 1);
  const auto port = pick_server_port();
  ASSERT_TRUE(port);
  EXPECT_NE(*port, foreign.port());
  const auto warnings =
      test::CaptureLog::get().with_message("QUORVEL_PORT names a port that cannot be listened on; choosing a free port instead");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].level, log::Level::Warn);
  EXPECT_EQ(warnings[0].field("port"), std::to_string(foreign.port()));
  // It is a port number all right: no other warning about it.
  std::size_t warns = 0;
  for (const auto& e : test::CaptureLog::get().events()) warns += e.level == log::Level::Warn ? 1 : 0;
  EXPECT_EQ(warns, 1u);

  // The real server on the chosen port: the readiness wait reaches it, and
  // the foreign program never sees a request, let alone the credentials.
  std::filesystem::create_directories(home.data() / "quorvel-go");
  std::ofstream(home.data() / "quorvel-go" / "quorvel.db") << "";
  auto app = test::make_app();
  auto started = start_server(app, "127.0.0.1", *port, "the-password");
  ASSERT_TRUE(started) << started.error();
  app.manage(std::make_shared<ServerState>(started->child));
  const auto ready = test::run_sync(started->ready.join());
  EXPECT_TRUE(ready.has_value() && ready->has_value());
  kill_sidecar(app);
  EXPECT_TRUE(test::CaptureLog::get().wait_for("Sidecar terminated"));
  for (const auto& connection : foreign.connections())
    EXPECT_EQ(connection.received.find("Authorization"), std::string::npos) << connection.received;
  EXPECT_EQ(foreign.connections().size(), 0u);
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
