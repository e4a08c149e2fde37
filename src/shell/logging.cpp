#include "shell/logging.hpp"

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "logging/filter.hpp"
#include "logging/subscriber.hpp"
#include "platform/c_file.hpp"
#include "platform/console.hpp"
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

// Both writers are flushed when the process ends, so that the last lines
// ("Received Exit") reach the file and the console. The waits are bounded: a
// stuck disk or an output that nobody reads must not hold the exit.
struct ExitFlush {
  std::shared_ptr<log::NonBlockingWriter> file;
  std::shared_ptr<log::NonBlockingWriter> console;
};
ExitFlush* g_exit_flush = nullptr;

void flush_log_at_exit() {
  if (g_exit_flush == nullptr) return;
  if (g_exit_flush->file) g_exit_flush->file->flush(std::chrono::seconds(1));
  if (g_exit_flush->console) g_exit_flush->console->flush(std::chrono::milliseconds(500));
}

// The standard output's queue: enough for any burst a reading terminal takes
// in at once, small enough that an output nobody reads costs little memory.
constexpr log::NonBlockingWriter::Limits kConsoleLimits{.lines = 8192, .bytes = 4 * 1024 * 1024};

std::shared_ptr<log::NonBlockingWriter> make_console_writer() {
  // Whoever reads the standard output may stop reading (a full pipe) and
  // then the writes wait; that wait belongs to the writer's thread, never
  // to a thread that logs, and lines that do not fit meanwhile are dropped.
  return std::make_shared<log::NonBlockingWriter>(
      [](std::string_view batch) { (void)platform::write_standard_output(batch); }, kConsoleLimits);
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
  auto console = make_console_writer();
  auto subscriber = std::make_shared<log::LineSubscriber>(log_filter_from_environment(), console, colour_console(), writer);
  if (!log::set_global_subscriber(subscriber)) die("a global default trace dispatcher has already been set");

  g_exit_flush = new ExitFlush{writer, console};
  platform::run_at_process_exit(flush_log_at_exit);
  return log::WriterGuard{writer};
}

}  // namespace qv::shell
