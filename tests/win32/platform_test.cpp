// The Windows platform layer under Wine: real child processes in real job
// objects, the real registry (keys written with the system's `reg`), real
// named pipes, files and sockets. Stand-ins for `where`, `wsl` and
// PowerShell lie in a folder that the platform layer takes for the system
// folder (test_folders.hpp).

#include <winsock2.h>
#include <windows.h>
#include <io.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <regex>
#include <string>
#include <thread>
#include <tuple>
#include <cwchar>
#include <algorithm>
#include <vector>

#include "child_output.hpp"
#include "loopback.hpp"
#include "test_folders.hpp"
#include "platform/atomic_file.hpp"
#include "platform/child_process.hpp"
#include "platform/console.hpp"
#include "platform/environment.hpp"
#include "platform/http_get.hpp"
#include "platform/instance_channel.hpp"
#include "platform/known_folders.hpp"
#include "platform/opener.hpp"
#include "platform/registry.hpp"
#include "platform/regular_file.hpp"
#include "platform/run_program.hpp"
#include "platform/os_facts.hpp"
#include "platform/where.hpp"
#include "platform/win32/win32_support.hpp"
#include "platform/wsl.hpp"
#include "shell/cli/port.hpp"
#include "shell/os/windows.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qv::platform::win32::Handle;
using qv::platform::win32::narrow;
using qv::platform::win32::widen;

constexpr DWORD kBound = 30'000;  // ms: generous, for a loaded CI machine

using qv::test::helper;
using qv::test::own_folder;
using qv::test::TempDir;

void set_env(const wchar_t* name, const std::wstring& value) { ::SetEnvironmentVariableW(name, value.c_str()); }
void unset_env(const wchar_t* name) { ::SetEnvironmentVariableW(name, nullptr); }

std::string read_line(int fd) {
  std::string line;
  char c = 0;
  while (::_read(fd, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

std::vector<DWORD> numbers(const std::string& line) {
  std::istringstream in(line);
  std::vector<DWORD> out;
  DWORD n = 0;
  while (in >> n) out.push_back(n);
  return out;
}

Handle open_process(DWORD pid) {
  return Handle(::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE, FALSE, pid));
}

bool ends_within_bound(const Handle& process) { return ::WaitForSingleObject(process.get(), kBound) == WAIT_OBJECT_0; }

// Waits until the file exists (a stand-in writes it in one rename).
std::optional<std::string> wait_for_file(const fs::path& path) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBound);
  while (std::chrono::steady_clock::now() < deadline) {
    if (auto content = qv::platform::read_regular_file(path)) return *content;
    std::this_thread::sleep_for(20ms);
  }
  return std::nullopt;
}

// ---------------------------------------------------------------- job object

struct Tree {
  std::unique_ptr<qv::platform::ChildProcess> child;
  Handle server;
  Handle grandchild;
};

Tree spawn_tree() {
  Tree tree;
  auto child = qv::platform::ChildProcess::spawn({.program = helper(), .args = {"tree"}, .env = {}});
  EXPECT_TRUE(child.has_value()) << child.error();
  if (!child) return tree;
  tree.child = std::move(*child);
  const auto pids = numbers(qv::test::ChildOutput(tree.child->take_stdout()).line());
  EXPECT_EQ(pids.size(), 2u);
  if (pids.size() != 2) return tree;
  tree.server = open_process(pids[0]);
  tree.grandchild = open_process(pids[1]);
  EXPECT_TRUE(tree.server && tree.grandchild);
  return tree;
}

TEST(JobObject, KillRequestEndsTheServerAndEveryProcessItStarted) {
  Tree tree = spawn_tree();
  ASSERT_TRUE(tree.child && tree.server && tree.grandchild);
  EXPECT_EQ(tree.child->try_wait().value(), std::nullopt);
  ASSERT_TRUE(tree.child->kill().has_value());
  EXPECT_TRUE(ends_within_bound(tree.server));
  EXPECT_TRUE(ends_within_bound(tree.grandchild));
  const auto status = tree.child->try_wait();
  ASSERT_TRUE(status.has_value());
  ASSERT_TRUE(status->has_value());
  EXPECT_EQ((*status)->code, 1);
  EXPECT_EQ((*status)->signal, std::nullopt);
}

TEST(JobObject, DroppingTheHandleEndsTheUnit) {
  Tree tree = spawn_tree();
  ASSERT_TRUE(tree.child && tree.server && tree.grandchild);
  tree.child.reset();
  EXPECT_TRUE(ends_within_bound(tree.server));
  EXPECT_TRUE(ends_within_bound(tree.grandchild));
}

TEST(JobObject, KillingTheShellEndsTheServerAndItsChildren) {
  // The parent holds the only handle of the job; when it is killed, the
  // system closes that handle and the job ends everything in it.
  auto parent = qv::platform::win32::start_process({.program = helper(), .args = {"parent"}});
  ASSERT_TRUE(parent.has_value()) << parent.error();
  parent->stdin_write.reset();
  const int out = ::_open_osfhandle(reinterpret_cast<intptr_t>(parent->stdout_read.release()), 0);
  const auto pids = numbers(read_line(out));
  ::_close(out);
  ASSERT_EQ(pids.size(), 3u);
  Handle server = open_process(pids[1]);
  Handle grandchild = open_process(pids[2]);
  ASSERT_TRUE(server && grandchild);

  ASSERT_TRUE(::TerminateProcess(parent->process.get(), 9));
  EXPECT_TRUE(ends_within_bound(parent->process));
  EXPECT_TRUE(ends_within_bound(server));
  EXPECT_TRUE(ends_within_bound(grandchild));
}

