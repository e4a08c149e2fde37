#pragma once
// Work that must happen however the process ends normally: through
// std::exit, a return from main, or std::quick_exit where the C runtime has
// it (Windows' older runtime does not).

namespace qv::platform {

// Registers `handler` for every normal end of the process; it runs once.
void run_at_process_exit(void (*handler)());

}  // namespace qv::platform
