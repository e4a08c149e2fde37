#include "plugins/updater/install.hpp"

#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <system_error>

#include "framework/random_text.hpp"
#include "platform/atomic_file.hpp"
#include "platform/path_text.hpp"
#include "platform/process_arguments.hpp"
#include "platform/regular_file.hpp"
#include "plugins/updater/archive_library.hpp"
#include "plugins/updater/install_system.hpp"

namespace qv::plugins::updater {
namespace {

namespace fs = std::filesystem;
using platform::path_to_utf8;

// Names as the program works with them: UTF-8 on Windows, and on POSIX
// systems the bytes of the name unchanged, so that a name that is not UTF-8
// still leads to its own file (path_to_utf8 is for messages only).
std::string name_of(const fs::path& path) {
  const auto text = path.u8string();
  return {text.begin(), text.end()};
}
fs::path path_of(std::string_view name) { return fs::path(std::u8string(name.begin(), name.end())); }

struct ReaderDeleter {
  const ArchiveLibrary* lib;
  void operator()(archive* a) const { lib->archive_read_free(a); }
};
struct WriterDeleter {
  const ArchiveLibrary* lib;
  void operator()(archive* a) const { lib->archive_write_free(a); }
};

// One installation or recovery at a time in the whole process; across
// processes the single-instance claim keeps a second program away.
std::mutex& installing() {
  static auto* mutex = new std::mutex;  // never destroyed: threads may still hold it at exit
  return *mutex;
}

// The random part of the names of the staged and set-aside folders.
constexpr std::size_t kSuffixLength = 6;

// True for "<prefix>" followed by the random part (letters and digits, as
// mkdtemp wrote them in earlier builds and random_hex writes them now).
bool named_with(std::string_view file, std::string_view prefix) {
  if (!file.starts_with(prefix) || file.size() != prefix.size() + kSuffixLength) return false;
  for (char c : file.substr(prefix.size())) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alnum) return false;
  }
  return true;
}

// The names beside an installation "<parent>/<name>": the staged folder
// ".<name>.update-XXXXXX", the set-aside old installation ".<name>.old-XXXXXX"
// and the journal ".<name>.update-journal" of an installation under way.
struct Beside {
  fs::path parent;
  std::string name;

  fs::path at(std::string_view file) const { return parent / path_of(file); }
  fs::path installation() const { return at(name); }
  fs::path journal() const { return at(journal_name()); }
  std::string journal_name() const { return "." + name + ".update-journal"; }
  std::string staged_prefix() const { return "." + name + ".update-"; }
  std::string aside_prefix() const { return "." + name + ".old-"; }
  std::string new_staged_name() const { return staged_prefix() + framework::random_hex(kSuffixLength / 2); }
  std::string new_aside_name() const { return aside_prefix() + framework::random_hex(kSuffixLength / 2); }
};

std::expected<Beside, std::string> beside(const fs::path& installation) {
  std::error_code ec;
  auto current = fs::absolute(installation, ec);
  if (ec)
    return std::unexpected("the installation folder " + path_to_utf8(installation) + " cannot be found: " + ec.message());
  while (!current.empty() && !current.has_filename()) current = current.parent_path();
  const auto name = name_of(current.filename());
  if (name.empty() || name == "." || name == ".." || !current.has_parent_path() ||
      current.parent_path() == current)
    return std::unexpected("the installation folder " + path_to_utf8(installation) + " cannot be replaced");
  return Beside{current.parent_path(), name};
}

