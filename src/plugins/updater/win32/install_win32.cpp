// Installing an update on Windows. A running program's files cannot be
// removed, but its folder can be renamed, so the swap takes the two renames
// (the installation aside, the new folder in) and the old folder that the
// program still runs from stays until the next start removes it. Updates
// come as a zip or a gzip'd tar; they hold no links (making one needs a
// right that users do not have), and no name that Windows would read as a
// device, a drive or a stream.

#include "platform/win32/win32_support.hpp"

#include <array>
#include <cctype>

#include "plugins/updater/install.hpp"
#include "plugins/updater/install_system.hpp"

namespace qv::plugins::updater {

std::string program_file_name(std::string_view program) { return std::string(program) + ".exe"; }

namespace system {
namespace {

namespace fs = std::filesystem;

std::error_code last_error() { return {static_cast<int>(::GetLastError()), std::system_category()}; }

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// The device names that Windows finds in every folder, also with an
// extension ("nul.txt").
bool is_device_name(std::string_view part) {
  const std::string_view stem = part.substr(0, part.find('.'));
  for (const std::string_view device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
    if (ascii_iequals(stem, device)) return true;
  }
  if (stem.size() == 4 && (ascii_iequals(stem.substr(0, 3), "COM") || ascii_iequals(stem.substr(0, 3), "LPT")) &&
      stem[3] >= '0' && stem[3] <= '9')
    return true;
  return false;
}

}  // namespace

const std::string_view kArchiveKind = "a zip or gzip'd tar archive";
const bool kLinksAllowed = false;
const bool kRunningProgramsKeepTheirFiles = true;

// Read-only attributes are cleared first; a link or junction is removed
// itself, never what it leads to.
std::error_code remove_tree(const fs::path& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return {};
    return {static_cast<int>(error), std::system_category()};
  }
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0)
    ::SetFileAttributesW(path.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  const bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  if (folder && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    std::error_code ec;
    for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
      if (auto failed = remove_tree(it->path())) return failed;
    }
    if (ec) return ec;
  }
  if (!(folder ? ::RemoveDirectoryW(path.c_str()) : ::DeleteFileW(path.c_str()))) return last_error();
  return {};
}

std::error_code make_staged_folder(const fs::path& path) {
  if (::CreateDirectoryW(path.c_str(), nullptr)) return {};
  if (::GetLastError() == ERROR_ALREADY_EXISTS) return std::make_error_code(std::errc::file_exists);
  return last_error();
}

// The staged folder inherits the access rules of the folder that holds the
// installation, as the installation did.
void take_access_of(const fs::path&, const fs::path&) {}

std::expected<void, std::string> sync_tree(const fs::path& top) {
  const auto failed = [](const std::string& why) {
    return std::unexpected("the update could not be written to disk: " + why);
  };
  std::error_code ec;
  for (fs::recursive_directory_iterator it(top, fs::directory_options::none, ec), end; !ec && it != end;
       it.increment(ec)) {
    const auto status = it->symlink_status(ec);
    if (ec) break;
    // Folders' entries are kept by the file system's own journal.
    if (!fs::is_regular_file(status)) continue;
    platform::win32::Handle file(::CreateFileW(it->path().c_str(), GENERIC_WRITE,
                                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file || !::FlushFileBuffers(file.get()))
      return failed(platform::win32::path_text(it->path()) + ": " + platform::win32::last_error_text());
  }
  if (ec) return failed(ec.message());
  return {};
}

void sync_folder_quietly(const fs::path&) {}

bool exchange(const fs::path&, const fs::path&) { return false; }

void support_formats(const ArchiveLibrary& a, archive* reader) {
  a.archive_read_support_filter_gzip(reader);
  a.archive_read_support_format_tar(reader);
  a.archive_read_support_format_zip(reader);
}

const char* entry_name(const ArchiveLibrary& a, archive_entry* entry) { return a.archive_entry_pathname_utf8(entry); }

bool name_part_allowed(std::string_view part) {
  for (const char c : part) {
    if (static_cast<unsigned char>(c) < 32 || std::string_view("\\:<>\"|?*").find(c) != std::string_view::npos)
      return false;
  }
  // Windows drops a trailing dot or space, so such a name would stand for
  // another one.
  if (part.ends_with('.') || part.ends_with(' ')) return false;
  return !is_device_name(part);
}

// Modes mean nothing here but a read-only attribute, which would only keep
// the next update from removing the folder: none are taken.
int extract_options() {
  return ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
         ARCHIVE_EXTRACT_NO_OVERWRITE;
}

void adjust_entry(const ArchiveLibrary&, archive_entry*) {}

}  // namespace system
}  // namespace qv::plugins::updater
