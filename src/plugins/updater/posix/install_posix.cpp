#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>

#include "plugins/updater/install.hpp"

namespace qv::plugins::updater {
namespace {

namespace fs = std::filesystem;

struct ReaderDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriterDeleter {
  void operator()(archive* a) const { archive_write_free(a); }
};

std::string errno_text(int error) { return std::strerror(error); }

// An entry's name as a relative path inside the folder: "./" prefixes and
// trailing slashes dropped; empty, absolute and ".." paths refused.
std::expected<fs::path, std::string> entry_path(std::string_view name) {
  while (name.starts_with("./")) name.remove_prefix(2);
  while (name.ends_with('/')) name.remove_suffix(1);
  if (name.empty() || name == ".") return fs::path();  // the folder itself
  if (name.starts_with('/')) return std::unexpected("the update holds an absolute path: " + std::string(name));
  const fs::path path(name);
  for (const auto& part : path) {
    if (part == "..") return std::unexpected("the update holds a path that leaves its folder: " + std::string(name));
    if (part.empty() || part == ".") return std::unexpected("the update holds a malformed path: " + std::string(name));
  }
  return path;
}

// A symbolic link stays inside the folder when its target, read from the
// link's own folder, never climbs above the top.
bool link_stays_inside(const fs::path& link, std::string_view target) {
  if (target.empty() || target.starts_with('/')) return false;
  int depth = 0;
  for (const auto& part : link.parent_path()) {
    if (!part.empty()) ++depth;
  }
  for (const auto& part : fs::path(target)) {
    if (part == "..") {
      if (--depth < 0) return false;
    } else if (!part.empty() && part != ".") {
      ++depth;
    }
  }
  return true;
}

void remove_quietly(const fs::path& folder) {
  std::error_code ec;
  fs::remove_all(folder, ec);
}

std::expected<void, std::string> unpack(std::string_view bytes, const fs::path& into, const InstallLimits& limits) {
  std::unique_ptr<archive, ReaderDeleter> reader(archive_read_new());
  std::unique_ptr<archive, WriterDeleter> writer(archive_write_disk_new());
  if (!reader || !writer) return std::unexpected("out of memory while unpacking the update");
  archive_read_support_filter_gzip(reader.get());
  archive_read_support_format_tar(reader.get());
  // No owners (the user who installs owns the files), no set-id bits, and
  // never through a link or above the folder.
  archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME |
                                                   ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                   ARCHIVE_EXTRACT_NO_OVERWRITE);
  if (archive_read_open_memory(reader.get(), bytes.data(), bytes.size()) != ARCHIVE_OK)
    return std::unexpected(std::string("the update is not a gzip'd tar archive: ") +
                           archive_error_string(reader.get()));

  std::uint64_t entries = 0;
  std::uint64_t unpacked = 0;
  while (true) {
    archive_entry* entry = nullptr;
    const int rc = archive_read_next_header(reader.get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    if (rc != ARCHIVE_OK) {
      const char* why = archive_error_string(reader.get());
      return std::unexpected(std::string("the update archive is damaged: ") + (why ? why : "unreadable entry"));
    }
    if (++entries > limits.max_entries) return std::unexpected("the update archive has too many entries");
    const char* raw_name = archive_entry_pathname(entry);
    auto relative = entry_path(raw_name ? raw_name : "");
    if (!relative) return std::unexpected(relative.error());
    if (relative->empty()) continue;

    const auto type = archive_entry_filetype(entry);
    if (archive_entry_hardlink(entry) != nullptr)
      return std::unexpected("the update holds a hard link: " + relative->string());
    if (type == AE_IFLNK) {
      const char* target = archive_entry_symlink(entry);
      if (!link_stays_inside(*relative, target ? target : ""))
        return std::unexpected("the update holds a link that leaves its folder: " + relative->string());
    } else if (type != AE_IFREG && type != AE_IFDIR) {
      return std::unexpected("the update holds a special file: " + relative->string());
    }
    if (type == AE_IFREG) {
      const auto size = archive_entry_size(entry);
      if (size < 0 || static_cast<std::uint64_t>(size) > limits.max_unpacked_bytes - unpacked)
        return std::unexpected("the update unpacks to more than its size limit");
    }

    const std::string target = (into / *relative).string();
    archive_entry_set_pathname(entry, target.c_str());
    archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);
    archive_entry_set_uid(entry, getuid());
    archive_entry_set_gid(entry, getgid());
    if (archive_write_header(writer.get(), entry) != ARCHIVE_OK)
      return std::unexpected("the update's " + relative->string() +
                             " could not be written: " + archive_error_string(writer.get()));
    if (type == AE_IFREG) {
      const void* block = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      while (true) {
        const int data = archive_read_data_block(reader.get(), &block, &size, &offset);
        if (data == ARCHIVE_EOF) break;
        if (data != ARCHIVE_OK) {
          const char* why = archive_error_string(reader.get());
          return std::unexpected(std::string("the update archive is damaged: ") + (why ? why : "unreadable data"));
        }
        unpacked += size;
        if (unpacked > limits.max_unpacked_bytes) return std::unexpected("the update unpacks to more than its size limit");
        if (archive_write_data_block(writer.get(), block, size, offset) != ARCHIVE_OK)
          return std::unexpected("the update's " + relative->string() +
                                 " could not be written: " + archive_error_string(writer.get()));
      }
    }
    if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK)
      return std::unexpected("the update's " + relative->string() +
                             " could not be written: " + archive_error_string(writer.get()));
  }
  if (archive_write_close(writer.get()) != ARCHIVE_OK)
    return std::unexpected(std::string("the update could not be written: ") + archive_error_string(writer.get()));
  return {};
}

