#include "platform/where.hpp"

#include "platform/win32/run_to_end.hpp"

namespace qv::platform {

// The system's program search finds where.exe in System32; a where.exe
// beside the running executable comes first (the tests put a stand-in there,
// since Wine's own does not search).
std::expected<ProgramOutput, std::string> run_where(const std::string& name) {
  return win32::run_to_end({.program = "where", .args = {name}, .creation_flags = CREATE_NO_WINDOW}, {});
}

}  // namespace qv::platform
