#pragma once
// Sets up the shell's logging once per process: one file per start in the log
// folder, files older than seven days pruned, every admitted event on standard
// output and, through a non-blocking writer, in the file.

#include <chrono>
#include <filesystem>
#include <string>

#include "logging/file_writer.hpp"
#include "logging/filter.hpp"

namespace qv::shell {

// The environment variable that holds the log filter directives.
inline constexpr const char* kLogFilterVariable = "QUORVEL_LOG";
inline constexpr std::chrono::seconds kLogRetention{604'800};

// The filter from QUORVEL_LOG when it is set, valid UTF-8 and every
// directive in it parses; the shell's default otherwise.
log::Filter log_filter_from_environment();

// "quorvel-desktop_<local time %Y-%m-%d_%H-%M-%S>.log"
std::string log_file_name(std::chrono::system_clock::time_point when);

// Deletes every non-folder entry last written before `now - kLogRetention`;
// failures are ignored.
void prune_log_dir(const std::filesystem::path& dir, std::filesystem::file_time_type now);

// Its failures end the process with their message.
log::WriterGuard init_logging(const std::filesystem::path& log_dir);

}  // namespace qv::shell
