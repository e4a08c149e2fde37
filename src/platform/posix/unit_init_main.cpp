// quorvel-unit-init: the first process of a child unit (see
// child_process_posix.cpp). The shell starts it in the unit's PID namespace,
// or in a process group of its own, with the unit's descriptors in place:
//
//   0  /dev/null (the program's standard input)
//   1  the write end of the program's standard output pipe
//   2  the write end of the program's standard error pipe
//   3  the status pipe: the program's wait status, written when it ends
//   4  the exec error pipe: the errno of a failed exec of the program; it
//      reaches end of file when the program's exec succeeded
//
// and its arguments:  <namespace|group> <shell pid> <program path> <argv...>
// The program gets this process's environment. The init starts the program,
// reaps whatever ends below it, and reports the program's wait status before
// it ends. In a PID namespace its end ends every process there; without one
// it ends its process group. Only system calls run here, as in the shell's
// child before the exec: the init is small and lives as long as the server.

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

extern char** environ;

namespace {

constexpr int kStatusFd = 3;
constexpr int kExecErrorFd = 4;

struct Program {
  const char* path;
  char* const* argv;
};

// The program: standard streams in place, the exec error pipe at 3 (closed
// by a successful exec), every other descriptor closed, signal dispositions
// and mask as a fresh process has them.
[[noreturn]] void exec_program(const Program& program) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  ::dup3(kExecErrorFd, 3, O_CLOEXEC);
  ::close_range(4, ~0u, 0);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(program.path, program.argv, environ);
  const int err = errno;
  const ssize_t ignored = ::write(3, &err, sizeof err);
  (void)ignored;
  ::_exit(127);
}

// Starts the program sharing this process's memory until its exec (a vfork
// on a stack of its own), so that the init's memory is never copied.
long start_program(const Program& program) {
  alignas(16) static char stack[64 * 1024];
  return ::clone([](void* p) -> int { exec_program(*static_cast<const Program*>(p)); }, stack + sizeof stack,
                 CLONE_VM | CLONE_VFORK | SIGCHLD, const_cast<Program*>(&program));
}

// Without a PID namespace the init's death signal is SIGTERM, handled by
// ending the whole process group, so that the group goes with the shell even
// when the shell is killed with SIGKILL.
void end_own_group(int) { ::kill(0, SIGKILL); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) return 127;
  const bool pid_namespace = std::strcmp(argv[1], "namespace") == 0;
  const pid_t shell_pid = static_cast<pid_t>(std::strtol(argv[2], nullptr, 10));
  const Program program{argv[3], argv + 4};

  // The shell's child armed the death signal and made the process group
  // before the exec, which keeps both; every signal is still blocked, so a
  // SIGTERM from the shell's death waits for the handler.
  if (!pid_namespace) {
    struct sigaction on_term {};
    on_term.sa_handler = end_own_group;
    ::sigaction(SIGTERM, &on_term, nullptr);
  }
  // Outside a PID namespace the parent is visible: if the shell ended before
  // the death signal was armed, end now.
  if (!pid_namespace && ::getppid() != shell_pid) ::_exit(1);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);

  const long started = start_program(program);
  // The program holds its own copies now; the shell's read of the exec error
  // pipe ends with this close.
  for (const int fd : {0, 1, 2, kExecErrorFd}) ::close(fd);

  int status = 0;
  bool reported = false;
  while (!reported) {
    int st = 0;
    const pid_t w = ::waitpid(-1, &st, 0);
    if (w < 0) {
      if (errno == EINTR) continue;
      break;  // nothing left to wait for
    }
    if (started > 0 && w == started) {
      status = st;
      reported = true;
    }
  }
  if (reported) {
    const ssize_t ignored = ::write(kStatusFd, &status, sizeof status);
    (void)ignored;
  }
  if (!pid_namespace) ::kill(0, SIGKILL);
  ::_exit(started > 0 ? 0 : 127);
}
