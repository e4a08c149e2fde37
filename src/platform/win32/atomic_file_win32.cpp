// Windows: the new content goes into a fresh file beside the target, is
// flushed to disk, and MoveFileExW puts it in the target's place in one step
// (MOVEFILE_WRITE_THROUGH returns only once the rename is on disk).

#include "platform/win32/win32_support.hpp"

#include <sddl.h>

#include <atomic>

#include "platform/atomic_file.hpp"

namespace qv::platform {
namespace {

// Windows has no permission bits. A mode that gives the group and others
// nothing (0600) becomes an access list that admits the user and the
// system alone; any other mode keeps what the folder passes on.
std::optional<std::wstring> private_descriptor() {
  auto sid = win32::current_user_sid();
  if (!sid) return std::nullopt;
  return L"D:P(A;;FA;;;" + *sid + L")(A;;FA;;;SY)";
}

}  // namespace

std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path, std::string_view content,
                                                       const AtomicWriteOptions& options) {
  const std::filesystem::path dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(L".");
  static std::atomic<unsigned> counter{0};

  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, FALSE};
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if ((options.mode & 077) == 0) {
    auto text = private_descriptor();
    if (!text || !::ConvertStringSecurityDescriptorToSecurityDescriptorW(text->c_str(), SDDL_REVISION_1, &descriptor,
                                                                         nullptr))
      return std::unexpected(win32::last_error_text());
    sa.lpSecurityDescriptor = descriptor;
  }

  // A name nobody else uses: CREATE_NEW fails rather than reuse a file.
  std::filesystem::path tmp;
  win32::Handle file;
  for (int attempt = 0; attempt < 100 && !file; ++attempt) {
    tmp = dir / (L"." + path.filename().native() + L".tmp-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                 std::to_wstring(counter++));
    file = win32::Handle(::CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, &sa, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file && ::GetLastError() != ERROR_FILE_EXISTS) break;
  }
  const DWORD create_error = ::GetLastError();
  if (descriptor != nullptr) ::LocalFree(descriptor);
  if (!file) return std::unexpected(win32::error_text(create_error));

  const auto fail = [&](DWORD code) -> std::expected<void, std::string> {
    file.reset();
    ::DeleteFileW(tmp.c_str());
    return std::unexpected(win32::error_text(code));
  };
  std::string_view rest = content;
  while (!rest.empty()) {
    DWORD written = 0;
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(rest.size(), 1 << 20));
    if (!::WriteFile(file.get(), rest.data(), chunk, &written, nullptr)) return fail(::GetLastError());
    rest.remove_prefix(written);
  }
  if (!::FlushFileBuffers(file.get())) return fail(::GetLastError());
  file.reset();
  if (!::MoveFileExW(tmp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const DWORD code = ::GetLastError();
    ::DeleteFileW(tmp.c_str());
    return std::unexpected(win32::error_text(code));
  }
  return {};
}

}  // namespace qv::platform
