#include "shell/wsl_path.hpp"

#include "platform/wsl.hpp"
#include "util/text.hpp"

namespace qv::shell {

WslSystem system_wsl() {
  return WslSystem{.run_wsl = [](const std::vector<std::string>& args) { return platform::run_wsl(args); }};
}

std::expected<std::string, std::string> wsl_path(const std::string& path, WslConversion conversion,
                                                 const WslSystem& system) {
  const std::string option = conversion == WslConversion::ToWindows ? "-w" : "-u";

  std::string target = path;
  if (!path.empty() && path.front() == '~') {
    // The home folder inside the distribution, printed by its own shell
    // without a line break.
    const auto home_run = system.run_wsl({"-e", "sh", "-c", "printf '%s' \"$HOME\""});
    if (!home_run) return std::unexpected("Failed to get WSL home: " + home_run.error());
    if (!home_run->success()) return std::unexpected(std::string("Failed to get WSL home directory"));
    const std::string home(util::trim_unicode(util::utf8_lossy(home_run->stdout_bytes)));
    // "~alice/src" is not alice's home: the rest is appended to the current
    // user's home as it stands, with no separator added or removed.
    target = path == "~" ? home : home + path.substr(1);
  }

  const auto converted = system.run_wsl({"-e", "wslpath", option, target});
  if (!converted) return std::unexpected("Failed to run wslpath: " + converted.error());
  if (!converted->success()) {
    std::string message(util::trim_unicode(util::utf8_lossy(converted->stderr_bytes)));
    if (message.empty()) message = "wslpath failed";
    return std::unexpected(std::move(message));
  }
  return std::string(util::trim_unicode(util::utf8_lossy(converted->stdout_bytes)));
}

std::expected<std::string, std::string> wsl_path(const std::string& path, WslConversion conversion) {
  return wsl_path(path, conversion, system_wsl());
}

}  // namespace qv::shell
