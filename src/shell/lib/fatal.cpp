/*
 * Writes the message, flushes the open streams, since _Exit need not, and ends the process without
 * running destructors or exit handlers.
 */
#include "shell/lib/fatal.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace qv::shell {

void die(std::string_view message) {
  std::string line(message);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(nullptr);
  std::_Exit(kFatalExitCode);
}

}  // namespace qv::shell
