// The process layer: exit status, kill, and that nothing the child started
// outlives a kill, a dropped handle or the end of the process that owns it.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/child_process.hpp"
#include "platform/opener.hpp"
#include "platform/run_program.hpp"
#include "platform/spawn_detached.hpp"
#include "test_support.hpp"
#include "../support/param_names.hpp"

namespace qv::platform {
namespace {

using namespace std::chrono_literals;

ChildExitStatus wait_exit(ChildProcess& child) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    auto status = child.try_wait();
    EXPECT_TRUE(status.has_value());
    if (status && *status) return **status;
    std::this_thread::sleep_for(10ms);
  }
  ADD_FAILURE() << "child did not end";
  return {};
}

std::string read_all(int fd) {
  std::string out;
  char buf[256];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return out;
}

// Whether process `pid` has become `sleep` (its command line starts so).
bool runs_sleep(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  std::string argv0;
  std::getline(in, argv0, '\0');
  return argv0 == "sleep";
}

// Waits until exactly `count` processes carry the marker, two of them the
// stand-in server's `sleep` descendants. Counting any earlier could catch a
// descendant between its fork and its exec, or the short-lived middle
// process of the detaching double fork, which then goes.
void expect_tree_settles(const std::string& marker, std::size_t count) {
  std::vector<int> found;
  const bool settled = test::eventually(
      [&] {
        found = test::processes_with_env(marker);
        return found.size() == count && std::count_if(found.begin(), found.end(), runs_sleep) == 2;
      },
      30s);
  EXPECT_TRUE(settled) << found.size() << " processes carry the marker";
}

// Starts the stand-in server with two descendants (one detached through
// setsid) and waits until the tree has settled: the unit's init (which hands
// the environment on), the server and two `sleep` processes carry the
// marker, and nothing else does.
std::unique_ptr<ChildProcess> server_with_descendants(const std::string& marker, const test::TempHome&) {
  test::set_env(marker);
  auto child = ChildProcess::spawn({test::stand_in_path().string(),
                                    {"serve", "--hostname", "127.0.0.1", "--port", "0"},
                                    {{"STANDIN_SPAWN_DESCENDANTS", "2"}, {"STANDIN_MIGRATION_STEP_MS", "0"}}});
  EXPECT_TRUE(child.has_value());
  if (!child) return nullptr;
  expect_tree_settles(marker, 4);
  return std::move(*child);
}

// Every way this process starts a program, each running `listing` (a shell
// command that prints the program's open descriptors) and answering its
// output.
struct SpawnPath {
  const char* name;
  std::string (*run)(const std::string& listing, const std::filesystem::path& folder);
};