std::expected<void, std::string> check_unpacked(const fs::path& folder, const std::vector<std::string>& required) {
  for (const auto& name : required) {
    struct stat info{};
    const auto path = folder / name;
    if (lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
      return std::unexpected("the update has no " + name);
    if ((info.st_mode & S_IXUSR) == 0) return std::unexpected("the update's " + name + " is not executable");
  }
  return {};
}

}  // namespace

std::expected<fs::path, std::string> installation_folder() {
  std::error_code ec;
  const auto exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected("the program's own path cannot be read: " + ec.message());
  if (!exe.has_parent_path()) return std::unexpected("the program's folder cannot be found");
  return exe.parent_path();
}

std::expected<void, std::string> install_archive(std::string_view archive_bytes, const fs::path& installation,
                                                 const std::vector<std::string>& required,
                                                 const InstallLimits& limits) {
  struct stat info{};
  if (stat(installation.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
    return std::unexpected("the installation folder " + installation.string() + " does not exist");
  auto current = installation;
  while (!current.empty() && !current.has_filename()) current = current.parent_path();
  const auto parent = current.parent_path();
  const auto name = current.filename().string();

  // Beside the installation, so that the swap is a rename on one file system.
  std::string pattern = (parent / ("." + name + ".update-XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) {
    const int error = errno;
    return std::unexpected("the installation folder " + installation.string() + " cannot be written: " +
                           errno_text(error));
  }
  const fs::path staged(pattern);
  // mkdtemp makes the folder 0700; the installation keeps its own mode.
  chmod(staged.c_str(), info.st_mode & 07777);

  if (auto unpacked = unpack(archive_bytes, staged, limits); !unpacked) {
    remove_quietly(staged);
    return unpacked;
  }
  if (auto checked = check_unpacked(staged, required); !checked) {
    remove_quietly(staged);
    return checked;
  }

  // One atomic exchange where the file system offers it: the installation
  // path never stops naming a complete folder.
  if (renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, current.c_str(), RENAME_EXCHANGE) == 0) {
    remove_quietly(staged);  // now the old installation
    return {};
  }
  // Otherwise two renames: the old folder aside, the new one in; when the
  // second fails the old one goes back.
  std::string aside_pattern = (parent / ("." + name + ".old-XXXXXX")).string();
  if (mkdtemp(aside_pattern.data()) == nullptr || rmdir(aside_pattern.c_str()) != 0) {
    const int error = errno;
    remove_quietly(staged);
    return std::unexpected("the installation folder " + installation.string() + " cannot be written: " +
                           errno_text(error));
  }
  if (rename(current.c_str(), aside_pattern.c_str()) != 0) {
    const int error = errno;
    remove_quietly(staged);
    return std::unexpected("the installation folder " + installation.string() + " cannot be replaced: " +
                           errno_text(error));
  }
  if (rename(staged.c_str(), current.c_str()) != 0) {
    const int error = errno;
    rename(aside_pattern.c_str(), current.c_str());
    remove_quietly(staged);
    return std::unexpected("the installation folder " + installation.string() + " cannot be replaced: " +
                           errno_text(error));
  }
  remove_quietly(aside_pattern);
  return {};
}

}  // namespace qv::plugins::updater