TEST(JobObject, ReportsTheExitCodeAsASigned32BitNumberAndBothOutputs) {
  struct Case {
    const char* arg;
    int code;
  };
  for (const Case& c : {Case{"0", 0}, Case{"3", 3}, Case{"3221225477", -1073741819}}) {
    auto child = qv::platform::ChildProcess::spawn({.program = helper(), .args = {"exit", c.arg}, .env = {}});
    ASSERT_TRUE(child.has_value()) << child.error();
    qv::test::ChildOutput out((*child)->take_stdout());
    qv::test::ChildOutput err((*child)->take_stderr());
    EXPECT_EQ((*child)->take_stdout(), -1);
    EXPECT_EQ(out.line(), "out");
    EXPECT_EQ(err.line(), "err");
    EXPECT_TRUE(out.ended());  // the end of the stream: the program has ended
    std::optional<qv::platform::ChildExitStatus> status;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBound);
    while (!status && std::chrono::steady_clock::now() < deadline) {
      status = (*child)->try_wait().value();
      if (!status) std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(status.has_value()) << c.arg;
    EXPECT_EQ(status->code, c.code) << c.arg;
  }
}

TEST(JobObject, TheServersVariablesAreSetInOrderOnTopOfTheInheritedOnes) {
  set_env(L"QV_JOB_ENV", L"inherited");
  auto child = qv::platform::ChildProcess::spawn(
      {.program = helper(), .args = {"env", "QV_JOB_ENV"}, .env = {{"QV_JOB_ENV", "first"}, {"qv_job_env", "second"}}});
  unset_env(L"QV_JOB_ENV");
  ASSERT_TRUE(child.has_value()) << child.error();
  EXPECT_EQ(qv::test::ChildOutput((*child)->take_stdout()).line(), "second");
}

TEST(JobObject, AMissingProgramIsAnErrorWithTheSystemsText) {
  auto child = qv::platform::ChildProcess::spawn({.program = "qv-no-such-program", .args = {}, .env = {}});
  ASSERT_FALSE(child.has_value());
  EXPECT_NE(child.error().find("(os error 2)"), std::string::npos) << child.error();
}

// --------------------------------------------------------------- run_program

TEST(RunProgram, EveryArgumentArrivesAsOneArgumentUnchanged) {
  const std::vector<std::string> args = {
      "plain", "with blank", "", "quote\"inside", "trailing\\", "both \\\"", "\\\\server\\share\\",
      "tab\there", "gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xF0\x9F\x98\x80", "%PATH%", "a&b|c<d>e^f"};
  std::vector<std::string> full = {"args"};
  full.insert(full.end(), args.begin(), args.end());
  auto run = qv::platform::run_program(helper(), full);
  ASSERT_TRUE(run.has_value()) << run.error();
  std::string expected;
  for (const auto& a : args) expected += "[" + a + "]\n";
  EXPECT_EQ(run->stdout_bytes, expected);
  EXPECT_TRUE(run->success());
}

TEST(ProcessArguments, AreReadFromTheWideCommandLine) {
  const std::vector<std::string> args = {"quorvel://open?x=1", "with blank", "", "gr\xC3\xBC\xC3\x9F" "e", "a\\\"b"};
  std::vector<std::string> full = {"platform-args"};
  full.insert(full.end(), args.begin(), args.end());
  auto run = qv::platform::run_program(helper(), full);
  ASSERT_TRUE(run.has_value()) << run.error();
  std::string expected = "[platform-args]\n";
  for (const auto& a : args) expected += "[" + a + "]\n";
  EXPECT_EQ(run->stdout_bytes, expected);
}

TEST(RunProgram, FeedsStandardInputWhileDrainingLargeOutput) {
  std::string input(3 * 1024 * 1024, 'x');
  for (std::size_t i = 0; i < input.size(); i += 1000) input[i] = static_cast<char>('a' + i % 26);
  auto run = qv::platform::run_program(helper(), {"echo-stdin"}, {.working_dir = {}, .extra_env = {}, .stdin_text = input});
  ASSERT_TRUE(run.has_value()) << run.error();
  EXPECT_EQ(run->stdout_bytes.size(), input.size());
  EXPECT_TRUE(run->stdout_bytes == input);
}

TEST(RunProgram, ExitCodeStandardErrorFolderAndEnvironment) {
  auto failed = qv::platform::run_program(helper(), {"exit", "7"});
  ASSERT_TRUE(failed.has_value());
  EXPECT_EQ(failed->exit_code, 7);
  EXPECT_EQ(failed->stdout_bytes, "out\n");
  EXPECT_EQ(failed->stderr_bytes, "err\n");
  EXPECT_FALSE(failed->success());

  TempDir dir;
  auto cwd = qv::platform::run_program(helper(), {"cwd"}, {.working_dir = dir.path(), .extra_env = {}, .stdin_text = {}});
  ASSERT_TRUE(cwd.has_value());
  EXPECT_EQ(fs::path(widen(cwd->stdout_bytes)), dir.path());

  // Windows matches names without regard to case: the extra value replaces
  // the inherited one instead of standing beside it.
  set_env(L"QV_CASE_TEST", L"inherited");
  auto env = qv::platform::run_program(helper(), {"env", "QV_CASE_TEST"},
                                       {.working_dir = {}, .extra_env = {{"qv_case_test", "set"}}, .stdin_text = {}});
  unset_env(L"QV_CASE_TEST");
  ASSERT_TRUE(env.has_value());
  EXPECT_EQ(env->stdout_bytes, "set");
}

