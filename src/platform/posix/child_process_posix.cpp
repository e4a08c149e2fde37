#include "platform/child_process.hpp"
#include "platform/exit_handlers.hpp"
#include "platform/posix/stand_in_tools.hpp"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>
#include <string_view>
#include <vector>

extern char** environ;

namespace qv::platform {
namespace {

// The unit's first process, built beside the application.
constexpr std::string_view kUnitInitName = "quorvel-unit-init";

std::string os_error(int err) { return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")"; }

// ---- The registry that the shell's exit walks --------------------------
//
// Lock-free on purpose: the exit handlers run while other threads may be
// anywhere, also inside a spawn.
constexpr std::size_t kSlots = 64;
std::array<std::atomic<int>, kSlots> g_units{};

int register_unit(int pid) {
  for (std::size_t i = 0; i < kSlots; ++i) {
    int expected = 0;
    if (g_units[i].compare_exchange_strong(expected, pid)) return static_cast<int>(i);
  }
  return -1;
}

void unregister_unit(int slot) {
  if (slot >= 0) g_units[static_cast<std::size_t>(slot)].store(0);
}

void kill_unit(int pid) {
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
}

void install_exit_handlers() {
  static std::once_flag once;
  std::call_once(once, [] { run_at_process_exit(kill_all_children); });
}

// ---- Containment probe --------------------------------------------------

long raw_clone(unsigned long flags) { return ::syscall(SYS_clone, flags | SIGCHLD, nullptr, nullptr, nullptr, nullptr); }

constexpr unsigned long kNamespaceFlags[] = {CLONE_NEWPID, CLONE_NEWPID | CLONE_NEWUSER};

// QUORVEL_CHILD_CONTAINMENT=process-group forces the weaker containment, to
// measure or diagnose it.
bool process_group_forced() {
  const char* forced = std::getenv("QUORVEL_CHILD_CONTAINMENT");
  return forced != nullptr && std::string_view(forced) == "process-group";
}

// The clone flags that gave a unit its PID namespace here (0: none could),
// learnt by the first spawn or probe; kNotLearnt before.
constexpr unsigned long kNotLearnt = ~0ul;
std::atomic<unsigned long> g_learnt_flags{kNotLearnt};

// Keeps the flags that a clone here gave, unless the weaker containment is
// forced (the forced choice teaches nothing about the system).
void learn(unsigned long flags) {
  if (!process_group_forced()) g_learnt_flags.store(flags);
}

// The flags to try for a new unit, best first: the learnt ones alone once
// they are known.
std::vector<unsigned long> flags_to_try() {
  if (process_group_forced()) return {0ul};
  const unsigned long learnt = g_learnt_flags.load();
  if (learnt != kNotLearnt) return {learnt};
  std::vector<unsigned long> all(std::begin(kNamespaceFlags), std::end(kNamespaceFlags));
  all.push_back(0ul);
  return all;
}

// The clone flags that give a PID namespace here, or 0 for none, without a
// unit to spawn: probed with a child that ends at once. A spawn learns the
// same from its own clone, so the server's start pays for no extra child.
unsigned long namespace_flags() {
  const std::vector<unsigned long> candidates = flags_to_try();
  // Known already (or forced): nothing to probe.
  if (candidates.size() == 1) return candidates.front();
  for (unsigned long f : candidates) {
    if (f == 0) break;
    const long pid = raw_clone(f);
    if (pid == 0) ::_exit(0);
    if (pid > 0) {
      int status = 0;
      while (::waitpid(static_cast<pid_t>(pid), &status, 0) < 0 && errno == EINTR) {
      }
      learn(f);
      return f;
    }
  }
  learn(0ul);
  return 0ul;
}

// ---- Preparing the child in the parent ----------------------------------
//
// Everything the child needs is made before the clone: between the clone and
// the exec only async-signal-safe system calls run, since the shell has
// other threads whose locks the copy may hold.

std::expected<std::string, int> resolve_program(const std::string& program) {
  if (program.empty()) return std::unexpected(ENOENT);
  const auto usable = [](const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
  };
  if (program.find('/') != std::string::npos) {
    if (usable(program)) return program;
    return std::unexpected(::access(program.c_str(), F_OK) == 0 ? EACCES : ENOENT);
  }
  const char* path_env = std::getenv("PATH");
  const std::string path = (path_env != nullptr && *path_env != '\0') ? path_env : "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find(':', start), path.size());
    std::string dir = path.substr(start, end - start);
    if (dir.empty()) dir = ".";
    const std::string candidate = dir + "/" + program;
    if (usable(candidate)) return candidate;
    start = end + 1;
  }
  return std::unexpected(ENOENT);
}

std::vector<std::string> build_environment(const std::vector<std::pair<std::string, std::string>>& extra) {
  std::vector<std::string> order;
  std::map<std::string, std::string> values;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string entry(*e);
    const auto eq = entry.find('=');
    if (eq == std::string::npos) continue;
    if (values.emplace(entry.substr(0, eq), entry.substr(eq + 1)).second) order.push_back(entry.substr(0, eq));
  }
  for (const auto& [name, value] : extra) {
    if (!values.contains(name)) order.push_back(name);
    values[name] = value;
  }
  std::vector<std::string> out;
  out.reserve(order.size());
  for (const auto& name : order) out.push_back(name + "=" + values[name]);
  return out;
}

struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  int release() { return std::exchange(fd, -1); }
};

bool make_pipe(Fd& read_end, Fd& write_end) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  read_end.fd = fds[0];
  write_end.fd = fds[1];
  return true;
}

// What the unit's first process needs, made before the clone: between the
// clone and the exec only async-signal-safe system calls run, on memory the
// shell does not touch meanwhile.
struct ChildPlan {
  const char* init_path;
  char* const* init_argv;
  char* const* envp;
  // Moved to 0-4 in the child, in this order (see unit_init_main.cpp).
  int fds[5];
  bool user_namespace;
  bool pid_namespace;
  // "<id> <id> 1\n" for the user namespace's one-line identity maps.
  const char* uid_map;
  const char* gid_map;
};

void write_file(const char* path, const char* text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return;
  const ssize_t ignored = ::write(fd, text, std::strlen(text));
  (void)ignored;
  ::close(fd);
}

// Ends the child before its exec, giving the errno of the call that failed
// to the exec error pipe at `fd`.
[[noreturn]] void fail(int fd) {
  const int err = errno;
  const ssize_t ignored = ::write(fd, &err, sizeof err);
  (void)ignored;
  ::_exit(127);
}

// The unit's first process until it becomes the init: it shares the shell's
// memory (a vfork), so the shell's address space is never copied for it.
// The plan's descriptors go to 0-4, every other one is closed, and the
// death signal is armed before the exec, which keeps it.
[[noreturn]] void become_unit_init(const ChildPlan& plan) {
  int moved[5];
  for (int i = 0; i < 5; ++i)
    if ((moved[i] = ::fcntl(plan.fds[i], F_DUPFD, 5)) < 0) fail(plan.fds[4]);
  for (int i = 0; i < 5; ++i)
    if (::dup2(moved[i], i) < 0) fail(moved[4]);
  ::close_range(5, ~0u, 0);
  if (plan.user_namespace) {
    write_file("/proc/self/setgroups", "deny");
    write_file("/proc/self/uid_map", plan.uid_map);
    write_file("/proc/self/gid_map", plan.gid_map);
  }
  ::prctl(PR_SET_PDEATHSIG, plan.pid_namespace ? SIGKILL : SIGTERM);
  // In its own group from the start, so that a kill of the group never
  // misses it.
  ::setpgid(0, 0);
  ::execve(plan.init_path, plan.init_argv, plan.envp);
  fail(4);
}

// Clones the unit's first process with `flags` (its namespaces) on a stack
// of its own; the calling thread waits until it has exec'd the init.
// Every signal stays blocked in the child until the init's exec: a handler
// of the shell's would otherwise run there, on the shell's memory. The init
// sets its own mask.
long start_unit(const ChildPlan& plan, unsigned long flags) {
  constexpr std::size_t kStack = 64 * 1024;
  std::vector<char> stack(kStack);
  sigset_t all, before;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &before);
  const long pid = ::clone([](void* p) -> int { become_unit_init(*static_cast<const ChildPlan*>(p)); },
                           stack.data() + stack.size(), static_cast<int>(flags | CLONE_VM | CLONE_VFORK | SIGCHLD),
                           const_cast<ChildPlan*>(&plan));
  const int clone_errno = errno;
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  errno = clone_errno;
  return pid;
}

ChildExitStatus decode_status(int status) {
  ChildExitStatus out;
  if (WIFEXITED(status)) out.code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) out.signal = WTERMSIG(status);
  return out;
}

}  // namespace

Containment available_containment() {
  return namespace_flags() != 0 ? Containment::PidNamespace : Containment::ProcessGroup;
}

std::vector<std::string> unit_programs() { return {std::string(kUnitInitName)}; }

void kill_all_children() {
  for (auto& slot : g_units) {
    const int pid = slot.load();
    if (pid > 0) kill_unit(pid);
  }
}

