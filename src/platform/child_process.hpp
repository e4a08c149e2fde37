#pragma once
// A long-lived child process with job semantics: the child and every process
// it starts form one unit that a kill request ends as a whole, that ends when
// the handle is dropped, and that ends with the shell's process.
//
// On Linux the unit is built from what the machine allows, best first:
//   - a PID namespace of its own (as root, or through a user namespace): a
//     small init program of ours (quorvel-unit-init, beside the application)
//     is PID 1 there and starts the program. When that init ends, the kernel
//     ends every process in the namespace, also those that left the process
//     group or session. The init carries a
//     parent-death signal, so this holds even when the shell is killed with
//     SIGKILL;
//   - otherwise a process group of its own with a parent-death signal: a kill
//     request, dropping the handle and the shell's exit end the group, and
//     SIGKILL of the shell ends the program itself, but a descendant that
//     left the group can survive.
// Standard input reads nothing; standard output and standard error are pipes
// that the caller takes.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qv::platform {

enum class Containment { PidNamespace, ProcessGroup };

struct ChildSpawnOptions {
  // Looked up on PATH when it holds no "/".
  std::string program;
  std::vector<std::string> args;
  // Set on the child, in order, on top of the environment it inherits.
  std::vector<std::pair<std::string, std::string>> env;
};

// How the program ended: the exit code when it returned, the signal when a
// signal ended it.
struct ChildExitStatus {
  std::optional<int> code;
  std::optional<int> signal;
};

class ChildProcess {
 public:
  // The error is the operating system's description, e.g. "No such file or
  // directory (os error 2)".
  static std::expected<std::unique_ptr<ChildProcess>, std::string> spawn(const ChildSpawnOptions& options);

  // Ends every process of the unit (unless it was already reaped) and reaps
  // the child: dropping the handle kills.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The read ends of the program's standard output and standard error; each
  // can be taken once (-1 afterwards). The caller closes them.
  int take_stdout();
  int take_stderr();

  // Without waiting: the program's status once it has ended, nothing while
  // it runs. The answer concerns the program itself.
  std::expected<std::optional<ChildExitStatus>, std::string> try_wait();

  // Ends the program and every process of its unit with SIGKILL.
  std::expected<void, std::string> kill();

  Containment containment() const { return containment_; }

  // Names the unit for platform/listener_owner.hpp: here the unit's init,
  // the leader of its process group; on Windows the program itself, whose
  // descendants make up the unit.
  int unit_pid() const { return unit_pid_; }

 private:
  ChildProcess() = default;
  int unit_pid_ = -1;     // the init process: our direct child, leader of the unit's process group
  int status_fd_ = -1;    // the init writes the program's wait status here
  int stdout_fd_ = -1;
  int stderr_fd_ = -1;
  int slot_ = -1;         // index in the registry that the shell's exit walks
  bool reaped_ = false;
  std::optional<ChildExitStatus> status_;
  Containment containment_ = Containment::ProcessGroup;
};

// The strongest containment that a spawn on this machine gets.
Containment available_containment();

// The programs beside the application that a spawn needs, so that an update
// must bring them along: the unit's init on Linux, none on Windows (a job
// object contains the unit there).
std::vector<std::string> unit_programs();

// Ends every unit still alive. Runs by itself at the shell's exit
// (std::exit and std::quick_exit); exposed for callers that end otherwise.
void kill_all_children();

}  // namespace qv::platform
