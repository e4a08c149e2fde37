#include "shell/lib/kill_sidecar.hpp"

#include "logging/log.hpp"
#include "shell/log_targets.hpp"

namespace qv::shell {

void kill_sidecar(const framework::AppHandle& /*app*/) {
  // No server is started by this build yet, so there is never a server state.
  log::info(target::kLib, "Server not running");
}

}  // namespace qv::shell