bool exists_here(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// The journal of an installation under way. Its steps:
//   "staging"   the staged folder is being filled, or is full and about to
//               be exchanged with the installation in one step, or holds
//               the old installation after that exchange. The installation
//               path holds a complete folder in every case: recovery
//               removes the staged folder.
//   "swapping"  the staged folder is complete and on disk; the installation
//               is being moved aside and the staged folder in. Which
//               folders exist tells how far it came (see recover_journal).
struct Journal {
  std::string step;
  std::string staged;
  std::optional<std::string> aside;
};

std::expected<void, std::string> write_journal(const Beside& where, const Journal& journal) {
  const nlohmann::json text = {{"step", journal.step},
                               {"staged", journal.staged},
                               {"aside", journal.aside ? nlohmann::json(*journal.aside) : nlohmann::json()}};
  return platform::write_file_atomically(where.journal(), text.dump());
}

std::expected<void, std::string> remove_journal(const Beside& where) {
  std::error_code ec;
  fs::remove(where.journal(), ec);
  if (ec && ec != std::errc::no_such_file_or_directory)
    return std::unexpected("the update journal " + path_to_utf8(where.journal()) + " cannot be removed: " + ec.message());
  system::sync_folder_quietly(where.parent);
  return {};
}

std::expected<std::optional<Journal>, std::string> read_journal(const Beside& where) {
  // The journal is a line of JSON; anything larger was not written by us.
  auto text = platform::read_regular_file(where.journal(), 4096);
  if (!text) {
    if (text.error().kind == platform::ReadFailure::Missing) return std::nullopt;
    return std::unexpected("the update journal " + path_to_utf8(where.journal()) +
                           " cannot be read: " + text.error().message);
  }
  const auto damaged = [&] {
    return std::unexpected("the update journal " + path_to_utf8(where.journal()) + " is damaged");
  };
  const auto doc = nlohmann::json::parse(*text, nullptr, false);
  if (!doc.is_object()) return damaged();
  const auto step = doc.find("step");
  const auto staged = doc.find("staged");
  const auto aside = doc.find("aside");
  if (step == doc.end() || staged == doc.end() || aside == doc.end() || !step->is_string() || !staged->is_string())
    return damaged();
  Journal journal{step->get<std::string>(), staged->get<std::string>(), std::nullopt};
  if (aside->is_string()) journal.aside = aside->get<std::string>();
  else if (!aside->is_null()) return damaged();
  // Only the names this program gives: a journal never leads the recovery
  // to any other path.
  if (!named_with(journal.staged, where.staged_prefix())) return damaged();
  if (journal.aside && !named_with(*journal.aside, where.aside_prefix())) return damaged();
  if (!((journal.step == "staging" && !journal.aside) || (journal.step == "swapping" && journal.aside))) return damaged();
  return journal;
}

std::string cannot_finish(const Beside& where, const std::string& why) {
  return "an interrupted update of " + path_to_utf8(where.installation()) + " cannot be finished: " + why;
}

std::error_code rename_path(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::rename(from, to, ec);
  return ec;
}

std::expected<Recovery, std::string> recover_journal(const Beside& where, const Journal& journal) {
  const auto installation = where.installation();
  const auto staged = where.at(journal.staged);
  Recovery done = Recovery::KeptOld;
  if (journal.step == "staging") {
    if (!exists_here(installation)) return std::unexpected(cannot_finish(where, "the installation folder is missing"));
    // Whichever folder the exchange left at the installation path is
    // complete; the other one goes.
    if (auto failed = system::remove_tree(staged)) return std::unexpected(cannot_finish(where, failed.message()));
    done = Recovery::Cleaned;
  } else {
    const auto aside = where.at(*journal.aside);
    const bool installed = exists_here(installation);
    const bool staged_left = exists_here(staged);
    if (installed && staged_left) {
      // Cut off before the installation was moved aside.
      if (auto failed = system::remove_tree(staged)) return std::unexpected(cannot_finish(where, failed.message()));
      done = Recovery::KeptOld;
    } else if (installed) {
      // Cut off after the new folder was moved in.
      if (auto failed = system::remove_tree(aside)) return std::unexpected(cannot_finish(where, failed.message()));
      done = Recovery::KeptNew;
    } else if (staged_left) {
      // Cut off between the two renames: the staged folder was complete and
      // on disk before the first one, so the update is completed.
      if (auto failed = rename_path(staged, installation)) return std::unexpected(cannot_finish(where, failed.message()));
      system::sync_folder_quietly(where.parent);
      if (auto failed = system::remove_tree(aside)) return std::unexpected(cannot_finish(where, failed.message()));
      done = Recovery::KeptNew;
    } else if (exists_here(aside)) {
      if (auto failed = rename_path(aside, installation)) return std::unexpected(cannot_finish(where, failed.message()));
      done = Recovery::KeptOld;
    } else {
      return std::unexpected(cannot_finish(where, "neither the old nor the new folder is left"));
    }
  }
  if (auto removed = remove_journal(where); !removed) return std::unexpected(removed.error());
  return done;
}

// Folders that an installation of an earlier build left without a journal
// (it kept none), and an old installation that the running program still
// used when the swap ended: only while the installation itself is in place,
// since without a journal nothing tells which of them it would be.
Recovery remove_leftovers(const Beside& where) {
  if (!exists_here(where.installation())) return Recovery::Nothing;
  const std::string journal_temp = "." + where.journal_name() + ".tmp-";
  std::vector<fs::path> found;
  std::error_code ec;
  for (fs::directory_iterator it(where.parent, ec), end; !ec && it != end; it.increment(ec)) {
    const auto file = name_of(it->path().filename());
    if (named_with(file, where.staged_prefix()) || named_with(file, where.aside_prefix()) ||
        file.starts_with(journal_temp))
      found.push_back(it->path());
  }
  bool removed = false;
  for (const auto& path : found) removed = !system::remove_tree(path) || removed;
  return removed ? Recovery::RemovedLeftovers : Recovery::Nothing;
}

std::expected<Recovery, std::string> recover(const Beside& where) {
  auto journal = read_journal(where);
  if (!journal) return std::unexpected(journal.error());
  Recovery done = Recovery::Nothing;
  if (*journal) {
    auto recovered = recover_journal(where, **journal);
    if (!recovered) return recovered;
    done = *recovered;
  }
  const Recovery leftovers = remove_leftovers(where);
  return done == Recovery::Nothing ? leftovers : done;
}

// The longest entry name taken; a path the system cannot name in one piece
// cannot be synced or removed either, and this also bounds how deep the tree
// goes.
constexpr std::size_t kMaxEntryName = 2048;

// An entry's name as a relative path inside the folder: "./" prefixes and
// trailing slashes dropped; empty, absolute and ".." paths refused.
std::expected<fs::path, std::string> entry_path(std::string_view name) {
  while (name.starts_with("./")) name.remove_prefix(2);
  while (name.ends_with('/')) name.remove_suffix(1);
  if (name.empty() || name == ".") return fs::path();  // the folder itself
  if (name.starts_with('/')) return std::unexpected("the update holds an absolute path: " + std::string(name));
  if (name.size() > kMaxEntryName) return std::unexpected("the update holds a path that is too long");
  fs::path path;
  for (std::string_view rest = name; true;) {
    const auto slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    if (part == "..") return std::unexpected("the update holds a path that leaves its folder: " + std::string(name));
    if (part == ".") return std::unexpected("the update holds a malformed path: " + std::string(name));
    // Doubled slashes name no part of their own.
    if (!part.empty()) {
      if (!system::name_part_allowed(part))
        return std::unexpected("the update holds a name this system cannot hold: " + std::string(name));
      path /= path_of(part);
    }
    if (slash == std::string_view::npos) break;
    rest = rest.substr(slash + 1);
  }
  return path;
}

std::optional<std::string> link_text(const fs::path& link) {
  std::error_code ec;
  const auto target = fs::read_symlink(link, ec);
  if (ec) return std::nullopt;
  return name_of(target);
}

// Where a link's `target`, read from the folder `at` (its parts below the
// top), leads inside `top`, following the links on the way as the system
// does: a link to a link that climbs climbs too. None when the way leaves
// the top, is absolute or loops.
std::optional<std::vector<std::string>> resolve_inside(const fs::path& top, std::vector<std::string> at,
                                                       std::string_view target, int& links_left) {
  if (target.empty() || target.starts_with('/')) return std::nullopt;
  while (!target.empty()) {
    const auto slash = target.find('/');
    const std::string_view part = target.substr(0, slash);
    target = slash == std::string_view::npos ? std::string_view() : target.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (at.empty()) return std::nullopt;
      at.pop_back();
      continue;
    }
    at.emplace_back(part);
    fs::path here = top;
    for (const auto& name : at) here /= path_of(name);
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(here, ec))) continue;
    if (--links_left < 0) return std::nullopt;
    const auto text = link_text(here);
    if (!text) return std::nullopt;
    at.pop_back();
    auto resolved = resolve_inside(top, std::move(at), *text, links_left);
    if (!resolved) return std::nullopt;
    at = std::move(*resolved);
  }
  return at;
}

