#include "shell/cli/wsl_script.hpp"

#include <array>

namespace qv::shell {
namespace {

// The script sets these itself, with values for the Linux side.
constexpr std::array<std::string_view, 4> kOwnNames = {"QUORVEL_EXPERIMENTAL_ICON_DISCOVERY",
                                                       "QUORVEL_EXPERIMENTAL_FILEWATCHER", "QUORVEL_CLIENT",
                                                       "XDG_STATE_HOME"};

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += sep;
    out += p;
  }
  return out;
}

// The installer is fetched over HTTPS only (also after redirects) into a
// file, and run only when the download completed (and, when the build
// configures one, only when its SHA-256 digest matches): piping a download
// straight into bash would run whatever part of it arrived.
std::vector<std::string> install_lines(std::string_view app_version, const InstallSource& install) {
  std::vector<std::string> lines = {
      "  INSTALLER=\"$(mktemp)\"",
      "  if ! curl --proto =https --proto-redir =https -fsSL -o \"$INSTALLER\" " + shell_quote(install.url) + "; then",
      "    rm -f \"$INSTALLER\"",
      "    echo " + shell_quote("The quorvel-go installer could not be downloaded from " + install.url +
                               "; nothing was run.") +
          " >&2",
      "    exit 1",
      "  fi",
  };
  if (!install.sha256.empty()) {
    for (auto& l : std::vector<std::string>{
             "  if ! printf '%s  %s\\n' " + shell_quote(install.sha256) +
                 " \"$INSTALLER\" | sha256sum -c --status; then",
             "    rm -f \"$INSTALLER\"",
             "    echo " + shell_quote("The quorvel-go installer downloaded from " + install.url +
                                      " does not match its expected SHA-256 digest; it was not run.") +
                 " >&2",
             "    exit 1",
             "  fi",
         })
      lines.push_back(std::move(l));
  }
  for (auto& l : std::vector<std::string>{
           "  STATUS=0",
           "  bash \"$INSTALLER\" --version " + shell_quote(app_version) + " --no-modify-path || STATUS=$?",
           "  rm -f \"$INSTALLER\"",
           "  [ \"$STATUS\" -eq 0 ] || exit \"$STATUS\"",
       })
    lines.push_back(std::move(l));
  return lines;
}

// The unexported shell variable that holds a passed variable's value.
std::string held_name(std::string_view name) { return "qv_" + std::string(name); }

bool is_own_name(std::string_view name) {
  for (auto n : kOwnNames)
    if (name == n) return true;
  return false;
}

}  // namespace

std::string shell_quote(std::string_view text) {
  if (text.empty()) return "''";
  std::string out = "'";
  for (char c : text) {
    if (c == '\'')
      out += "'\"'\"'";
    else
      out += c;
  }
  out += '\'';
  return out;
}

std::vector<std::string> shell_quote_all(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  out.reserve(args.size());
  for (const auto& a : args) out.push_back(shell_quote(a));
  return out;
}

void shell_env_assignments(const EnvPairs& envs, std::vector<std::string>& out) {
  for (const auto& [name, value] : envs)
    if (!is_own_name(name)) out.push_back(name + "=" + shell_quote(value));
}

std::string wsl_launch_script(const std::vector<std::string>& args, const EnvPairs& inline_envs,
                              const std::vector<std::string>& passed_names, std::string_view app_version,
                              const InstallSource& install) {
  std::vector<std::string> lines = {"set -e"};
  // The passed variables arrive exported; everything the script runs before
  // the server (curl, sha256sum, the installer) would inherit them. They are
  // moved into shell variables that are not exported, and given back to the
  // server alone on its exec line.
  std::vector<std::string> passed;
  for (const auto& name : passed_names)
    if (!is_own_name(name)) passed.push_back(name);
  if (!passed.empty()) {
    std::vector<std::string> holds, held, names;
    for (const auto& name : passed) {
      holds.push_back(held_name(name) + "=\"${" + name + "-}\"");
      held.push_back(held_name(name));
      names.push_back(name);
    }
    lines.push_back(join(holds, " "));
    lines.push_back("export -n " + join(held, " "));
    lines.push_back("unset " + join(names, " "));
  }
  for (const char* l : {"BIN=\"$HOME/.quorvel-go/bin/quorvel-go\"", "ALT=\"$HOME/.local/bin/quorvel-go\"",
                        "if [ ! -x \"$BIN\" ]; then"})
    lines.emplace_back(l);
  for (auto& l : install_lines(app_version, install)) lines.push_back(std::move(l));
  for (const char* l : {"  if [ ! -x \"$BIN\" ] && [ -x \"$ALT\" ]; then", "    mkdir -p \"$(dirname \"$BIN\")\"",
                        "    cp \"$ALT\" \"$BIN\"", "    chmod 755 \"$BIN\"", "  fi", "fi"})
    lines.emplace_back(l);

  std::vector<std::string> assignments = {"QUORVEL_EXPERIMENTAL_ICON_DISCOVERY=true",
                                          "QUORVEL_EXPERIMENTAL_FILEWATCHER=true", "QUORVEL_CLIENT=desktop",
                                          "XDG_STATE_HOME=\"$HOME/.local/state\""};
  shell_env_assignments(inline_envs, assignments);
  for (const auto& name : passed) assignments.push_back(name + "=\"$" + held_name(name) + "\"");
  lines.push_back(join(assignments, " ") + " exec \"$BIN\" " + join(shell_quote_all(args), " "));
  return join(lines, "\n");
}

}  // namespace qv::shell
