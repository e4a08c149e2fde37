/*
 * Reports fixed Linux identifiers plus the machine and release strings from uname; if uname fails,
 * both stay empty.
 */
#include <sys/utsname.h>

#include "platform/os_facts.hpp"

namespace qv::platform {

OsFacts os_facts() {
  OsFacts facts{.type = "linux", .platform = "linux", .family = "unix", .arch = {}, .exe_extension = "", .version = {}};
  utsname names{};
  if (::uname(&names) == 0) {
    facts.arch = names.machine;
    facts.version = names.release;
  }
  return facts;
}

}  // namespace qv::platform
