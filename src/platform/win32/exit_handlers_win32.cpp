#include "platform/exit_handlers.hpp"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace qv::platform {
namespace {

std::mutex handlers_mutex;
std::vector<void (*)()> handlers;

}  // namespace

// MSVCRT has no quick_exit: every normal end passes the atexit handlers,
// and end_process_now runs the same handlers itself before it ends the
// process without the C runtime's teardown.
void run_at_process_exit(void (*handler)()) {
  {
    std::lock_guard lock(handlers_mutex);
    handlers.push_back(handler);
  }
  std::atexit(handler);
}

void end_process_now(int code) {
  std::vector<void (*)()> registered;
  {
    std::lock_guard lock(handlers_mutex);
    registered = handlers;
  }
  // Last registered first, as atexit runs them.
  for (auto it = registered.rbegin(); it != registered.rend(); ++it) (*it)();
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace qv::platform