TEST(RunProgram, RefusesToHandACommandFileArgumentsThatCmdWouldRun) {
  TempDir dir;
  const fs::path script = dir.path() / L"echo.cmd";
  std::ofstream(script) << "@echo %1\r\n";
  fs::create_directories(dir.path() / L"a&b");
  fs::copy_file(script, dir.path() / L"a&b" / L"echo.bat");
  fs::copy_file(script, dir.path() / L"echo.bat");
  struct Case {
    fs::path program;
    std::string argument;
  };
  // Windows drops trailing dots and blanks from a name before it opens it,
  // so these still run through cmd; so does a folder name with "&".
  for (const Case& c : {Case{script, "x & echo injected"}, Case{dir.path() / L"echo.bat.", "x & echo injected"},
                        Case{dir.path() / L"echo.bat ", "x & echo injected"},
                        Case{dir.path() / L"echo.BaT. .", "x & echo injected"},
                        Case{dir.path() / L"a&b" / L"echo.bat", "harmless"}}) {
    auto run = qv::platform::run_program(narrow(c.program.native()), {c.argument});
    ASSERT_FALSE(run.has_value()) << narrow(c.program.native()) << ": " << run->stdout_bytes;
    EXPECT_NE(run.error().find("command file"), std::string::npos) << run.error();
  }
  EXPECT_FALSE(fs::exists(dir.path() / L"injected"));
  EXPECT_FALSE(fs::exists(fs::current_path() / L"injected"));
}

// --------------------------------------------------------------- environment

TEST(Environment, ReadsThroughTheWideApiWithoutRegardToCase) {
  set_env(L"QV_ENV_TEST", L"Gr\u00fc\u00dfe \u20ac");
  EXPECT_EQ(qv::platform::env_var("qv_env_test"), "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC");
  set_env(L"QV_ENV_TEST", L"");
  EXPECT_EQ(qv::platform::env_var("QV_ENV_TEST"), "");
  // An unpaired surrogate stays recognisable rather than becoming U+FFFD.
  set_env(L"QV_ENV_TEST", std::wstring(L"a") + wchar_t(0xD800) + L"b");
  EXPECT_EQ(qv::platform::env_var("QV_ENV_TEST"), "a\xED\xA0\x80" "b");
  set_env(L"QV_ENV_TEST", std::wstring(5000, L'v'));
  EXPECT_EQ(qv::platform::env_var("QV_ENV_TEST"), std::string(5000, 'v'));
  unset_env(L"QV_ENV_TEST");
  EXPECT_EQ(qv::platform::env_var("QV_ENV_TEST"), std::nullopt);
  for (const char* bad : {"", "A=B", "=C:"}) EXPECT_EQ(qv::platform::env_var(bad), std::nullopt) << bad;
}

// ------------------------------------------------------------- known folders

TEST(KnownFolders, ComeFromTheKnownFolderApiNotFromVariables) {
  const auto home = qv::platform::home_dir();
  const auto local = qv::platform::local_data_dir();
  const auto roaming = qv::platform::roaming_config_dir();
  ASSERT_TRUE(home && local && roaming);
  for (const auto& p : {*home, *local, *roaming}) {
    EXPECT_TRUE(p.is_absolute()) << narrow(p.native());
    EXPECT_TRUE(fs::is_directory(p)) << narrow(p.native());
  }
  EXPECT_EQ(*home, fs::path(widen(*qv::platform::env_var("USERPROFILE"))));
  EXPECT_EQ(*local, fs::path(widen(*qv::platform::env_var("LOCALAPPDATA"))));
  EXPECT_EQ(*roaming, fs::path(widen(*qv::platform::env_var("APPDATA"))));
  EXPECT_NE(*local, *roaming);

  const std::wstring saved = widen(*qv::platform::env_var("USERPROFILE"));
  set_env(L"USERPROFILE", L"C:\\elsewhere");
  set_env(L"HOME", L"C:\\elsewhere");
  EXPECT_EQ(qv::platform::home_dir().value(), *home);
  set_env(L"USERPROFILE", saved);
  unset_env(L"HOME");
}

// ------------------------------------------------------- atomic replacement

std::vector<fs::path> entries(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename());
  return out;
}

TEST(AtomicFile, CreatesAndReplacesLeavingNoTemporaryFile) {
  TempDir dir;
  const fs::path target = dir.path() / L"settings \u00e9.dat";
  ASSERT_TRUE(qv::platform::write_file_atomically(target, "first").has_value());
  EXPECT_EQ(qv::platform::read_regular_file(target).value(), "first");
  const std::string big(2 * 1024 * 1024 + 3, 'b');
  ASSERT_TRUE(qv::platform::write_file_atomically(target, big).has_value());
  EXPECT_EQ(qv::platform::read_regular_file(target).value(), big);
  EXPECT_EQ(entries(dir.path()), std::vector<fs::path>{target.filename()});
}

TEST(AtomicFile, AFailedReplacementKeepsTheOldStateAndCleansUp) {
  TempDir dir;
  const fs::path folder = dir.path() / L"taken";
  fs::create_directories(folder / L"inside");
  const auto result = qv::platform::write_file_atomically(folder, "x");
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(result.error().find("(os error"), std::string::npos) << result.error();
  EXPECT_TRUE(fs::is_directory(folder / L"inside"));
  EXPECT_EQ(entries(dir.path()), std::vector<fs::path>{L"taken"});

  const auto missing = qv::platform::write_file_atomically(dir.path() / L"no" / L"file", "x");
  EXPECT_FALSE(missing.has_value());
}

