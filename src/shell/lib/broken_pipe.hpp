#pragma once
// A write to a pipe or socket whose reader is gone must fail with an error,
// not end the process. On POSIX systems such a write raises SIGPIPE, whose
// default action ends the process; on Windows it only fails.

namespace qv::shell {

// Called once at start, before any thread or child exists.
void let_broken_pipes_fail_writes();

}  // namespace qv::shell
