#pragma once
// Runs a program to its end and captures what it prints: the facility behind
// `where`, `wsl`, `--version` checks and other short-lived helpers. The
// program is started directly (never through a shell), so each argument
// reaches it as one argument, whatever it contains. There is no time limit.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qv::platform {

struct ProgramOutput {
  int exit_code = -1;         // the exit code, or -1 when a signal ended it
  std::optional<int> signal;  // the signal that ended it, if any
  std::string stdout_bytes;
  std::string stderr_bytes;

  bool success() const { return exit_code == 0 && !signal; }
};

struct ProgramOptions {
  std::optional<std::filesystem::path> working_dir;
  // Variables set in the child on top of the inherited environment.
  std::vector<std::pair<std::string, std::string>> extra_env;
  // Text written to the child's standard input, which is then closed.
  std::string stdin_text;
};

// `program` is looked up on PATH when it has no "/". The error is the
// operating system's description of why the program could not be started.
std::expected<ProgramOutput, std::string> run_program(const std::string& program,
                                                      const std::vector<std::string>& args,
                                                      const ProgramOptions& options = {});

}  // namespace qv::platform