TEST(AtomicFile, APrivateModeGivesAnAccessListForTheUserAndTheSystemAlone) {
  TempDir dir;
  const fs::path target = dir.path() / L"secret";
  ASSERT_TRUE(qv::platform::write_file_atomically(target, "s", {.mode = 0600}).has_value());
  DWORD size = 0;
  ::GetFileSecurityW(target.c_str(), DACL_SECURITY_INFORMATION, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  ASSERT_TRUE(::GetFileSecurityW(target.c_str(), DACL_SECURITY_INFORMATION, buffer.data(), size, &size));
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  ASSERT_TRUE(::GetSecurityDescriptorDacl(buffer.data(), &present, &dacl, &defaulted));
  ASSERT_TRUE(present && dacl != nullptr);
  ASSERT_EQ(dacl->AceCount, 2);
  std::vector<std::wstring> sids;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    ASSERT_TRUE(::GetAce(dacl, i, &ace));
    wchar_t* sid = nullptr;
    ASSERT_TRUE(::ConvertSidToStringSidW(&static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart, &sid));
    sids.emplace_back(sid);
    ::LocalFree(sid);
  }
  std::ranges::sort(sids);
  std::vector<std::wstring> expected{qv::platform::win32::current_user_sid().value(), L"S-1-5-18"};
  std::ranges::sort(expected);
  EXPECT_EQ(sids, expected);
}

// ------------------------------------------------------------- regular files

TEST(RegularFile, ReadsOnlyRegularFilesWithinTheLimit) {
  TempDir dir;
  const fs::path file = dir.path() / L"f.json";
  std::ofstream(file, std::ios::binary) << "{\"a\":1}";
  fs::create_directories(dir.path() / L"folder");
  // A named pipe nobody writes to: opening it must not wait.
  Handle pipe(::CreateNamedPipeW(L"\\\\.\\pipe\\qv-win32-regular-file-test", PIPE_ACCESS_DUPLEX,
                                 PIPE_TYPE_BYTE | PIPE_WAIT, 1, 0, 0, 0, nullptr));
  ASSERT_TRUE(pipe);

  EXPECT_EQ(qv::platform::read_regular_file(file).value(), "{\"a\":1}");
  struct Case {
    fs::path path;
    qv::platform::ReadFailure kind;
    std::size_t limit;
  };
  using enum qv::platform::ReadFailure;
  for (const Case& c : {Case{dir.path() / L"missing", Missing, 100}, Case{dir.path() / L"no" / L"x", Missing, 100},
                        Case{dir.path() / L"folder", NotRegular, 100}, Case{L"NUL", NotRegular, 100},
                        Case{L"\\\\.\\pipe\\qv-win32-regular-file-test", NotRegular, 100},
                        Case{file, TooLarge, 3}}) {
    const auto read = qv::platform::read_regular_file(c.path, c.limit);
    ASSERT_FALSE(read.has_value()) << narrow(c.path.native());
    EXPECT_EQ(read.error().kind, c.kind) << narrow(c.path.native()) << ": " << read.error().message;
  }
}

// ------------------------------------------------------------ single instance

class Mailbox {
 public:
  void put(std::string m) {
    std::lock_guard lock(mutex_);
    messages_.push_back(std::move(m));
    cv_.notify_all();
  }
  std::optional<std::string> take() {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, std::chrono::milliseconds(kBound), [&] { return !messages_.empty(); })) return std::nullopt;
    std::string m = messages_.front();
    messages_.erase(messages_.begin());
    return m;
  }
  bool empty() {
    std::lock_guard lock(mutex_);
    return messages_.empty();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> messages_;
};

TEST(InstanceChannel, TheFirstStartClaimsLaterStartsHandTheirMessageOver) {
  const qv::platform::InstanceChannelName key{"com.quorvel.test",
                                              "qv-win32-test-" + std::to_string(::GetCurrentProcessId())};
  Mailbox mailbox;
  auto first = qv::platform::InstanceChannel::claim_or_forward(key, "first", [&](std::string m) { mailbox.put(m); });
  ASSERT_TRUE(first.has_value()) << first.error().message;
  ASSERT_NE(first->get(), nullptr);

  const std::string big(300 * 1024, 'm');
  for (const std::string& message : {std::string("[\"--open\",\"quorvel://x\"]"), std::string(), big}) {
    auto second = qv::platform::InstanceChannel::claim_or_forward(key, message, [](std::string) {});
    ASSERT_TRUE(second.has_value()) << second.error().message;
    EXPECT_EQ(second->get(), nullptr);
    EXPECT_EQ(mailbox.take(), message);
  }

  // Another key is another channel.
  auto other = qv::platform::InstanceChannel::claim_or_forward({key.app, key.instance + "-other"}, "x", [](std::string) {});
  ASSERT_TRUE(other.has_value());
  EXPECT_NE(other->get(), nullptr);

  // Once the first instance lets go, the next start claims the channel.
  first->reset();
  Mailbox later;
  auto third = qv::platform::InstanceChannel::claim_or_forward(key, "third", [&](std::string m) { later.put(m); });
  ASSERT_TRUE(third.has_value()) << third.error().message;
  ASSERT_NE(third->get(), nullptr);
  auto fourth = qv::platform::InstanceChannel::claim_or_forward(key, "fourth", [](std::string) {});
  ASSERT_TRUE(fourth.has_value());
  EXPECT_EQ(fourth->get(), nullptr);
  EXPECT_EQ(later.take(), "fourth");

  // An ending instance that stops listening keeps the name: a start is
  // neither handed over (the message would be lost) nor the new holder
  // while this process lives; it gives up as busy.
  (*third)->stop_listening();
  auto fifth = qv::platform::InstanceChannel::claim_or_forward(key, "fifth", [](std::string) {}, 1s);
  ASSERT_FALSE(fifth.has_value());
  EXPECT_EQ(fifth.error().kind, qv::platform::InstanceChannelError::Kind::Busy) << fifth.error().message;
  EXPECT_TRUE(later.empty());
}

