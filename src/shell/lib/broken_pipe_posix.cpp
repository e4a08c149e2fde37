#include <csignal>

#include "shell/lib/broken_pipe.hpp"

namespace qv::shell {

// Ignored, the signal turns into EPIPE from the write.
void let_broken_pipes_fail_writes() { std::signal(SIGPIPE, SIG_IGN); }

}  // namespace qv::shell