// As many links as the system follows in one path.
constexpr int kMaxLinksFollowed = 40;

bool link_stays_inside(const fs::path& top, const fs::path& link, std::string_view target) {
  std::vector<std::string> at;
  for (const auto& part : link.parent_path()) {
    if (!part.empty()) at.push_back(name_of(part));
  }
  int links_left = kMaxLinksFollowed;
  return resolve_inside(top, std::move(at), target, links_left).has_value();
}

// Every link of the unpacked tree, judged in the finished tree: a link
// checked when it was unpacked may lead elsewhere once a later entry made
// a part of its way a link. With all links inside, no path leaves the tree.
std::expected<void, std::string> check_links(const fs::path& top) {
  std::error_code ec;
  for (fs::recursive_directory_iterator it(top, fs::directory_options::none, ec), end; !ec && it != end;
       it.increment(ec)) {
    const auto status = it->symlink_status(ec);
    if (ec) break;
    if (!fs::is_symlink(status)) continue;
    const auto relative = it->path().lexically_relative(top);
    const auto text = link_text(it->path());
    if (!text || !link_stays_inside(top, relative, *text))
      return std::unexpected("the update holds a link that leaves its folder: " + path_to_utf8(relative));
  }
  if (ec) return std::unexpected("the update could not be checked: " + ec.message());
  return {};
}

