// A stand-in for the shell in the containment tests: starts the stand-in
// server (which starts descendants of its own, one of them detached through
// setsid) with the process layer, reports "ready" on standard output, waits
// for its standard input to end, and then ends as the first argument says:
//   sigkill      waits to be killed from outside
//   quick_exit   ends through std::quick_exit, as the application does
//   exit         returns from main
// Usage: unit_holder MODE STAND_IN_PATH

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/child_process.hpp"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::string_view mode = argv[1];
  auto child = qv::platform::ChildProcess::spawn(
      {argv[2], {"--print-logs", "--log-level", "WARN", "serve", "--hostname", "127.0.0.1", "--port", "0"}, {}});
  if (!child) {
    std::fprintf(stderr, "%s\n", child.error().c_str());
    return 3;
  }
  // The server writes "listening on ..." to standard error once its
  // descendants are started.
  const int err = (*child)->take_stderr();
  std::string seen;
  char buf[512];
  while (seen.find("listening on") == std::string::npos) {
    const ssize_t n = ::read(err, buf, sizeof buf);
    if (n <= 0) return 4;
    seen.append(buf, static_cast<std::size_t>(n));
  }
  std::printf("ready\n");
  std::fflush(stdout);
  while (::read(0, buf, sizeof buf) > 0) {
  }
  if (mode == "quick_exit") std::quick_exit(0);
  if (mode == "exit") return 0;
  for (;;) ::pause();
}
