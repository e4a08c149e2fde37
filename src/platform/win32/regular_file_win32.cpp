// Windows: the file is opened for reading with every sharing mode (so a
// writer elsewhere is not blocked) and refused unless it is a file on disk:
// folders, pipes, consoles and devices such as NUL or COM1 are not read.

#include "platform/win32/win32_support.hpp"

#include <string>

#include "platform/regular_file.hpp"

namespace qv::platform {
namespace {

ReadError from_code(DWORD code) {
  const bool missing = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_INVALID_NAME ||
                       code == ERROR_BAD_NETPATH;
  return ReadError{missing ? ReadFailure::Missing : ReadFailure::Unreadable, win32::error_text(code)};
}

ReadError too_large(std::size_t limit) {
  return ReadError{ReadFailure::TooLarge, "larger than " + std::to_string(limit) + " bytes"};
}

}  // namespace

std::expected<std::string, ReadError> read_regular_file(const std::filesystem::path& path, std::size_t limit) {
  // The device namespace (pipes, consoles, serial ports) holds no file of
  // ours, and opening a pipe there would connect to whoever serves it.
  if (path.native().starts_with(L"\\\\.\\") || path.native().starts_with(L"//./"))
    return std::unexpected(ReadError{ReadFailure::NotRegular, "not a regular file"});
  // A folder cannot be opened without FILE_FLAG_BACKUP_SEMANTICS; asking
  // first gives it its own answer.
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_BAD_DEVICE || code == ERROR_PIPE_BUSY || code == ERROR_BAD_PIPE)
      return std::unexpected(ReadError{ReadFailure::NotRegular, "not a regular file"});
    return std::unexpected(from_code(code));
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return std::unexpected(ReadError{ReadFailure::NotRegular, "not a regular file"});

  win32::Handle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return std::unexpected(from_code(::GetLastError()));
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileType(file.get()) != FILE_TYPE_DISK || !::GetFileInformationByHandle(file.get(), &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return std::unexpected(ReadError{ReadFailure::NotRegular, "not a regular file"});
  const unsigned long long size = (static_cast<unsigned long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  if (size > limit) return std::unexpected(too_large(limit));

  // The size may change while we read; never read past the limit.
  std::string content;
  content.reserve(static_cast<std::size_t>(size));
  char buffer[64 * 1024];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(file.get(), buffer, sizeof buffer, &n, nullptr)) return std::unexpected(from_code(::GetLastError()));
    if (n == 0) break;
    if (content.size() + n > limit) return std::unexpected(too_large(limit));
    content.append(buffer, n);
  }
  return content;
}

}  // namespace qv::platform
