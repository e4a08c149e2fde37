// Linux: the kernel keeps the command line in /proc/self/cmdline, each
// argument ended by a NUL byte.

#include <fstream>

#include "platform/process_arguments.hpp"

namespace qv::platform {

std::vector<std::string> process_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> args;
  std::string arg;
  while (std::getline(in, arg, '\0')) args.push_back(arg);
  if (!args.empty()) args.erase(args.begin());
  return args;
}

}  // namespace qv::platform
