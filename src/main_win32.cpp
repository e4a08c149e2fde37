// The Windows entry point while the Windows web-view backend is missing: it
// sets up the shell's logging in the folder the full application uses (the
// user's local application data, the identifier, "logs"), records the start
// and ends cleanly. It shows that the cross-built libraries and the
// resources make a program that runs.

#include <chrono>

#include "logging/log.hpp"
#include "platform/known_folders.hpp"
#include "shell/lib/fatal.hpp"
#include "shell/log_targets.hpp"
#include "shell/logging.hpp"

int main() {
  const auto data_dir = qv::platform::local_data_dir();
  if (!data_dir) qv::shell::die("failed to resolve app log dir");
  const auto guard = qv::shell::init_logging(*data_dir / QUORVEL_IDENTIFIER / "logs");
  qv::log::info(qv::shell::target::kLib, "Quorvel Go " QUORVEL_VERSION " started");
  qv::log::info(qv::shell::target::kLib, "No window backend in this build; exiting");
  guard.writer->flush(std::chrono::seconds(5));
  return 0;
}
