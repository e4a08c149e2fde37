// Relaunch from the page of the real executable: the first instance ends
// through its exit path (its server is stopped), and a new instance with the
// same arguments runs, with a server of its own. The page is reached
// through WebKit's remote inspector.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/run_program.hpp"
#include "support/app_run.hpp"

namespace qv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::uint16_t free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// The value of `expression` in the page at `url`, or the failure text.
std::expected<nlohmann::json, std::string> in_page(std::uint16_t port, const std::string& url,
                                                   const std::string& expression) {
  auto out = platform::run_program(
      "node", {"--experimental-websocket", INSPECTOR_EVAL, "127.0.0.1:" + std::to_string(port), url, expression});
  if (!out) return std::unexpected(out.error());
  if (!out->success()) return std::unexpected(out->stderr_bytes);
  return nlohmann::json::parse(out->stdout_bytes, nullptr, false);
}

// Live processes of `exe` whose HOME is `home`, with their arguments; not
// their own children of the same program.
std::map<pid_t, std::vector<std::string>> processes_of(const fs::path& exe, const fs::path& home) {
  std::map<pid_t, std::vector<std::string>> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code link_ec;
    if (fs::read_symlink(entry.path() / "exe", link_ec) != exe) continue;
    const std::string environ = test::read_file(entry.path() / "environ");
    if (environ.find(std::string("HOME=") + home.string() + '\0') == std::string::npos) continue;
    const std::string status = test::read_file(entry.path() / "status");
    if (status.find("State:\tZ") != std::string::npos) continue;
    // Helpers that a process forks off itself are part of that process.
    const auto ppid_at = status.find("PPid:\t");
    if (ppid_at != std::string::npos &&
        fs::read_symlink("/proc/" + std::to_string(std::stoi(status.substr(ppid_at + 6))) + "/exe", link_ec) == exe)
      continue;
    std::vector<std::string> args;
    std::istringstream cmdline(test::read_file(entry.path() / "cmdline"));
    for (std::string arg; std::getline(cmdline, arg, '\0');) args.push_back(arg);
    if (!args.empty()) args.erase(args.begin());
    found.emplace(std::stoi(name), std::move(args));
  }
  return found;
}

TEST(Restart, RelaunchEndsThroughTheExitPathAndStartsTheSameProgramAgain) {
  const std::uint16_t port = free_port();
  const std::string link = "quorvel-go://restart-check";
  test::AppRun run(QUORVEL_EXE_PATH, {{"WEBKIT_INSPECTOR_HTTP_SERVER", "127.0.0.1:" + std::to_string(port)}, {"NO_COLOR", "1"}},
                   {link});
  fs::create_directories(run.data_home() / "quorvel-go");
  std::ofstream(run.data_home() / "quorvel-go" / "quorvel.db") << "db";
  const fs::path exe = fs::canonical(QUORVEL_EXE_PATH);
  const fs::path server = exe.parent_path() / "quorvel-cli";
  run.start();
  ASSERT_TRUE(run.wait_for_log("Loading done")) << run.log_text();
  const pid_t first = run.process().pid();
  const std::string page = "quorvel-app://localhost/";
  ASSERT_TRUE(test::eventually([&] { return in_page(port, page, "1").has_value(); }, 30s));
  const auto first_servers = processes_of(server, run.home());
  ASSERT_EQ(first_servers.size(), 1u);

  auto asked = in_page(port, page, "setTimeout(() => window.__QUORVEL_BRIDGE__.process.relaunch(), 50), 'asked'");
  ASSERT_TRUE(asked) << asked.error();
  const auto status = run.process().wait_for_exit(30s);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 0);
  const std::string log = run.log_text();
  EXPECT_NE(log.find("Received Exit"), std::string::npos);
  EXPECT_NE(log.find("Killed server"), std::string::npos);
  EXPECT_TRUE(test::eventually(
      [&] { return !processes_of(server, run.home()).contains(first_servers.begin()->first); }, 30s))
      << "the first instance's server is gone";

  // The new instance: the same program with the same arguments, a server of
  // its own and a page that got the same deep link.
  std::map<pid_t, std::vector<std::string>> instances;
  ASSERT_TRUE(test::eventually([&] { return (instances = processes_of(exe, run.home())).size() == 1; }, 30s))
      << run.process().stderr_text();
  const pid_t second = instances.begin()->first;
  struct Ender {
    pid_t pid;
    ~Ender() { ::kill(pid, SIGTERM); }
  } ender{second};
  EXPECT_NE(second, first);
  EXPECT_EQ(instances.begin()->second, std::vector<std::string>{link});
  std::expected<nlohmann::json, std::string> current = std::unexpected("not asked");
  EXPECT_TRUE(test::eventually(
      [&] { return (current = in_page(port, page, "window.__QUORVEL_BRIDGE__.deepLink.getCurrent()")).has_value(); },
      30s))
      << current.error();
  if (current) {
    EXPECT_EQ(*current, nlohmann::json::array({link}));
  }
  std::map<pid_t, std::vector<std::string>> servers;
  EXPECT_TRUE(test::eventually([&] { return (servers = processes_of(server, run.home())).size() == 1; }, 30s));
  EXPECT_FALSE(servers.contains(first_servers.begin()->first));

  // The new instance holds the single-instance channel: a further start
  // hands its link over and ends.
  test::TestProcess third(QUORVEL_EXE_PATH, {"quorvel-go://third"},
                          {{"HOME", run.home().string()},
                           {"XDG_DATA_HOME", run.data_home().string()},
                           {"XDG_CONFIG_HOME", (run.home() / "config").string()}},
                          run.data_home());
  const auto third_status = third.wait_for_exit(30s);
  ASSERT_TRUE(third_status);
  EXPECT_EQ(third_status->code, 0);
  EXPECT_TRUE(test::eventually(
      [&] {
        current = in_page(port, page, "window.__QUORVEL_BRIDGE__.deepLink.getCurrent()");
        return current && *current == nlohmann::json::array({"quorvel-go://third"});
      },
      30s));

  // Ending the new instance takes its server along.
  ::kill(second, SIGTERM);
  EXPECT_TRUE(test::eventually([&] { return processes_of(exe, run.home()).empty(); }, 30s));
  EXPECT_TRUE(test::eventually([&] { return processes_of(server, run.home()).empty(); }, 30s));
}

}  // namespace
}  // namespace qv
