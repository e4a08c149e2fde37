#pragma once
// Installing a verified update: the update is an archive of the
// application folder (a gzip'd tar; on Windows also a zip). It is unpacked
// into a new folder beside the installation, checked, written to disk and
// swapped in by renames, so that a failure at any step leaves the old
// installation complete and runnable.
//
// Where the file system cannot exchange two folders in one step, the swap
// takes two renames (the installation aside, the new folder in). A journal
// beside the installation names the folders and the step, so that an
// installation that was cut off (a kill, a power loss) is finished or undone
// by the next start or installation: the installation path then again holds
// a complete old or new folder, and nothing else is left beside it.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::plugins::updater {

struct InstallLimits {
  // Sum of the unpacked files' sizes.
  std::uint64_t max_unpacked_bytes = 4ull << 30;
  std::uint64_t max_entries = 100'000;
};

// For tests: the swap as a file system without the one-step exchange makes
// it, and a call at each step of an installation ("unpacking", "swapping",
// "between renames", "swapped"), where a test may end the process to stand
// for a crash.
struct InstallHooks {
  bool without_exchange = false;
  std::function<void(std::string_view step)> at;
};

// The file name of the program `program` in an installation on this system
// ("<program>.exe" on Windows).
std::string program_file_name(std::string_view program);

// The installation that the running program belongs to: the folder it was
// started from or, when it was started from a folder that an interrupted
// installation left beside its installation, that installation.
std::expected<std::filesystem::path, std::string> installation_folder();

// What finding an interrupted installation did.
enum class Recovery {
  Nothing,           // no installation had been interrupted
  Cleaned,           // the update's folder is gone; the installation is the
                     // folder that the one-step exchange left in place
  KeptOld,           // the old installation stays; the update's folder is gone
  KeptNew,           // the update was completed
  RemovedLeftovers,  // folders that an older build left behind were removed
};

// Finishes or undoes an installation of `installation` that was
// interrupted. The error names what could not be read or moved; the journal
// then stays for the next attempt.
std::expected<Recovery, std::string> recover_installation(const std::filesystem::path& installation);

// Replaces `installation` by the archive's content. `required` names files
// that must be executable regular files at the top of the unpacked folder
// (the program and its server); without them nothing is swapped. An
// interrupted earlier installation is recovered first.
std::expected<void, std::string> install_archive(std::string_view archive_bytes,
                                                 const std::filesystem::path& installation,
                                                 const std::vector<std::string>& required,
                                                 const InstallLimits& limits = {}, const InstallHooks& hooks = {});

}  // namespace qv::plugins::updater