// Opens the channel's pipe as a start would and says nothing.
Handle silent_client(const qv::platform::InstanceChannelName& key) {
  const auto name = qv::platform::instance_channel_address(key).native();
  for (int attempt = 0; attempt < 100; ++attempt) {
    Handle pipe(::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    if (pipe) return pipe;
    ::Sleep(50);
  }
  return Handle();
}

// A start that connects and then sends nothing is dropped after a while; the channel goes on serving and the
// next start is handed over rather than running beside the first.
TEST(InstanceChannel, ASilentStartDoesNotKeepTheNextFromBeingHandedOver) {
  const qv::platform::InstanceChannelName key{"com.quorvel.test",
                                              "qv-win32-silent-" + std::to_string(::GetCurrentProcessId())};
  Mailbox mailbox;
  auto first = qv::platform::InstanceChannel::claim_or_forward(key, "first", [&](std::string m) { mailbox.put(m); });
  ASSERT_TRUE(first.has_value()) << first.error().message;
  ASSERT_NE(first->get(), nullptr);

  Handle silent = silent_client(key);
  ASSERT_TRUE(silent);
  auto second = qv::platform::InstanceChannel::claim_or_forward(key, "second", [](std::string) {});
  ASSERT_TRUE(second.has_value()) << second.error().message;
  EXPECT_EQ(second->get(), nullptr);
  EXPECT_EQ(mailbox.take(), "second");
  EXPECT_TRUE(mailbox.empty());
}

// --------------------------------------------- where, wsl, console, opener

// Puts a folder first on PATH for this process and the programs it starts.
class PathPrefix {
 public:
  explicit PathPrefix(const fs::path& dir) : saved_(widen(qv::platform::env_var("PATH").value_or(""))) {
    set_env(L"PATH", dir.native() + L";" + saved_);
  }
  ~PathPrefix() { set_env(L"PATH", saved_); }

 private:
  std::wstring saved_;
};

TEST(Where, FindsEveryMatchOnThePathAndAnswersTheFinder) {
  TempDir dir;
  fs::copy_file(fs::path(widen(helper())), dir.path() / L"qvtool.exe");
  std::ofstream(dir.path() / L"qvtool.cmd") << "@echo off\r\n";
  fs::create_directories(dir.path() / L"shim" / L"bin");
  fs::copy_file(fs::path(widen(helper())), dir.path() / L"shim" / L"bin" / L"real-app.exe");
  std::ofstream(dir.path() / L"qvshim.cmd") << "@\"%~dp0shim\\bin\\real-app.exe\" %*\r\n";
  PathPrefix prefix(dir.path());

  auto found = qv::platform::run_where("qvtool");
  ASSERT_TRUE(found.has_value()) << found.error();
  EXPECT_EQ(found->exit_code, 0);
  const auto paths = qv::shell::os::collect_where_output_paths(found->stdout_bytes);
  ASSERT_EQ(paths.size(), 2u) << found->stdout_bytes;
  EXPECT_EQ(fs::path(widen(paths[0])), dir.path() / L"qvtool.exe");

  auto missing = qv::platform::run_where("qv-not-anywhere");
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(missing->exit_code, 1);
  EXPECT_EQ(missing->stdout_bytes, "");

  // The finder's `where` stage end to end: an executable, and a launcher
  // that names what it starts.
  EXPECT_EQ(fs::path(widen(qv::shell::os::find_app_executable("qvtool").value_or(""))), dir.path() / L"qvtool.exe");
  EXPECT_EQ(fs::path(widen(qv::shell::os::find_app_executable("qvshim").value_or(""))),
            dir.path() / L"shim" / L"bin" / L"real-app.exe");
}

// Windows file names need not be valid UTF-16. One with an unpaired
// surrogate lies among those that the finder searches near a launcher it
// cannot read: it is passed over and the program beside it comes back.
// (Wine stores no such name, so the folder listing adds it to the real ones.)
TEST(Where, AFileNameThatIsNotValidUnicodeIsPassedOver) {
  TempDir dir;
  fs::create_directories(dir.path() / L"bin");
  std::ofstream(dir.path() / L"bin" / L"qvnear.cmd") << "@echo off\r\n";
  fs::copy_file(fs::path(widen(helper())), dir.path() / L"qvnear-app.exe");
  PathPrefix prefix(dir.path() / L"bin");
  auto system = qv::shell::os::system_finder();
  const auto real = system.list_directory;
  system.list_directory = [real](const fs::path& folder) {
    auto entries = real(folder);
    if (entries) entries->insert(entries->begin(), folder / (std::wstring(1, wchar_t(0xD800)) + L"qvnear.exe"));
    return entries;
  };

  const auto found = qv::shell::os::find_app_executable("qvnear", system);
  EXPECT_EQ(fs::path(widen(found.value_or(""))), dir.path() / L"qvnear-app.exe");
}

TEST(Wsl, StartsWslWithTheArgumentsUnchanged) {
  EXPECT_EQ(qv::platform::wsl_command_line({"-e", "wslpath", "-u", "C:\\a b"}),
            (std::vector<std::string>{narrow((qv::test::stand_in_system_folder() / L"wsl.exe").native()), "-e",
                                      "wslpath", "-u", "C:\\a b"}));
  auto run = qv::platform::run_wsl({"-e", "sh", "-c", "printf '%s' \"$HOME\""});
  ASSERT_TRUE(run.has_value()) << run.error();
  EXPECT_EQ(run->stdout_bytes, "-e\nsh\n-c\nprintf '%s' \"$HOME\"\n");
}

// Copies of the helper that only say "PLANTED" lie in the current folder
// under the names of the system's programs and of a program named without a
// path: none of them runs.
TEST(ProgramSearch, NeverRunsAProgramPlantedInTheCurrentFolder) {
  TempDir planted;
  for (const wchar_t* name : {L"where.exe", L"wsl.exe", L"powershell.exe", L"qvplanted.exe"})
    fs::copy_file(fs::path(widen(helper())), planted.path() / name);
  std::ofstream(planted.path() / L"planted") << "";
  TempDir record_dir;
  const fs::path record = record_dir.path() / L"record.txt";
  set_env(L"QV_TEST_RECORD", record.native());
  const fs::path saved = fs::current_path();
  fs::current_path(planted.path());

  auto where = qv::platform::run_where("qv-not-anywhere");
  auto wsl = qv::platform::run_wsl({"-e", "true"});
  auto bare = qv::platform::run_program("qvplanted", {"args"});
  auto console = qv::platform::start_console_in(record_dir.path());
  const auto recorded = console ? wait_for_file(record) : std::nullopt;
  fs::current_path(saved);
  unset_env(L"QV_TEST_RECORD");

  ASSERT_TRUE(where.has_value()) << where.error();
  EXPECT_EQ(where->stdout_bytes, "");
  EXPECT_EQ(where->exit_code, 1);
  ASSERT_TRUE(wsl.has_value()) << wsl.error();
  EXPECT_EQ(wsl->stdout_bytes, "-e\ntrue\n");
  EXPECT_FALSE(bare.has_value()) << bare->stdout_bytes;
  ASSERT_TRUE(console.has_value()) << console.error();
  EXPECT_TRUE(recorded.has_value()) << "the stand-in PowerShell of the system folder should have run";

  // A name without a path is still found in the system folder.
  auto system = qv::platform::run_program("where", {"qv-not-anywhere"});
  ASSERT_TRUE(system.has_value()) << system.error();
  EXPECT_EQ(system->exit_code, 1);
}

TEST(Console, StartsPowerShellInTheFolderWithoutWaiting) {
  TempDir dir;
  const fs::path folder = dir.path() / L"work \u00e9";
  fs::create_directories(folder);
  const fs::path record = dir.path() / L"record.txt";
  set_env(L"QV_TEST_RECORD", record.native());
  ASSERT_TRUE(qv::platform::start_console_in(folder).has_value());
  const auto recorded = wait_for_file(record);
  ASSERT_TRUE(recorded.has_value());
  EXPECT_EQ(*recorded, narrow(folder.native()) + "\n-NoExit\n");

  const auto missing = qv::platform::start_console_in(dir.path() / L"missing");
  EXPECT_FALSE(missing.has_value());
  unset_env(L"QV_TEST_RECORD");
}

TEST(Opener, HandsThePathToTheProgramAsOneArgument) {
  TempDir dir;
  const fs::path record = dir.path() / L"record.txt";
  set_env(L"QV_TEST_RECORD", record.native());
  const std::string path = "C:\\some folder\\file name.txt";
  ASSERT_TRUE(qv::platform::open_with_program(path, narrow((own_folder() / L"recorder.exe").native())).has_value());
  const auto recorded = wait_for_file(record);
  ASSERT_TRUE(recorded.has_value());
  EXPECT_NE(recorded->find("\n" + path + "\n"), std::string::npos) << *recorded;
  EXPECT_EQ(std::count(recorded->begin(), recorded->end(), '\n'), 2);
  unset_env(L"QV_TEST_RECORD");

  const auto none = qv::platform::open_with_program(path, "qv-no-such-program");
  EXPECT_FALSE(none.has_value());
  const auto missing = qv::platform::open_with_default_handler(narrow((dir.path() / L"missing.txt").native()));
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().find("(os error 2)"), std::string::npos) << missing.error();
}

