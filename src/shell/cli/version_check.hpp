#pragma once
// The version check of a user-installed server: when the user has installed
// the server under ~/.quorvel-go/bin, both it and the shipped server are asked
// for their versions, and an installed one that is older than the shipped one
// is handed to the installation. It runs its programs synchronously and holds
// its thread until they end.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace qv::shell::cli {

// $HOME/.quorvel-go/bin/quorvel-go, from the HOME variable itself; none when
// it is unset, empty or not valid UTF-8.
std::optional<std::filesystem::path> cli_install_path();

// Brings the installed server up to date; `install_cli` is this on the
// running application. Its answer text is not used by the check.
using InstallCli = std::function<std::expected<std::string, std::string>()>;

// `bundled_cli` is the shipped server program (the one the shell launches).
// Success when nothing needs doing or the installation succeeded; otherwise
// the first failure's text, which the caller logs.
std::expected<void, std::string> sync_installed_cli(const std::filesystem::path& bundled_cli,
                                                    const InstallCli& install_cli);

}  // namespace qv::shell::cli