std::expected<std::unique_ptr<ChildProcess>, std::string> ChildProcess::spawn(const ChildSpawnOptions& options) {
  install_exit_handlers();
  auto path = resolve_program(options.program);
  if (!path) return std::unexpected(os_error(path.error()));

  std::vector<std::string> arg_storage;
  arg_storage.push_back(options.program);
  for (const auto& a : options.args) arg_storage.push_back(a);
  std::vector<char*> argv;
  for (auto& a : arg_storage) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_storage = build_environment(options.env);
  std::vector<char*> envp;
  for (auto& e : env_storage) envp.push_back(e.data());
  envp.push_back(nullptr);

  Fd devnull(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (devnull.fd < 0) return std::unexpected(os_error(errno));
  Fd out_r, out_w, err_r, err_w, status_r, status_w, exec_r, exec_w;
  if (!make_pipe(out_r, out_w) || !make_pipe(err_r, err_w) || !make_pipe(status_r, status_w) ||
      !make_pipe(exec_r, exec_w))
    return std::unexpected(os_error(errno));

  const std::string init_path = posix::stand_in_tool(kUnitInitName);
  // A bare name means that it was found in neither place.
  if (init_path.find('/') == std::string::npos)
    return std::unexpected(std::string("the unit's init program ") + std::string(kUnitInitName) +
                           " is not beside the application");
  const std::string shell_pid = std::to_string(::getpid());

  const std::string uid_map = std::to_string(::getuid()) + " " + std::to_string(::getuid()) + " 1\n";
  const std::string gid_map = std::to_string(::getgid()) + " " + std::to_string(::getgid()) + " 1\n";
  // The unit gets the best containment that a clone here allows; a refused
  // clone leaves nothing behind, so the next flags are simply tried.
  long pid = -1;
  int clone_errno = 0;
  unsigned long ns_flags = 0;
  for (unsigned long flags : flags_to_try()) {
    std::string mode = flags != 0 ? "namespace" : "group";
    std::vector<char*> init_argv = {const_cast<char*>(init_path.c_str()), mode.data(),
                                    const_cast<char*>(shell_pid.c_str()), path->data()};
    init_argv.insert(init_argv.end(), argv.begin(), argv.end());
    const ChildPlan plan{init_path.c_str(),
                         init_argv.data(),
                         envp.data(),
                         {devnull.fd, out_w.fd, err_w.fd, status_w.fd, exec_w.fd},
                         (flags & CLONE_NEWUSER) != 0,
                         flags != 0,
                         uid_map.c_str(),
                         gid_map.c_str()};
    pid = start_unit(plan, flags);
    if (pid > 0) {
      ns_flags = flags;
      learn(flags);
      break;
    }
    clone_errno = errno;
  }
  if (pid < 0) return std::unexpected(os_error(clone_errno));

  // The exec error pipe reaches end of file when the program's exec
  // succeeded; otherwise it carries the errno of the exec that failed (the
  // program's, or the init's own), which is the spawn's error, as callers
  // expect of a process start.
  exec_w.reset();
  int exec_errno = 0;
  ssize_t n;
  do {
    n = ::read(exec_r.fd, &exec_errno, sizeof exec_errno);
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(sizeof exec_errno)) {
    kill_unit(static_cast<int>(pid));
    int status = 0;
    while (::waitpid(static_cast<pid_t>(pid), &status, 0) < 0 && errno == EINTR) {
    }
    return std::unexpected(os_error(exec_errno));
  }

  std::unique_ptr<ChildProcess> child(new ChildProcess());
  child->unit_pid_ = static_cast<int>(pid);
  child->slot_ = register_unit(static_cast<int>(pid));
  child->status_fd_ = status_r.release();
  child->stdout_fd_ = out_r.release();
  child->stderr_fd_ = err_r.release();
  child->containment_ = ns_flags != 0 ? Containment::PidNamespace : Containment::ProcessGroup;
  return child;
}

ChildProcess::~ChildProcess() {
  if (!reaped_) {
    kill_unit(unit_pid_);
    int status = 0;
    while (::waitpid(unit_pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  unregister_unit(slot_);
  for (int fd : {status_fd_, stdout_fd_, stderr_fd_})
    if (fd >= 0) ::close(fd);
}

int ChildProcess::take_stdout() { return std::exchange(stdout_fd_, -1); }
int ChildProcess::take_stderr() { return std::exchange(stderr_fd_, -1); }

std::expected<std::optional<ChildExitStatus>, std::string> ChildProcess::try_wait() {
  if (status_) return status_;
  int status = 0;
  pid_t w;
  do {
    w = ::waitpid(unit_pid_, &status, WNOHANG);
  } while (w < 0 && errno == EINTR);
  if (w < 0) return std::unexpected(os_error(errno));
  if (w == 0) return std::optional<ChildExitStatus>();
  reaped_ = true;
  unregister_unit(std::exchange(slot_, -1));
  // The init wrote the program's status before it ended; without it (the
  // unit was killed first) the init's own end is the program's.
  int program_status = 0;
  ssize_t n;
  do {
    n = ::read(status_fd_, &program_status, sizeof program_status);
  } while (n < 0 && errno == EINTR);
  status_ = decode_status(n == static_cast<ssize_t>(sizeof program_status) ? program_status : status);
  return status_;
}

std::expected<void, std::string> ChildProcess::kill() {
  if (reaped_) return {};
  if (::kill(-unit_pid_, SIGKILL) != 0 && errno != ESRCH) return std::unexpected(os_error(errno));
  ::kill(unit_pid_, SIGKILL);
  return {};
}

}  // namespace qv::platform