// ------------------------------------------------------------------ registry

// Writes the keys with one `reg import` (each program start under Wine costs
// most of a second): a .reg file in UTF-16 with its byte-order mark.
void reg_import(const fs::path& dir, const std::wstring& body) {
  const fs::path file = dir / L"keys.reg";
  const std::wstring text = L"\xFEFFWindows Registry Editor Version 5.00\r\n\r\n" + body;
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(text.data()),
                                              static_cast<std::streamsize>(text.size() * sizeof(wchar_t)));
  auto run = qv::platform::run_program("reg", {"import", narrow(file.native())});
  ASSERT_TRUE(run.has_value()) << run.error();
  ASSERT_EQ(run->exit_code, 0) << run->stdout_bytes << run->stderr_bytes;
}

std::wstring reg_string(const std::string& value) {
  std::wstring out = L"\"";
  for (wchar_t c : widen(value)) {
    if (c == L'\\' || c == L'"') out += L'\\';
    out += c;
  }
  return out + L"\"";
}

// REG_EXPAND_SZ is written as its UTF-16 bytes, NUL included.
std::wstring reg_expand(const std::string& value) {
  std::wstring out = L"hex(2):";
  const std::wstring w = widen(value) + L'\0';
  wchar_t byte[8];
  for (std::size_t i = 0; i < w.size(); ++i) {
    std::swprintf(byte, 8, L"%02x,%02x", w[i] & 0xFF, (w[i] >> 8) & 0xFF);
    out += (i > 0 ? L"," : L"") + std::wstring(byte);
  }
  return out;
}

constexpr const char* kAppPaths = "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\";
constexpr const char* kAppPaths32 = "Software\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\App Paths\\";


