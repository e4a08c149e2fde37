#include "shell/cli/version_check.hpp"

#include <cstdlib>
#include <system_error>

#include "logging/log.hpp"
#include "platform/run_program.hpp"
#include "shell/log_targets.hpp"
#include "util/semver.hpp"
#include "util/text.hpp"

namespace qv::shell::cli {
namespace {

// The program file at `path`, or at `path` with ".exe" appended: a Windows
// build ships and installs its programs with that suffix, and the check
// should find them there too. The exact name wins when both exist.
std::optional<std::filesystem::path> existing_program(const std::filesystem::path& path) {
  std::error_code ec;
  if (std::filesystem::exists(path, ec)) return path;
  std::filesystem::path with_exe = path;
  with_exe += ".exe";
  if (std::filesystem::exists(with_exe, ec)) return with_exe;
  return std::nullopt;
}

enum class VersionQueryError { CannotStart, NonZeroExit };

struct VersionQuery {
  std::optional<VersionQueryError> error;
  std::string detail;  // the system's text when the program could not start
  std::string output;  // trimmed standard output otherwise
};

// Runs `program --version` with empty input, the shell's environment and
// working folder, and no time limit.
VersionQuery query_version(const std::filesystem::path& program) {
  auto run = platform::run_program(program.string(), {"--version"});
  if (!run) return {VersionQueryError::CannotStart, run.error(), {}};
  if (!run->success()) return {VersionQueryError::NonZeroExit, {}, {}};
  return {std::nullopt, {}, std::string(util::trim_unicode(util::utf8_lossy(run->stdout_bytes)))};
}

}  // namespace

std::optional<std::filesystem::path> cli_install_path() {
  const char* home = std::getenv("HOME");
  // An empty HOME would make the path relative to the working folder, and
  // the check would run whatever program lies there; treat it as unset.
  if (home == nullptr || *home == '\0' || !util::is_valid_utf8(home)) return std::nullopt;
  return std::filesystem::path(home) / ".quorvel-go/bin" / "quorvel-go";
}

std::expected<void, std::string> sync_installed_cli(const std::filesystem::path& bundled_cli,
                                                    const InstallCli& install_cli) {
  const auto first = cli_install_path();
  if (!first || !existing_program(*first)) {
    log::info(target::kCli, "No CLI installation found, skipping sync");
    return {};
  }

  const auto install_path = cli_install_path();
  if (!install_path) return std::unexpected(std::string("Could not determine CLI install path"));
  const auto installed_program = existing_program(*install_path).value_or(*install_path);

  const VersionQuery installed = query_version(installed_program);
  if (installed.error == VersionQueryError::CannotStart)
    return std::unexpected("Failed to get CLI version: " + installed.detail);
  if (installed.error == VersionQueryError::NonZeroExit)
    return std::unexpected(std::string("Failed to get CLI version"));
  const auto cli_version = util::parse_semver(installed.output);
  if (!cli_version)
    return std::unexpected("Failed to parse CLI version '" + installed.output + "': " + cli_version.error());

  const auto bundled_program = existing_program(bundled_cli);
  if (!bundled_program)
    return std::unexpected(std::string("Bundled sidecar not found, cannot determine target version"));
  const VersionQuery bundled = query_version(*bundled_program);
  if (bundled.error == VersionQueryError::CannotStart)
    return std::unexpected("Failed to query bundled CLI version: " + bundled.detail);
  if (bundled.error == VersionQueryError::NonZeroExit)
    return std::unexpected(std::string("Bundled CLI failed to report version"));
  const auto bundled_version = util::parse_semver(bundled.output);
  if (!bundled_version)
    return std::unexpected("Failed to parse bundled CLI version '" + bundled.output + "': " +
                           bundled_version.error());

  const std::string cli_text = cli_version->to_string();
  const std::string bundled_text = bundled_version->to_string();
  if (*cli_version >= *bundled_version) {
    log::info(target::kCli, "Installed CLI is up to date with bundled, skipping sync",
              {{"cli_version", cli_text}, {"bundled_version", bundled_text}});
    return {};
  }

  log::info(target::kCli, "Installed CLI is older than bundled, syncing",
            {{"cli_version", cli_text}, {"bundled_version", bundled_text}});
  if (auto installed_now = install_cli(); !installed_now) return std::unexpected(installed_now.error());
  log::info(target::kCli, "Synced installed CLI");
  return {};
}

}  // namespace qv::shell::cli
