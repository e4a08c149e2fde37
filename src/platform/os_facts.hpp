#pragma once
// Facts about the operating system that do not change while the program
// runs, in the words the page's operating-system interface uses.

#include <string>

namespace qv::platform {

struct OsFacts {
  std::string type;           // "linux", "windows", "macos"
  std::string platform;       // "linux", "windows", "macos"
  std::string family;         // "unix" or "windows"
  std::string arch;           // the machine, e.g. "x86_64", "aarch64"
  std::string exe_extension;  // "" or "exe"
  std::string version;        // the kernel's or system's release
};

OsFacts os_facts();

}  // namespace qv::platform