// The detached paths are not waited for: the listing goes to a file that
// appears whole, under its final name, once it is written.
std::string listing_from_file(const std::filesystem::path& folder) {
  const auto done = folder / "listing";
  if (!test::eventually([&] { return std::filesystem::exists(done); }, 10s)) return "no listing written";
  std::ifstream in(done);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::string detached_script(const std::string& listing, const std::filesystem::path& folder) {
  return listing + " > " + (folder / "partial").string() + " && mv " + (folder / "partial").string() + " " +
         (folder / "listing").string();
}

const SpawnPath kSpawnPaths[] = {
    {"ChildProcess",
     [](const std::string& listing, const std::filesystem::path&) {
       auto child = ChildProcess::spawn({"sh", {"-c", listing}, {}});
       if (!child) return child.error();
       auto text = read_all((*child)->take_stdout());
       wait_exit(**child);
       return text;
     }},
    {"RunProgram",
     [](const std::string& listing, const std::filesystem::path&) {
       auto run = run_program("sh", {"-c", listing});
       return run ? run->stdout_bytes : run.error();
     }},
    {"SpawnDetached",
     [](const std::string& listing, const std::filesystem::path& folder) {
       if (auto started = spawn_detached("sh", {"-c", detached_script(listing, folder)}); !started)
         return started.error();
       return listing_from_file(folder);
     }},
    {"OpenWithProgram",
     [](const std::string& listing, const std::filesystem::path& folder) {
       const auto script = folder / "list.sh";
       std::ofstream(script) << detached_script(listing, folder) << "\n";
       if (auto opened = open_with_program(script.string(), "sh"); !opened) return opened.error();
       return listing_from_file(folder);
     }},
};

class StartedPrograms : public ::testing::TestWithParam<SpawnPath> {};

// A started program inherits the three standard streams and nothing else of
// ours: not a file this process holds open without close-on-exec, as
// libraries do (/dev/urandom, /proc/meminfo).
TEST_P(StartedPrograms, InheritNoDescriptorButTheStandardThree) {
  test::TempDir folder;
  const auto marker = folder.path / "held-open-by-the-shell";
  std::ofstream(marker) << "x";
  const int held = ::open(marker.c_str(), O_RDONLY);  // inheritable on purpose
  ASSERT_GE(held, 3);
  // `ls` lists its own descriptors: "... <number> -> <target>" lines, among
  // them the folder it reads.
  const std::string text = GetParam().run("ls -l /proc/self/fd/", folder.path);
  ::close(held);
  EXPECT_EQ(text.find("held-open-by-the-shell"), std::string::npos) << text;
  std::istringstream lines(text);
  int listed = 0;
  for (std::string line; std::getline(lines, line);) {
    const auto arrow = line.find(" -> ");
    if (arrow == std::string::npos) continue;
    ++listed;
    const int fd = std::stoi(line.substr(line.rfind(' ', arrow - 1) + 1));
    if (line.ends_with("/fd")) continue;  // the listing's own folder
    EXPECT_LE(fd, 2) << text;
  }
  EXPECT_GE(listed, 3) << text;
}

QV_PRINT_CASES_BY_NAME(SpawnPath)
INSTANTIATE_TEST_SUITE_P(Paths, StartedPrograms, ::testing::ValuesIn(kSpawnPaths),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ChildProcess, ReportsExitCodeAndOutput) {
  auto child = ChildProcess::spawn({"sh", {"-c", "echo out; echo err >&2; exit 3"}, {{"QV_GREETING", "hi"}}});
  ASSERT_TRUE(child) << child.error();
  EXPECT_EQ(read_all((*child)->take_stdout()), "out\n");
  EXPECT_EQ(read_all((*child)->take_stderr()), "err\n");
  const auto status = wait_exit(**child);
  EXPECT_EQ(status.code, 3);
  EXPECT_EQ(status.signal, std::nullopt);
}

// The unit's first process is the small init program, not a copy of the
// process that spawned it: a copy would keep all of its memory (and every
// secret in it) for as long as the server runs.
TEST(ChildProcess, TheUnitsInitIsItsOwnSmallProgram) {
  auto child = ChildProcess::spawn({"sleep", {"30"}, {}});
  ASSERT_TRUE(child) << child.error();
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/" + std::to_string((*child)->unit_pid()) + "/exe", ec);
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_EQ(exe.filename(), "quorvel-unit-init");
  ASSERT_TRUE((*child)->kill());
  EXPECT_EQ(wait_exit(**child).signal, SIGKILL);
}

TEST(ChildProcess, EnvironmentPairsAreSetAndStandardInputIsEmpty) {
  auto child = ChildProcess::spawn({"sh", {"-c", "printf %s \"$QV_GREETING\"; cat"}, {{"QV_GREETING", "hi there"}}});
  ASSERT_TRUE(child) << child.error();
  EXPECT_EQ(read_all((*child)->take_stdout()), "hi there");
  EXPECT_EQ(wait_exit(**child).code, 0);
}

TEST(ChildProcess, SigpipeIsNotInheritedAsIgnored) {
  // The shell ignores SIGPIPE; its children must not.
  ::signal(SIGPIPE, SIG_IGN);
  auto child = ChildProcess::spawn({"sh", {"-c", "grep SigIgn /proc/self/status"}, {}});
  ASSERT_TRUE(child) << child.error();
  EXPECT_EQ(read_all((*child)->take_stdout()), "SigIgn:\t0000000000000000\n");
}

TEST(ChildProcess, MissingProgramIsAnOsError) {
  auto child = ChildProcess::spawn({"/nonexistent/quorvel-cli", {}, {}});
  ASSERT_FALSE(child);
  EXPECT_EQ(child.error(), "No such file or directory (os error 2)");
  EXPECT_FALSE(ChildProcess::spawn({"no-such-program-anywhere", {}, {}}));
  // A file that exists but cannot be executed fails the spawn itself.
  test::TempDir dir;
  std::ofstream(dir.path / "not-a-program") << "\x7f""ELF garbage";
  std::filesystem::permissions(dir.path / "not-a-program", std::filesystem::perms::owner_all);
  auto bad = ChildProcess::spawn({(dir.path / "not-a-program").string(), {}, {}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "Exec format error (os error 8)");
}

TEST(ChildProcess, KillEndsTheWholeTreeAndReportsTheSignal) {
  test::TempHome home;
  const std::string marker = test::unique_marker();
  auto child = server_with_descendants(marker, home);
  ASSERT_TRUE(child);
  ASSERT_TRUE(child->kill());
  const auto status = wait_exit(*child);
  EXPECT_EQ(status.code, std::nullopt);
  EXPECT_EQ(status.signal, SIGKILL);
  if (child->containment() == Containment::PidNamespace) {
    EXPECT_TRUE(test::wait_no_processes_with_env(marker)) << "survivors: " << test::processes_with_env(marker).size();
  } else {
    // Without a PID namespace the detached descendant is out of reach.
    EXPECT_TRUE(test::wait_at_most_processes_with_env(marker, 1));
  }
}

TEST(ChildProcess, DroppingTheHandleEndsTheTree) {
  test::TempHome home;
  const std::string marker = test::unique_marker();
  auto child = server_with_descendants(marker, home);
  ASSERT_TRUE(child);
  const bool full = child->containment() == Containment::PidNamespace;
  child.reset();
  if (full) {
    EXPECT_TRUE(test::wait_no_processes_with_env(marker));
  }
}

TEST(ChildProcess, TheTreeEndsWithItsOwner) {
  if (available_containment() != Containment::PidNamespace)
    GTEST_SKIP() << "only a PID namespace contains descendants that leave the process group";
  for (const std::string mode : {"exit", "quick_exit", "sigkill"}) {
    SCOPED_TRACE(mode);
    test::TempHome home;
    const std::string marker = test::unique_marker();
    test::set_env(marker);
    ::setenv("STANDIN_SPAWN_DESCENDANTS", "2", 1);
    ::setenv("STANDIN_MIGRATION_STEP_MS", "0", 1);
    // Started plainly, outside the process layer, so that only the holder's
    // own containment is at work.
    int out[2];
    int in[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
      ::dup2(out[1], 1);
      ::dup2(in[0], 0);
      ::execl(QV_UNIT_HOLDER_PATH, QV_UNIT_HOLDER_PATH, mode.c_str(), test::stand_in_path().c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    ::close(in[0]);
    char buf[6] = {};
    ASSERT_EQ(::read(out[0], buf, 6), 6);
    ::close(out[0]);
    ASSERT_EQ(std::string(buf, 6), "ready\n");
    // The holder, its unit's init, the server and its two descendants. The
    // server reports that it listens once it has started them; the detached
    // one may still be on its way through the double fork.
    expect_tree_settles(marker, 5);
    ::close(in[1]);  // the holder goes on to end
    if (mode == "sigkill") ::kill(holder, SIGKILL);
    int status = 0;
    ::waitpid(holder, &status, 0);
    EXPECT_TRUE(test::wait_no_processes_with_env(marker)) << "survivors: " << test::processes_with_env(marker).size();
  }
}

}  // namespace
}  // namespace qv::platform
