// The Windows entry point while the Windows web-view backend is missing: it
// logs to a file of its own in the folder the full application uses (the
// user's local application data, the identifier, "logs"), records the start
// and ends cleanly. It shows that the cross-built libraries and the
// resources make a program that runs.

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <system_error>

#include "logging/file_writer.hpp"
#include "logging/filter.hpp"
#include "logging/log.hpp"
#include "logging/subscriber.hpp"
#include "platform/known_folders.hpp"
#include "shell/lib/fatal.hpp"
#include "shell/log_targets.hpp"

namespace {

std::filesystem::path log_file(const std::filesystem::path& dir) {
  const std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
  localtime_r(&t, &tm);
  char name[64];
  std::strftime(name, sizeof name, "quorvel-desktop_%Y-%m-%d_%H-%M-%S.log", &tm);
  return dir / name;
}

}  // namespace

int main() {
  const auto data_dir = qv::platform::local_data_dir();
  if (!data_dir) qv::shell::die("failed to resolve app log dir");
  const auto log_dir = *data_dir / QUORVEL_IDENTIFIER / "logs";
  std::error_code ec;
  std::filesystem::create_directories(log_dir, ec);
  if (!std::filesystem::is_directory(log_dir, ec)) qv::shell::die("failed to create log directory");
  std::FILE* file = ::_wfopen(log_file(log_dir).c_str(), L"wb");
  if (file == nullptr) qv::shell::die("failed to create log file");

  auto writer = std::make_shared<qv::log::NonBlockingWriter>(file);
  qv::log::set_global_subscriber(
      std::make_shared<qv::log::LineSubscriber>(qv::log::Filter::shell_default(), stdout, false, writer));
  qv::log::info(qv::shell::target::kLib, "Quorvel Go " QUORVEL_VERSION " started");
  qv::log::info(qv::shell::target::kLib, "No window backend in this build; exiting");
  writer->flush(std::chrono::seconds(5));
  return 0;
}
