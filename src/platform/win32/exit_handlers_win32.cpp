#include "platform/exit_handlers.hpp"

#include <cstdlib>

namespace qv::platform {

// MSVCRT has no quick_exit; every normal end passes the atexit handlers.
void run_at_process_exit(void (*handler)()) { std::atexit(handler); }

}  // namespace qv::platform
