#pragma once
// Work that must happen however the process ends normally: through
// std::exit, a return from main, or std::quick_exit where the C runtime has
// it (Windows' older runtime does not).

namespace qv::platform {

// Registers `handler` for every normal end of the process; it runs once.
void run_at_process_exit(void (*handler)());

// Ends the process with `code` without tearing anything down (other threads
// may still be running); the handlers registered above run first.
[[noreturn]] void end_process_now(int code);

}  // namespace qv::platform
