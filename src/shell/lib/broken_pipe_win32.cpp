#include "shell/lib/broken_pipe.hpp"

namespace qv::shell {

// Windows raises no signal for such a write: it fails with ERROR_NO_DATA
// (or ERROR_BROKEN_PIPE), which the writer already handles.
void let_broken_pipes_fail_writes() {}

}  // namespace qv::shell
