#include "shell/logging.hpp"

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "logging/filter.hpp"
#include "logging/subscriber.hpp"
#include "platform/c_file.hpp"
#include "platform/environment.hpp"
#include "platform/exit_handlers.hpp"
#include "shell/lib/fatal.hpp"
#include "util/text.hpp"

namespace qv::shell {
namespace {

namespace fs = std::filesystem;

bool colour_console() {
  const auto no_colour = platform::env_var("NO_COLOR");
  return !no_colour || no_colour->empty();
}

// The file writer is flushed when the process ends, so that the last lines
// ("Received Exit") reach the file. The wait is bounded: a stuck disk must
// not hold the exit.
std::shared_ptr<log::NonBlockingWriter>* g_exit_flush = nullptr;

void flush_log_at_exit() {
  if (g_exit_flush != nullptr && *g_exit_flush) (*g_exit_flush)->flush(std::chrono::seconds(1));
}

}  // namespace

log::Filter log_filter_from_environment() {
  const auto raw = platform::env_var(kLogFilterVariable);
  if (raw && util::is_valid_utf8(*raw)) {
    if (auto parsed = log::Filter::parse(*raw)) return *parsed;
  }
  return log::Filter::shell_default();
}

std::string log_file_name(std::chrono::system_clock::time_point when) {
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%d_%H-%M-%S", &tm);
  return std::string("quorvel-desktop_") + buf + ".log";
}

void prune_log_dir(const fs::path& dir, fs::file_time_type now) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return;
  const auto cutoff = now - kLogRetention;
  for (const auto& entry : it) {
    std::error_code entry_ec;
    const auto written = entry.last_write_time(entry_ec);
    if (entry_ec || written >= cutoff) continue;
    // Only files go; a folder is left alone whatever its age.
    if (entry.is_directory(entry_ec)) continue;
    fs::remove(entry.path(), entry_ec);
  }
}

log::WriterGuard init_logging(const fs::path& log_dir) {
  std::error_code ec;
  fs::create_directories(log_dir, ec);
  if (ec || !fs::is_directory(log_dir)) die("failed to create log directory");

  prune_log_dir(log_dir, fs::file_time_type::clock::now());

  const fs::path file_path = log_dir / log_file_name(std::chrono::system_clock::now());
  std::FILE* file = platform::open_c_file(file_path, "wb");
  if (file == nullptr) die("failed to create log file");

  auto writer = std::make_shared<log::NonBlockingWriter>(file);
  auto subscriber = std::make_shared<log::LineSubscriber>(log_filter_from_environment(), stdout, colour_console(), writer);
  if (!log::set_global_subscriber(subscriber)) die("a global default trace dispatcher has already been set");

  g_exit_flush = new std::shared_ptr<log::NonBlockingWriter>(writer);
  platform::run_at_process_exit(flush_log_at_exit);
  return log::WriterGuard{writer};
}

}  // namespace qv::shell
