// Windows: the program runs without a console window (CREATE_NO_WINDOW), so
// a short-lived helper never flashes one up in front of the user. Both
// outputs are drained at the same time and standard input is fed from a
// thread of its own, so that a child that fills one pipe while we wait on
// another cannot stall.

#include <thread>

#include "platform/run_program.hpp"
#include "platform/win32/run_to_end.hpp"

namespace qv::platform {
namespace win32 {
namespace {

void drain(HANDLE pipe, std::string& into) {
  char buffer[8192];
  DWORD n = 0;
  // Ends at the end of the stream (ERROR_BROKEN_PIPE) or on any failure.
  while (::ReadFile(pipe, buffer, sizeof buffer, &n, nullptr) && n > 0) into.append(buffer, n);
}

}  // namespace

std::expected<ProgramOutput, std::string> run_to_end(StartRequest request, const std::string& stdin_text) {
  request.std_in = StdIn::Pipe;
  request.std_out = StdOut::Pipe;
  auto started = start_process(request);
  if (!started) return std::unexpected(started.error());
  started->thread.reset();

  ProgramOutput result;
  std::thread feeder([&] {
    std::size_t written = 0;
    while (written < stdin_text.size()) {
      DWORD n = 0;
      const auto chunk = static_cast<DWORD>(std::min<std::size_t>(stdin_text.size() - written, 1 << 16));
      if (!::WriteFile(started->stdin_write.get(), stdin_text.data() + written, chunk, &n, nullptr)) break;
      written += n;
    }
    started->stdin_write.reset();
  });
  std::thread errors([&] { drain(started->stderr_read.get(), result.stderr_bytes); });
  drain(started->stdout_read.get(), result.stdout_bytes);
  errors.join();
  feeder.join();

  ::WaitForSingleObject(started->process.get(), INFINITE);
  DWORD code = 0;
  if (::GetExitCodeProcess(started->process.get(), &code)) result.exit_code = static_cast<int>(code);
  return result;
}

}  // namespace win32

std::expected<ProgramOutput, std::string> run_program(const std::string& program,
                                                      const std::vector<std::string>& args,
                                                      const ProgramOptions& options) {
  return win32::run_to_end({.program = program,
                            .args = args,
                            .env = options.extra_env,
                            .working_dir = options.working_dir,
                            .creation_flags = CREATE_NO_WINDOW},
                           options.stdin_text);
}

}  // namespace qv::platform
