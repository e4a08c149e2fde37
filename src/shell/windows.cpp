#include "shell/windows.hpp"

namespace qv::shell {

std::string main_window_init_script(bool updater_enabled, bool wsl) {
  const auto flag = [](bool v) { return v ? "true" : "false"; };
  std::string script = "\n";
  const auto line = [&](std::string_view statement) {
    script.append(12, ' ');
    script += statement;
    script += '\n';
  };
  // "?" "?=" is split so that the compiler does not read a trigraph.
  line("window.__QUORVEL__ ?" "?= {};");
  line(std::string("window.__QUORVEL__.updaterEnabled = ") + flag(updater_enabled) + ";");
  line(std::string("window.__QUORVEL__.wsl = ") + flag(wsl) + ";");
  line("window.__QUORVEL__.platform = \"desktop-command\";");
  script.append(10, ' ');
  return script;
}

void on_second_instance(const framework::AppHandle& /*app*/, std::vector<std::string> /*args*/,
                        std::string /*cwd*/) {}

}  // namespace qv::shell