// The entry's path on disk, in the form of the system's paths (bytes on
// POSIX systems, UTF-16 on Windows); the other overload goes unused.
[[maybe_unused]] void set_entry_path(const ArchiveLibrary& a, archive_entry* entry, const char* path) {
  a.archive_entry_set_pathname(entry, path);
}
[[maybe_unused]] void set_entry_path(const ArchiveLibrary& a, archive_entry* entry, const wchar_t* path) {
  a.archive_entry_copy_pathname_w(entry, path);
}

std::expected<void, std::string> unpack(std::string_view bytes, const fs::path& into, const InstallLimits& limits) {
  const auto library = archive_library();
  if (!library) return std::unexpected("the update cannot be unpacked: " + library.error());
  const ArchiveLibrary& a = **library;
  std::unique_ptr<archive, ReaderDeleter> reader(a.archive_read_new(), ReaderDeleter{&a});
  std::unique_ptr<archive, WriterDeleter> writer(a.archive_write_disk_new(), WriterDeleter{&a});
  if (!reader || !writer) return std::unexpected("out of memory while unpacking the update");
  system::support_formats(a, reader.get());
  a.archive_write_disk_set_options(writer.get(), system::extract_options());
  if (a.archive_read_open_memory(reader.get(), bytes.data(), bytes.size()) != ARCHIVE_OK)
    return std::unexpected("the update is not " + std::string(system::kArchiveKind) + ": " +
                           a.archive_error_string(reader.get()));

  std::uint64_t entries = 0;
  std::uint64_t unpacked = 0;
  while (true) {
    archive_entry* entry = nullptr;
    const int rc = a.archive_read_next_header(reader.get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    if (rc != ARCHIVE_OK) {
      const char* why = a.archive_error_string(reader.get());
      return std::unexpected(std::string("the update archive is damaged: ") + (why ? why : "unreadable entry"));
    }
    if (++entries > limits.max_entries) return std::unexpected("the update archive has too many entries");
    // An entry whose name cannot be read would otherwise count as the
    // folder itself and be left out without a word.
    const char* raw_name = system::entry_name(a, entry);
    if (raw_name == nullptr) return std::unexpected("the update holds an entry whose name cannot be read");
    auto relative = entry_path(raw_name);
    if (!relative) return std::unexpected(relative.error());
    if (relative->empty()) continue;
    const std::string shown = path_to_utf8(*relative);

    const auto type = a.archive_entry_filetype(entry);
    if (a.archive_entry_hardlink(entry) != nullptr) return std::unexpected("the update holds a hard link: " + shown);
    if (type == AE_IFLNK) {
      if (!system::kLinksAllowed) return std::unexpected("the update holds a link: " + shown);
      const char* target = a.archive_entry_symlink(entry);
      if (!link_stays_inside(into, *relative, target ? target : ""))
        return std::unexpected("the update holds a link that leaves its folder: " + shown);
    } else if (type != AE_IFREG && type != AE_IFDIR) {
      return std::unexpected("the update holds a special file: " + shown);
    }
    if (type == AE_IFREG) {
      const auto size = a.archive_entry_size(entry);
      if (size < 0 || static_cast<std::uint64_t>(size) > limits.max_unpacked_bytes - unpacked)
        return std::unexpected("the update unpacks to more than its size limit");
    }

    const fs::path target = into / *relative;
    set_entry_path(a, entry, target.c_str());
    system::adjust_entry(a, entry);
    if (a.archive_write_header(writer.get(), entry) != ARCHIVE_OK)
      return std::unexpected("the update's " + shown + " could not be written: " + a.archive_error_string(writer.get()));
    if (type == AE_IFREG) {
      const void* block = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      while (true) {
        const int data = a.archive_read_data_block(reader.get(), &block, &size, &offset);
        if (data == ARCHIVE_EOF) break;
        if (data != ARCHIVE_OK) {
          const char* why = a.archive_error_string(reader.get());
          return std::unexpected(std::string("the update archive is damaged: ") + (why ? why : "unreadable data"));
        }
        unpacked += size;
        if (unpacked > limits.max_unpacked_bytes) return std::unexpected("the update unpacks to more than its size limit");
        if (a.archive_write_data_block(writer.get(), block, size, offset) != ARCHIVE_OK)
          return std::unexpected("the update's " + shown + " could not be written: " +
                                 a.archive_error_string(writer.get()));
      }
    }
    if (a.archive_write_finish_entry(writer.get()) != ARCHIVE_OK)
      return std::unexpected("the update's " + shown + " could not be written: " + a.archive_error_string(writer.get()));
  }
  if (a.archive_write_close(writer.get()) != ARCHIVE_OK)
    return std::unexpected(std::string("the update could not be written: ") + a.archive_error_string(writer.get()));
  return check_links(into);
}

std::expected<void, std::string> check_unpacked(const fs::path& folder, const std::vector<std::string>& required) {
  for (const auto& name : required) {
    std::error_code ec;
    const auto status = fs::symlink_status(folder / path_of(name), ec);
    if (ec || !fs::is_regular_file(status)) return std::unexpected("the update has no " + name);
    if ((status.permissions() & fs::perms::owner_exec) == fs::perms::none)
      return std::unexpected("the update's " + name + " is not executable");
  }
  return {};
}

// Whether this program was started from `installation` (its path may now
// name the new folder) or from `aside`.
bool runs_from(const fs::path& installation, const fs::path& aside) {
  const auto exe = platform::current_executable();
  if (!exe) return true;  // unknown: the old folder is kept, which is safe
  std::error_code ec;
  const auto folder = exe->parent_path();
  return fs::equivalent(folder, installation, ec) || fs::equivalent(folder, aside, ec) ||
         folder.lexically_normal() == installation.lexically_normal();
}

void step(const InstallHooks& hooks, std::string_view name) {
  if (hooks.at) hooks.at(name);
}

// Removes the staged folder and the journal of an installation that failed
// before the swap. When the folder cannot be removed the journal stays, so
// that the next start tries again.
void abandon_staged(const Beside& where, const fs::path& staged) {
  if (!system::remove_tree(staged)) (void)remove_journal(where);
}

}  // namespace

