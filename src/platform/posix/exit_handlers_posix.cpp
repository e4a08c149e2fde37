#include "platform/exit_handlers.hpp"

#include <cstdlib>

namespace qv::platform {

// A process ends through one of the two, never both, so each handler runs
// once.
void run_at_process_exit(void (*handler)()) {
  std::at_quick_exit(handler);
  std::atexit(handler);
}

void end_process_now(int code) { std::quick_exit(code); }

}  // namespace qv::platform
