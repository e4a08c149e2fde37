#include "platform/where.hpp"

#include "platform/posix/stand_in_tools.hpp"

namespace qv::platform {

// No console window to suppress here; the stand-in `where` is run directly.
std::expected<ProgramOutput, std::string> run_where(const std::string& name) {
  return run_program(posix::stand_in_tool("where"), {name});
}

}  // namespace qv::platform
