#pragma once
// The bash script that starts the server inside WSL, installing it first
// when it is missing, and the POSIX shell quoting it is built with.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/cli/install_source.hpp"

namespace qv::shell {

using EnvPairs = std::vector<std::pair<std::string, std::string>>;

// `text` in apostrophes, each apostrophe inside written as '"'"'; the empty
// text is ''.
std::string shell_quote(std::string_view text);
std::vector<std::string> shell_quote_all(const std::vector<std::string>& args);
// Appends NAME='value' for each pair, leaving out the four names that the
// script sets itself (compared exactly).
void shell_env_assignments(const EnvPairs& envs, std::vector<std::string>& out);

// The script, lines joined with line feeds and no line feed at the end.
// `inline_envs` are written as assignments on the last line. Values that
// must not appear in a command line travel in the environment instead:
// `passed_names` names them. The script takes them out of its environment
// first, so that nothing it runs before the server inherits them, and gives
// them to the server alone on its exec line.
std::string wsl_launch_script(const std::vector<std::string>& args, const EnvPairs& inline_envs,
                              const std::vector<std::string>& passed_names, std::string_view app_version,
                              const InstallSource& install);

}  // namespace qv::shell
