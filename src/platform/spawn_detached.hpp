#pragma once
// Starts a program and lets it run on its own: the caller learns whether it
// started, never when or how it ends. Used for what the user opens (an
// editor, a file manager, a console), which must outlive no wait of ours.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qv::platform {

struct DetachedOptions {
  // The program's working directory; the caller's when none.
  std::optional<std::filesystem::path> working_dir;
};

// `program` is looked up on PATH when it has no "/"; each argument reaches
// the program as one argument (no shell is involved). Standard input is
// closed, standard output and standard error are inherited. The error is the
// operating system's description of why the program could not be started.
std::expected<void, std::string> spawn_detached(const std::string& program, const std::vector<std::string>& args,
                                                const DetachedOptions& options = {});

}  // namespace qv::platform
