#include "platform/where.hpp"

#include "platform/win32/run_to_end.hpp"

namespace qv::platform {

// where.exe of the system folder, by its full path: a where.exe in the
// current folder or beside the executable is never run in its place.
std::expected<ProgramOutput, std::string> run_where(const std::string& name) {
  return win32::run_to_end(
      {.program = win32::narrow_lossless((win32::system_folder() / L"where.exe").native()), .args = {name}, .creation_flags = CREATE_NO_WINDOW},
      {});
}

}  // namespace qv::platform