TEST(AppPaths, AreLookedUpInTheCurrentUserThenTheMachineThenThe32BitKeys) {
  TempDir dir;
  std::vector<std::string> exe;
  for (const wchar_t* name : {L"user.exe", L"machine.exe", L"wow.exe", L"expanded.exe"}) {
    std::ofstream(dir.path() / name) << "MZ";
    exe.push_back(narrow((dir.path() / name).native()));
  }
  const std::string missing = narrow((dir.path() / L"missing.exe").native());
  const std::string tag = std::to_string(::GetCurrentProcessId());
  set_env(L"QV_APP_DIR", dir.path().native());

  struct Case {
    std::string name;  // the application name given to the finder
    std::string hkcu, hklm, wow;  // values; empty: no key
    std::string type = "REG_SZ";
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      // Wine keeps one App Paths key for both views (the WOW6432Node path
      // names the same key), so the machine's two locations are not set
      // side by side here.
      {"qvuser" + tag, exe[0], exe[1], "", "REG_SZ", exe[0]},
      {"qvmachine" + tag, "", exe[1], "", "REG_SZ", exe[1]},
      {"qvwow" + tag, "", "", exe[2], "REG_SZ", exe[2]},
      // A value that names no existing file moves the search on.
      {"qvstale" + tag, missing, exe[1], "", "REG_SZ", exe[1]},
      // A quoted command with arguments gives the quoted path.
      {"qvquoted" + tag, "\"" + exe[0] + "\" --flag", "", "", "REG_SZ", exe[0]},
      {"qvexpand" + tag, "%QV_APP_DIR%\\expanded.exe", "", "", "REG_EXPAND_SZ", exe[3]},
      {"qvdword" + tag, "5", "", "", "REG_DWORD", std::nullopt},
  };
  std::wstring keys, removal;
  for (const auto& c : cases) {
    for (const auto& [root, below, value] : {std::tuple{"HKEY_CURRENT_USER\\", kAppPaths, c.hkcu},
                                             std::tuple{"HKEY_LOCAL_MACHINE\\", kAppPaths, c.hklm},
                                             std::tuple{"HKEY_LOCAL_MACHINE\\", kAppPaths32, c.wow}}) {
      if (value.empty()) continue;
      const std::wstring key = widen(std::string(root) + below + c.name + ".exe");
      const std::wstring data = c.type == "REG_SZ"          ? reg_string(value)
                                : c.type == "REG_EXPAND_SZ" ? reg_expand(value)
                                                            : L"dword:0000000" + widen(value);
      keys += L"[" + key + L"]\r\n@=" + data + L"\r\n\r\n";
      removal += L"[-" + key + L"]\r\n\r\n";
    }
  }
  reg_import(dir.path(), keys);
  // These names are on no PATH; a `where` that says so saves a program start
  // per candidate (about a second each under Wine). The first lookup runs the
  // full search, `where` stage included.
  auto finder = qv::shell::os::system_finder();
  finder.run_where = [](const std::string&) {
    qv::platform::ProgramOutput none;
    none.exit_code = 1;
    return std::expected<qv::platform::ProgramOutput, std::string>(none);
  };
  EXPECT_EQ(qv::shell::os::find_app_executable(cases[0].name), cases[0].expected);
  for (const auto& c : cases) EXPECT_EQ(qv::shell::os::find_app_executable(c.name, finder), c.expected) << c.name;

  // The registry layer returns the units as stored, terminating NUL included.
  const auto units = qv::platform::registry_default_text(qv::platform::RegistryHive::CurrentUser,
                                                         std::string(kAppPaths) + "qvuser" + tag + ".exe");
  ASSERT_TRUE(units.has_value());
  EXPECT_EQ(units->back(), u'\0');
  EXPECT_EQ(narrow(std::wstring(units->begin(), units->end() - 1)), exe[0]);
  EXPECT_EQ(qv::platform::registry_default_text(qv::platform::RegistryHive::LocalMachine,
                                                std::string(kAppPaths) + "qvuser" + tag + ".exe.absent"),
            std::nullopt);

  reg_import(dir.path(), removal);
  EXPECT_EQ(qv::shell::os::find_app_executable("qvuser" + tag, finder), std::nullopt);
  unset_env(L"QV_APP_DIR");
}

TEST(Opener, TheDefaultHandlerIsTheProgramTheSystemAssociatesWithTheFile) {
  TempDir dir;
  const fs::path record = dir.path() / L"record.txt";
  set_env(L"QV_TEST_RECORD", record.native());
  const std::string tag = std::to_string(::GetCurrentProcessId());
  const std::wstring ext = widen(".qvopen" + tag);
  const std::wstring type = widen("qvopen" + tag + "file");
  const std::string recorder = narrow((own_folder() / L"recorder.exe").native());
  reg_import(dir.path(), L"[HKEY_CLASSES_ROOT\\" + ext + L"]\r\n@=" + reg_string(narrow(type)) + L"\r\n\r\n" +
                             L"[HKEY_CLASSES_ROOT\\" + type + L"\\shell\\open\\command]\r\n@=" +
                             reg_string("\"" + recorder + "\" \"%1\"") + L"\r\n\r\n");
  const fs::path file = dir.path() / (L"notes with blanks" + ext);
  std::ofstream(file) << "x";
  const auto opened = qv::platform::open_with_default_handler(narrow(file.native()));
  ASSERT_TRUE(opened.has_value()) << opened.error();
  const auto recorded = wait_for_file(record);
  ASSERT_TRUE(recorded.has_value());
  EXPECT_NE(recorded->find("\n" + narrow(file.native()) + "\n"), std::string::npos) << *recorded;
  reg_import(dir.path(), L"[-HKEY_CLASSES_ROOT\\" + ext + L"]\r\n\r\n[-HKEY_CLASSES_ROOT\\" + type + L"]\r\n\r\n");
  unset_env(L"QV_TEST_RECORD");
}

// ----------------------------------------------------------- loopback TCP

