#pragma once
// Where this build keeps its own programs that run beside the application:
// the stand-ins for the Windows tools it talks to (`where`, `wslpath`) and
// the init of a child unit (`quorvel-unit-init`).

#include <string>
#include <string_view>

namespace qv::platform::posix {

// The full path of the stand-in program `name`: beside the running
// executable when it is there (an installed or built application), else in
// the build's own output folder (test programs). When neither holds it the
// bare name is returned, to be searched for on PATH.
std::string stand_in_tool(std::string_view name);

}  // namespace qv::platform::posix
