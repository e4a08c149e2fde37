#include "platform/win32/win32_support.hpp"

#include "platform/console.hpp"

#include <algorithm>

namespace qv::platform {

// Windows PowerShell in a console window of its own (CREATE_NEW_CONSOLE),
// started by its full path in the system folder (a powershell.exe in the
// current folder is never run in its place) and not waited for. It uses the new
// console's input and output rather than the shell's, which has none.
std::expected<void, std::string> start_console_in(const std::filesystem::path& folder) {
  auto started = win32::start_process({.program = win32::narrow_lossless(
                                           (win32::system_folder() / L"WindowsPowerShell" / L"v1.0" / L"powershell.exe")
                                               .native()),
                                       .args = {"-NoExit"},
                                       .working_dir = folder,
                                       .creation_flags = CREATE_NEW_CONSOLE,
                                       .std_in = win32::StdIn::Own,
                                       .std_out = win32::StdOut::Own});
  if (!started) return std::unexpected(started.error());
  return {};
}

bool write_standard_output(std::string_view bytes) {
  HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return false;
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 20));
    DWORD written = 0;
    if (!::WriteFile(out, bytes.data(), chunk, &written, nullptr) || written == 0) return false;
    bytes.remove_prefix(written);
  }
  return true;
}

}  // namespace qv::platform