std::expected<fs::path, std::string> installation_folder() {
  const auto exe = platform::current_executable();
  if (!exe) return std::unexpected("the program's own path cannot be read: " + exe.error());
  if (!exe->has_parent_path()) return std::unexpected("the program's folder cannot be found");
  const auto folder = exe->parent_path();
  // Started from the staged or set-aside folder of an interrupted
  // installation (the installation path may be empty then): the
  // installation is the one its journal is for.
  const std::string name = name_of(folder.filename());
  for (const std::string_view kind : {".update-", ".old-"}) {
    if (name.size() <= 1 + kind.size() + kSuffixLength || name[0] != '.') continue;
    const std::size_t cut = name.size() - kSuffixLength - kind.size();
    if (std::string_view(name).substr(cut, kind.size()) != kind) continue;
    const Beside where{folder.parent_path(), name.substr(1, cut - 1)};
    const bool ours = kind == ".update-" ? named_with(name, where.staged_prefix()) : named_with(name, where.aside_prefix());
    if (ours && exists_here(where.journal())) return where.installation();
  }
  return folder;
}

std::expected<Recovery, std::string> recover_installation(const fs::path& installation) {
  auto where = beside(installation);
  if (!where) return std::unexpected(where.error());
  std::lock_guard lock(installing());
  return recover(*where);
}