using qv::test::Listener;
using qv::test::Winsock;

TEST(Loopback, AnAbandonedRequestReturnsWithoutWaitingForTheAnswer) {
  Winsock winsock;
  Listener listener;
  ASSERT_GT(listener.port, 0);
  std::atomic<bool> abandon{false};
  SOCKET conn = INVALID_SOCKET;
  // The server takes the connection and never answers; once it has it, the
  // request is abandoned.
  std::thread server([&] {
    conn = ::accept(listener.socket, nullptr, nullptr);
    abandon = true;
  });
  const auto start = std::chrono::steady_clock::now();
  const auto status = qv::platform::http_get_status({.url = "http://127.0.0.1:" + std::to_string(listener.port) + "/",
                                                     .username = std::nullopt, .password = std::nullopt,
                                                     .timeout = std::chrono::milliseconds(10 * kBound),
                                                     .no_proxy = true, .abandon = &abandon});
  server.join();
  EXPECT_FALSE(status.has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kBound));
  ::closesocket(conn);
}

// A server that sends its response head a byte at a time, each byte well
// within WinHTTP's per-step time-out: the request as a whole still ends at
// its limit (7 s for an attempt of the readiness wait), not after minutes.
TEST(Loopback, ATricklingAnswerEndsTheRequestAtItsLimit) {
  Winsock winsock;
  Listener listener;
  ASSERT_GT(listener.port, 0);
  std::atomic<bool> stop{false};
  std::thread server([&] {
    const SOCKET conn = ::accept(listener.socket, nullptr, nullptr);
    const std::string head = "HTTP/1.1 200 OK\r\nX-Trickle: ";
    ::send(conn, head.data(), static_cast<int>(head.size()), 0);
    for (int i = 0; i < 120 && !stop; ++i) {
      if (::send(conn, "a", 1, 0) != 1) break;
      for (int wait = 0; wait < 10 && !stop; ++wait) ::Sleep(100);
    }
    ::closesocket(conn);
  });
  const auto start = std::chrono::steady_clock::now();
  const auto status = qv::platform::http_get_status({.url = "http://127.0.0.1:" + std::to_string(listener.port) + "/",
                                                     .username = std::nullopt, .password = std::nullopt,
                                                     .timeout = std::chrono::milliseconds(7000), .no_proxy = true,
                                                     .abandon = nullptr});
  const auto took = std::chrono::steady_clock::now() - start;
  stop = true;
  server.join();
  EXPECT_FALSE(status.has_value());
  EXPECT_LT(took, 20s) << "each byte came within the per-step time-out; only a limit on the whole request ends it";
}

TEST(Loopback, PicksAFreePortAndAsksForTheHealthRouteWithoutAProxy) {
  unset_env(L"QUORVEL_PORT");
  const auto port = qv::shell::pick_server_port();
  ASSERT_TRUE(port.has_value()) << port.error();
  EXPECT_GT(*port, 0u);
  EXPECT_LT(*port, 65536u);

  Winsock winsock;
  Listener listener;
  ASSERT_GT(listener.port, 0);
  const std::string base = "http://127.0.0.1:" + std::to_string(listener.port);
  EXPECT_EQ(qv::platform::url_host(base).value(), "127.0.0.1");
  const auto url = qv::platform::resolve_url(base, "/global/health");
  ASSERT_TRUE(url.has_value()) << url.error();
  EXPECT_EQ(*url, base + "/global/health");

  std::string head;
  std::thread server([&] {
    head = qv::test::answer_one(::accept(listener.socket, nullptr, nullptr),
                                "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
  });
  const auto status = qv::platform::http_get_status(
      {.url = *url, .username = "quorvel", .password = "secret", .timeout = std::chrono::milliseconds(kBound),
       .no_proxy = true, .abandon = nullptr});
  server.join();
  ASSERT_TRUE(status.has_value()) << status.error();
  EXPECT_EQ(*status, 204);
  EXPECT_EQ(head.rfind("GET /global/health HTTP/1.1\r\n", 0), 0u) << head;
  EXPECT_NE(head.find("Authorization: Basic cXVvcnZlbDpzZWNyZXQ=\r\n"), std::string::npos) << head;

  EXPECT_EQ(qv::platform::url_host("http://[::1]:4310/").value(), "::1");
  EXPECT_FALSE(qv::platform::url_host("not a url").has_value());
}

// The operating-system facts name Windows, the machine the system runs on and
// the system's own version ("major.minor.build").
TEST(OsFacts, NameWindowsWithItsMachineAndVersion) {
  const auto facts = qv::platform::os_facts();
  EXPECT_EQ(facts.type, "windows");
  EXPECT_EQ(facts.platform, "windows");
  EXPECT_EQ(facts.family, "windows");
  EXPECT_EQ(facts.exe_extension, "exe");
  EXPECT_EQ(facts.arch, "x86_64");
  EXPECT_TRUE(std::regex_match(facts.version, std::regex(R"(\d+\.\d+\.\d+)"))) << facts.version;
}

// What cannot be opened or shown fails before anything is started: an empty
// URL, and a reveal that names a path that does not exist (even beside one
// that does).
TEST(Opener, AnEmptyUrlOrAMissingItemIsAnErrorAndStartsNothing) {
  EXPECT_FALSE(qv::platform::open_url_with_default_handler("").has_value());
  TempDir dir;
  const std::string present = qv::platform::win32::narrow((dir.path() / L"present.txt").native());
  std::ofstream(dir.path() / L"present.txt") << "x";
  const std::string missing = qv::platform::win32::narrow((dir.path() / L"missing.txt").native());
  EXPECT_FALSE(qv::platform::reveal_items_in_folder({present, missing}).has_value());
}

}  // namespace
