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

// The installer is downloaded to a file and run only when its SHA-256 digest
// is the one the build expects; piping a download straight into bash would
// run whatever the network delivered.
std::vector<std::string> install_lines(std::string_view app_version, const InstallSource& install) {
  const std::string run_args = " --version " + shell_quote(app_version) + " --no-modify-path";
  if (install.sha256.empty()) {
    return {"  echo " + shell_quote("quorvel-go is not installed and no SHA-256 digest is configured for its "
                                    "installer; refusing to run it.") +
                " >&2",
            "  exit 1"};
  }
  return {
      "  INSTALLER=\"$(mktemp)\"",
      "  curl -fsSL -o \"$INSTALLER\" " + shell_quote(install.url) + " || { rm -f \"$INSTALLER\"; exit 1; }",
      "  if ! printf '%s  %s\\n' " + shell_quote(install.sha256) + " \"$INSTALLER\" | sha256sum -c --status; then",
      "    rm -f \"$INSTALLER\"",
      "    echo " + shell_quote("The quorvel-go installer downloaded from " + install.url +
                               " does not match its expected SHA-256 digest; it was not run.") +
          " >&2",
      "    exit 1",
      "  fi",
      "  STATUS=0",
      "  bash \"$INSTALLER\"" + run_args + " || STATUS=$?",
      "  rm -f \"$INSTALLER\"",
      "  [ \"$STATUS\" -eq 0 ] || exit \"$STATUS\"",
  };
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
  for (const auto& [name, value] : envs) {
    bool own = false;
    for (auto n : kOwnNames) own = own || name == n;
    if (!own) out.push_back(name + "=" + shell_quote(value));
  }
}

std::string wsl_launch_script(const std::vector<std::string>& args, const EnvPairs& inline_envs,
                              std::string_view app_version, const InstallSource& install) {
  std::vector<std::string> lines = {
      "set -e",
      "BIN=\"$HOME/.quorvel-go/bin/quorvel-go\"",
      "ALT=\"$HOME/.local/bin/quorvel-go\"",
      "if [ ! -x \"$BIN\" ]; then",
  };
  for (auto& l : install_lines(app_version, install)) lines.push_back(std::move(l));
  for (const char* l : {"  if [ ! -x \"$BIN\" ] && [ -x \"$ALT\" ]; then", "    mkdir -p \"$(dirname \"$BIN\")\"",
                        "    cp \"$ALT\" \"$BIN\"", "    chmod 755 \"$BIN\"", "  fi", "fi"})
    lines.emplace_back(l);

  std::vector<std::string> assignments = {"QUORVEL_EXPERIMENTAL_ICON_DISCOVERY=true",
                                          "QUORVEL_EXPERIMENTAL_FILEWATCHER=true", "QUORVEL_CLIENT=desktop",
                                          "XDG_STATE_HOME=\"$HOME/.local/state\""};
  shell_env_assignments(inline_envs, assignments);
  lines.push_back(join(assignments, " ") + " exec \"$BIN\" " + join(shell_quote_all(args), " "));
  return join(lines, "\n");
}

}  // namespace qv::shell