std::expected<void, std::string> install_archive(std::string_view archive_bytes, const fs::path& installation,
                                                 const std::vector<std::string>& required, const InstallLimits& limits,
                                                 const InstallHooks& hooks) {
  auto found = beside(installation);
  if (!found) return std::unexpected(found.error());
  const Beside& where = *found;
  std::lock_guard lock(installing());
  if (auto recovered = recover(where); !recovered) return std::unexpected(recovered.error());

  const auto current = where.installation();
  std::error_code ec;
  if (!fs::is_directory(fs::status(current, ec)))
    return std::unexpected("the installation folder " + path_to_utf8(installation) + " does not exist");
  const auto cannot_write = [&](const std::string& why) {
    return std::unexpected("the installation folder " + path_to_utf8(installation) + " cannot be written: " + why);
  };

  // Beside the installation, so that the swap is a rename on one file
  // system. The journal names the folder before it exists, so that no
  // folder of ours is ever left without one.
  Journal journal{"staging", {}, std::nullopt};
  fs::path staged;
  for (int attempt = 0;; ++attempt) {
    journal.staged = where.new_staged_name();
    if (auto written = write_journal(where, journal); !written) return cannot_write(written.error());
    staged = where.at(journal.staged);
    const auto made = system::make_staged_folder(staged);
    if (!made) break;
    if (made != std::errc::file_exists || attempt == 8) {
      (void)remove_journal(where);
      return cannot_write(made.message());
    }
  }
  system::take_access_of(staged, current);
  step(hooks, "unpacking");

  if (auto unpacked = unpack(archive_bytes, staged, limits); !unpacked) {
    abandon_staged(where, staged);
    return unpacked;
  }
  if (auto checked = check_unpacked(staged, required); !checked) {
    abandon_staged(where, staged);
    return checked;
  }
  if (auto synced = system::sync_tree(staged); !synced) {
    abandon_staged(where, staged);
    return synced;
  }

  // One atomic exchange where the file system offers it: the installation
  // path never stops naming a complete folder.
  if (!hooks.without_exchange && system::exchange(staged, current)) {
    system::sync_folder_quietly(where.parent);
    step(hooks, "swapped");
    abandon_staged(where, staged);  // now the old installation
    return {};
  }

  // Otherwise two renames: the old folder aside, the new one in. The
  // journal, on disk before the first rename, lets a start after a crash
  // between them finish the swap.
  journal.step = "swapping";
  journal.aside = where.new_aside_name();
  const fs::path aside = where.at(*journal.aside);
  if (exists_here(aside)) {
    abandon_staged(where, staged);
    return cannot_write(std::make_error_code(std::errc::file_exists).message());
  }
  if (auto written = write_journal(where, journal); !written) {
    abandon_staged(where, staged);
    return cannot_write(written.error());
  }
  step(hooks, "swapping");
  const auto cannot_replace = [&](const std::error_code& error) {
    return std::unexpected("the installation folder " + path_to_utf8(installation) +
                           " cannot be replaced: " + error.message());
  };
  if (auto failed = rename_path(current, aside)) {
    abandon_staged(where, staged);
    return cannot_replace(failed);
  }
  step(hooks, "between renames");
  if (auto failed = rename_path(staged, current)) {
    // The old folder goes back; when even that fails, the journal stays and
    // the next start completes the swap.
    if (!rename_path(aside, current)) abandon_staged(where, staged);
    return cannot_replace(failed);
  }
  system::sync_folder_quietly(where.parent);
  step(hooks, "swapped");
  // Where a running program keeps its files from being removed, the old
  // folder that this program still runs from stays with the journal until
  // the next start, whose recovery removes it; removing what it can now
  // would take files from under the running program.
  if (system::kRunningProgramsKeepTheirFiles && runs_from(current, aside)) return {};
  // When the old folder cannot be removed the journal stays, so that the
  // next start tries again.
  if (!system::remove_tree(aside)) (void)remove_journal(where);
  return {};
}

}  // namespace qv::plugins::updater
