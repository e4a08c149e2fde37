#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <condition_variable>
#include <fstream>

#include "logging/file_writer.hpp"
#include "logging/filter.hpp"
#include "logging/line_format.hpp"
#include "shell/logging.hpp"

namespace qv {
namespace {

namespace fs = std::filesystem;
using log::Level;

struct FilterCase {
  const char* directives;  // nullptr: the shell's default
  Level level;
  const char* target;
  bool admitted;
};

class FilterTable : public ::testing::TestWithParam<FilterCase> {};

TEST_P(FilterTable, Admits) {
  const auto& c = GetParam();
  const log::Filter filter = c.directives == nullptr ? log::Filter::shell_default() : *log::Filter::parse(c.directives);
  EXPECT_EQ(filter.admits(c.level, c.target), c.admitted)
      << (c.directives ? c.directives : "<default>") << " " << c.target;
}

void PrintTo(const FilterCase& c, std::ostream* out) {
  *out << (c.directives ? c.directives : "<default>") << " " << log::level_name(c.level) << " " << c.target;
}
INSTANTIATE_TEST_SUITE_P(
    Cases, FilterTable,
    ::testing::Values(
        FilterCase{nullptr, Level::Info, "quorvel_command_lib", true},
        FilterCase{nullptr, Level::Error, "quorvel_command_lib::cli", true},
        FilterCase{nullptr, Level::Debug, "quorvel_command_lib", false},
        FilterCase{nullptr, Level::Error, "framework::protocol", false},
        FilterCase{"quorvel_command_lib=debug", Level::Debug, "quorvel_command_lib::server", true},
        FilterCase{"quorvel_command_lib=debug", Level::Trace, "quorvel_command_lib", false},
        // A list that names other targets only lets no line of the shell through.
        FilterCase{"hyper=trace,framework=info", Level::Error, "quorvel_command_lib", false},
        // The most specific directive decides.
        FilterCase{"quorvel_command_lib=warn,quorvel_command_lib::cli=trace", Level::Trace,
                   "quorvel_command_lib::cli", true},
        FilterCase{"quorvel_command_lib=warn,quorvel_command_lib::cli=trace", Level::Info,
                   "quorvel_command_lib::server", false},
        FilterCase{"info", Level::Info, "anything", true},
        FilterCase{"quorvel_command_lib=off", Level::Error, "quorvel_command_lib", false}),
    // "<directives or Default>_<level>_<target>", every other character an
    // underscore, as test names allow.
    [](const auto& info) {
      const auto& c = info.param;
      std::string name = std::string(c.directives ? c.directives : "Default") + "_" +
                         std::string(log::level_name(c.level)) + "_" + c.target;
      for (char& ch : name)
        if (!((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9'))) ch = '_';
      return name;
    });

TEST(Filter, TextThatDoesNotParseIsRefused) {
  EXPECT_FALSE(log::Filter::parse("quorvel_command_lib=loud").has_value());
  EXPECT_FALSE(log::Filter::parse("=info").has_value());
  EXPECT_FALSE(log::Filter::parse("a b=info").has_value());
  EXPECT_TRUE(log::Filter::parse("").has_value());
}

TEST(Filter, FromTheEnvironmentFallsBackToTheDefaultUnlessEveryDirectiveParses) {
  struct Case {
    const char* value;  // nullptr: unset
    bool shell_debug;   // DEBUG from quorvel_command_lib::cli admitted
    bool shell_info;    // INFO from quorvel_command_lib admitted
    bool other_error;   // ERROR from another target admitted
  };
  const Case cases[] = {
      {nullptr, false, true, false},
      {"quorvel_command_lib=debug,framework=error", true, true, false},
      {"framework=error", false, false, false},
      // One directive that does not parse: the whole value is ignored.
      {"quorvel_command_lib=debug,framework=loud", false, true, false},
      {"quorvel_command_lib=debug,=info", false, true, false},
      {"quorvel_command_lib=debug,a b=info", false, true, false},
      {"error", false, false, true},
      // Not UTF-8: ignored as well.
      {"quorvel_command_lib=debug,x\xff=info", false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "<unset>");
    if (c.value) {
      ::setenv(shell::kLogFilterVariable, c.value, 1);
    } else {
      ::unsetenv(shell::kLogFilterVariable);
    }
    const log::Filter filter = shell::log_filter_from_environment();
    EXPECT_EQ(filter.admits(Level::Debug, "quorvel_command_lib::cli"), c.shell_debug);
    EXPECT_EQ(filter.admits(Level::Info, "quorvel_command_lib"), c.shell_info);
    EXPECT_EQ(filter.admits(Level::Error, "hyper::client"), c.other_error);
  }
  ::unsetenv(shell::kLogFilterVariable);
}

TEST(LineFormat, PrintsTimeLevelSpansTargetMessageAndFields) {
  // 2025-03-03T13:05:09.123456Z
  const auto when = std::chrono::system_clock::time_point(std::chrono::microseconds(1741007109123456LL));
  const std::vector<std::string> spans{"sidecar"};
  const log::Event event{Level::Info, "quorvel_command_lib::cli", "Sidecar terminated",
                         {{"code", "Some(1)"}, {"signal", "None"}}, spans};
  EXPECT_EQ(log::format_line(event, when, false),
            "2025-03-03T13:05:09.123456Z  INFO sidecar: quorvel_command_lib::cli: Sidecar terminated "
            "code=Some(1) signal=None\n");
  const std::string coloured = log::format_line(event, when, true);
  EXPECT_NE(coloured.find("\x1b["), std::string::npos);
  EXPECT_NE(coloured.find("Sidecar terminated"), std::string::npos);
}

TEST(LogFileName, UsesTheLocalStartTime) {
  const char* old_tz = std::getenv("TZ");
  const std::string saved = old_tz ? old_tz : "";
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  const auto when = std::chrono::system_clock::time_point(std::chrono::seconds(1741010709));  // 14:05:09 UTC
  EXPECT_EQ(shell::log_file_name(when), "quorvel-desktop_2025-03-03_14-05-09.log");
  if (old_tz) ::setenv("TZ", saved.c_str(), 1); else ::unsetenv("TZ");
  ::tzset();
}

TEST(LogPruning, DeletesOldFilesOnlyAndKeepsFolders) {
  const fs::path dir = fs::temp_directory_path() / ("qv-prune-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "old-folder");
  const auto now = fs::file_time_type::clock::now();
  const auto days = [](int n) { return std::chrono::hours(24 * n); };
  for (const auto& [name, age] : {std::pair{"eight-days.log", 8}, {"six-days.log", 6}, {"other.txt", 9}}) {
    std::ofstream(dir / name) << "x";
    fs::last_write_time(dir / name, now - days(age));
  }
  fs::last_write_time(dir / "old-folder", now - days(30));

  shell::prune_log_dir(dir, now);

  EXPECT_FALSE(fs::exists(dir / "eight-days.log"));
  EXPECT_FALSE(fs::exists(dir / "other.txt"));  // every old file goes, not only logs
  EXPECT_TRUE(fs::exists(dir / "six-days.log"));
  EXPECT_TRUE(fs::is_directory(dir / "old-folder"));
  shell::prune_log_dir(dir / "missing", now);  // an unreadable folder is skipped
  fs::remove_all(dir);
}

TEST(NonBlockingWriter, DropsNewLinesWhenTheQueueIsFull) {
  const fs::path path = fs::temp_directory_path() / ("qv-writer-" + std::to_string(::getpid()) + ".log");
  {
    auto writer = std::make_unique<log::NonBlockingWriter>(std::fopen(path.c_str(), "wb"), 3);
    writer->pause_worker_for_test(true);
    int accepted = 0;
    for (int i = 0; i < 5; ++i) accepted += writer->write("line " + std::to_string(i) + "\n") ? 1 : 0;
    EXPECT_EQ(accepted, 3);
    EXPECT_EQ(writer->dropped(), 2u);
    writer->pause_worker_for_test(false);
    EXPECT_TRUE(writer->flush(std::chrono::seconds(30)));
  }
  std::ifstream in(path);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, "line 0\nline 1\nline 2\n");
  fs::remove(path);
}

// A destination that takes nothing until it is let go, like a full pipe
// that nobody reads.
struct StalledOutput {
  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false;
  bool released = false;
  std::string written;

  // The output holds on to the destination: a worker left behind may still
  // use it after the test let go.
  static log::NonBlockingWriter::Output output(std::shared_ptr<StalledOutput> self) {
    return [self](std::string_view batch) {
      std::unique_lock lock(self->mutex);
      self->entered = true;
      self->changed.notify_all();
      self->changed.wait(lock, [&] { return self->released; });
      self->written += batch;
    };
  }
  void wait_entered() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return entered; });
  }
  void release() {
    std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  }
};

// While the destination takes nothing, lines queue up to the line and byte
// bounds and the rest are dropped and counted; no caller waits.
TEST(NonBlockingWriter, AStalledOutputHoldsUpNoCallerAndDropsWhatDoesNotFit) {
  auto stalled = std::make_shared<StalledOutput>();
  log::NonBlockingWriter writer(StalledOutput::output(stalled), {.lines = 3, .bytes = 16});
  EXPECT_TRUE(writer.write("first\n"));
  stalled->wait_entered();  // the worker holds "first" and waits
  EXPECT_TRUE(writer.write("0123456789\n"));  // 11 bytes
  EXPECT_FALSE(writer.write("abcdef\n"));     // 18 would exceed 16
  EXPECT_TRUE(writer.write("xy\n"));          // 14
  EXPECT_TRUE(writer.write("z\n"));           // 16, three lines
  EXPECT_FALSE(writer.write("w\n"));          // a fourth line
  EXPECT_EQ(writer.dropped(), 2u);
  EXPECT_FALSE(writer.flush(std::chrono::milliseconds(50)));
  stalled->release();
  EXPECT_TRUE(writer.flush(std::chrono::seconds(30)));
  std::lock_guard lock(stalled->mutex);
  EXPECT_EQ(stalled->written, "first\n0123456789\nxy\nz\n");
}

// Dropping a writer whose destination never takes its lines does not wait
// for that destination.
TEST(NonBlockingWriter, ItsEndDoesNotWaitForAStalledOutput) {
  auto stalled = std::make_shared<StalledOutput>();
  {
    log::NonBlockingWriter writer(StalledOutput::output(stalled), {});
    writer.write("line\n");
    stalled->wait_entered();
  }
  stalled->release();  // lets the worker that was left behind end
}

}  // namespace
}  // namespace qv
