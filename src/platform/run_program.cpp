/*
 * Starts a program with its three standard streams tied to pipes, feeds its input, collects both
 * outputs and returns them with the exit status. The order matters: the pipes exist before the
 * spawn, the parent drops the child's ends right after it, and the child is waited for only once
 * the poll loop has closed the parent's ends. Pipe closes whatever is still open on each return
 * path.
 */
#include "platform/run_program.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

extern char** environ;

namespace qv::platform {
namespace {

struct Pipe {
  int fds[2] = {-1, -1};
  ~Pipe() {
    for (int fd : fds)
      if (fd >= 0) ::close(fd);
  }
  bool open() { return ::pipe2(fds, O_CLOEXEC) == 0; }
  // Storing -1 keeps the destructor from closing the number again after the system may have reused
  // it, and tells the poll loop that this stream is finished.
  void close_end(int i) {
    if (fds[i] >= 0) ::close(fds[i]);
    fds[i] = -1;
  }
};

// Inherited variables keep their order, and the first of any duplicates wins. An override changes
// the value in place, while a new name goes last: A=1, B=2 with extras A=3, C=4 gives A=3, B=2,
// C=4.
std::vector<std::string> build_environment(const ProgramOptions& options) {
  std::map<std::string, std::string> vars;
  std::vector<std::string> order;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string entry(*e);
    const auto eq = entry.find('=');
    if (eq == std::string::npos) continue;
    std::string name = entry.substr(0, eq);
    if (vars.emplace(name, entry.substr(eq + 1)).second) order.push_back(name);
  }
  for (const auto& [name, value] : options.extra_env) {
    if (!vars.contains(name)) order.push_back(name);
    vars[name] = value;
  }
  std::vector<std::string> out;
  out.reserve(order.size());
  for (const auto& name : order) out.push_back(name + "=" + vars[name]);
  return out;
}

}  // namespace

std::expected<ProgramOutput, std::string> run_program(const std::string& program,
                                                      const std::vector<std::string>& args,
                                                      const ProgramOptions& options) {
  Pipe in, out, err;
  if (!in.open() || !out.open() || !err.open()) return std::unexpected(std::string(std::strerror(errno)));

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in.fds[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out.fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err.fds[1], 2);
  // Only the three standard streams reach the program: whatever else this
  // process holds open without close-on-exec (libraries open files too)
  // is none of its business.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (options.working_dir) posix_spawn_file_actions_addchdir_np(&actions, options.working_dir->c_str());

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // envp only points into these strings, so they must stay alive and unchanged until the spawn
  // returns.
  std::vector<std::string> env_storage = build_environment(options);
  std::vector<char*> envp;
  for (auto& e : env_storage) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  // The error comes back as the return value, not through errno.
  const int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return std::unexpected(std::string(std::strerror(rc)));

  // While the parent held a write end of an output pipe, reading it would never report end of file
  // and the loop below would not finish.
  in.close_end(0);
  out.close_end(1);
  err.close_end(1);

  // Feed standard input and drain both outputs together, so that a child
  // that fills one pipe while we wait on the other cannot stall.
  ProgramOutput result;
  std::size_t written = 0;
  if (options.stdin_text.empty()) in.close_end(1);
  char buf[8192];
  while (out.fds[0] >= 0 || err.fds[0] >= 0 || in.fds[1] >= 0) {
    pollfd fds[3];
    int n = 0;
    if (out.fds[0] >= 0) fds[n++] = {out.fds[0], POLLIN, 0};
    if (err.fds[0] >= 0) fds[n++] = {err.fds[0], POLLIN, 0};
    if (in.fds[1] >= 0) fds[n++] = {in.fds[1], POLLOUT, 0};
    if (::poll(fds, n, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < n; ++i) {
      // A hang-up also sets revents, without being asked for; the read then returns the remaining
      // bytes or 0, which closes the stream.
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == in.fds[1]) {
        const ssize_t w = ::write(in.fds[1], options.stdin_text.data() + written, options.stdin_text.size() - written);
        if (w > 0) written += static_cast<std::size_t>(w);
        if (w < 0 || written == options.stdin_text.size()) in.close_end(1);
        continue;
      }
      const ssize_t r = ::read(fds[i].fd, buf, sizeof buf);
      if (r > 0) {
        (fds[i].fd == out.fds[0] ? result.stdout_bytes : result.stderr_bytes).append(buf, static_cast<std::size_t>(r));
      } else if (r == 0 || errno != EINTR) {
        (fds[i].fd == out.fds[0] ? out : err).close_end(0);
      }
    }
  }

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Exit code 3 gives exit_code 3 and no signal; death by signal 9 gives signal 9 and leaves
  // exit_code at -1.
  if (WIFEXITED(status)) {
    result.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  return result;
}

}  // namespace qv::platform
