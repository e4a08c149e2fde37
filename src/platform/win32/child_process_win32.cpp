// Windows: the child runs in a job object of its own. It is started
// suspended, put into the job and only then resumed, so that nothing it
// starts can escape before the job holds it; every process it starts later
// joins the job by itself. The job kills every process in it when its last
// handle closes: dropping the handle, the shell's exit and the shell being
// killed (the system closes its handles) all end the whole unit.
//
// The child gets no console window (CREATE_NO_WINDOW); standard input is
// the null device, standard output and standard error are pipes that the
// caller takes as C runtime descriptors, opened for overlapped reads
// (platform/pipe_reader.hpp).

#include "platform/win32/win32_support.hpp"

#include <fcntl.h>
#include <io.h>

#include <map>
#include <mutex>

#include "platform/child_process.hpp"

namespace qv::platform {
namespace {

struct Unit {
  win32::Handle job;
  win32::Handle process;
};

// The units alive, by slot. The handles live here rather than in the
// ChildProcess so that kill_all_children can reach every one.
struct Registry {
  std::mutex mutex;
  std::map<int, Unit> units;
  int next = 0;
};

Registry& registry() {
  static Registry* r = new Registry;  // never destroyed: used until the very end
  return *r;
}

int to_descriptor(win32::Handle& handle) {
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle.get()), _O_RDONLY | _O_BINARY);
  if (fd >= 0) handle.release();
  return fd;
}

}  // namespace

std::expected<std::unique_ptr<ChildProcess>, std::string> ChildProcess::spawn(const ChildSpawnOptions& options) {
  win32::Handle job(::CreateJobObjectW(nullptr, nullptr));
  if (!job) return std::unexpected(win32::last_error_text());
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits))
    return std::unexpected(win32::last_error_text());

  auto started = win32::start_process({
      .program = options.program,
      .args = options.args,
      .env = options.env,
      .creation_flags = CREATE_NO_WINDOW | CREATE_SUSPENDED,
      .std_in = win32::StdIn::Null,
      .std_out = win32::StdOut::Pipe,
      .overlapped_output = true,
  });
  if (!started) return std::unexpected(started.error());

  if (!::AssignProcessToJobObject(job.get(), started->process.get())) {
    const std::string error = win32::last_error_text();
    ::TerminateProcess(started->process.get(), 1);
    return std::unexpected(error);
  }
  if (::ResumeThread(started->thread.get()) == static_cast<DWORD>(-1)) {
    const std::string error = win32::last_error_text();
    ::TerminateJobObject(job.get(), 1);
    return std::unexpected(error);
  }
  started->thread.reset();

  std::unique_ptr<ChildProcess> child(new ChildProcess);
  child->unit_pid_ = static_cast<int>(started->pid);
  child->stdout_fd_ = to_descriptor(started->stdout_read);
  child->stderr_fd_ = to_descriptor(started->stderr_read);
  child->containment_ = available_containment();
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  child->slot_ = r.next++;
  r.units.emplace(child->slot_, Unit{std::move(job), std::move(started->process)});
  return child;
}

ChildProcess::~ChildProcess() {
  if (stdout_fd_ >= 0) ::_close(stdout_fd_);
  if (stderr_fd_ >= 0) ::_close(stderr_fd_);
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  if (auto it = r.units.find(slot_); it != r.units.end()) {
    // Closing the job's last handle would end the unit too; terminating
    // first makes the end immediate and independent of other handles.
    ::TerminateJobObject(it->second.job.get(), 1);
    r.units.erase(it);
  }
}

int ChildProcess::take_stdout() { return std::exchange(stdout_fd_, -1); }
int ChildProcess::take_stderr() { return std::exchange(stderr_fd_, -1); }

std::expected<std::optional<ChildExitStatus>, std::string> ChildProcess::try_wait() {
  if (status_) return status_;
  HANDLE process = nullptr;
  {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.units.find(slot_);
    if (it == r.units.end()) return std::unexpected(std::string("the child process is gone"));
    process = it->second.process.get();
    const DWORD wait = ::WaitForSingleObject(process, 0);
    if (wait == WAIT_TIMEOUT) return std::optional<ChildExitStatus>();
    if (wait != WAIT_OBJECT_0) return std::unexpected(win32::last_error_text());
    DWORD code = 0;
    if (!::GetExitCodeProcess(process, &code)) return std::unexpected(win32::last_error_text());
    // Exit codes are unsigned here; the shell reads them as signed 32-bit.
    status_ = ChildExitStatus{static_cast<int>(code), std::nullopt};
  }
  reaped_ = true;
  return status_;
}

std::expected<void, std::string> ChildProcess::kill() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.units.find(slot_);
  if (it == r.units.end()) return std::unexpected(std::string("the child process is gone"));
  if (!::TerminateJobObject(it->second.job.get(), 1)) return std::unexpected(win32::last_error_text());
  return {};
}

// A job object holds every descendant, also those started after a parent
// left, and ends them when the shell is killed: the guarantee that a PID
// namespace gives on Linux.
Containment available_containment() { return Containment::PidNamespace; }

std::vector<std::string> unit_programs() { return {}; }

void kill_all_children() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  for (auto& [slot, unit] : r.units) ::TerminateJobObject(unit.job.get(), 1);
}

}  // namespace qv::platform
