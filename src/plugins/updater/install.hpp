#pragma once
// Installing a verified update: the update is a gzip'd tar of the
// application folder. It is unpacked into a new folder beside the
// installation, checked, and swapped in by renames, so that a failure at any
// step leaves the old installation complete and runnable.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace qv::plugins::updater {

struct InstallLimits {
  // Sum of the unpacked files' sizes.
  std::uint64_t max_unpacked_bytes = 4ull << 30;
  std::uint64_t max_entries = 100'000;
};

// The folder that the running program was started from.
std::expected<std::filesystem::path, std::string> installation_folder();

// Replaces `installation` by the archive's content. `required` names files
// that must be executable regular files at the top of the unpacked folder
// (the program and its server); without them nothing is swapped.
std::expected<void, std::string> install_archive(std::string_view archive_bytes,
                                                 const std::filesystem::path& installation,
                                                 const std::vector<std::string>& required,
                                                 const InstallLimits& limits = {});

}  // namespace qv::plugins::updater
