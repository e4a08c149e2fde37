#include "shell/lib/kill_sidecar.hpp"

#include "logging/log.hpp"
#include "shell/lib/server_state.hpp"
#include "shell/log_targets.hpp"

namespace qv::shell {

void kill_sidecar(const framework::AppHandle& app) {
  auto state = app.try_state<ServerState>();
  if (!state) {
    log::info(target::kLib, "Server not running");
    return;
  }
  // The lock is held only while the handle is taken out, so that the kill
  // request below never waits on another caller.
  std::optional<CliChildHandle> handle;
  {
    std::lock_guard lock(state->mutex);
    handle.swap(state->child);
  }
  if (!handle) {
    log::info(target::kLib, "Server state missing");
    return;
  }
  // A refused request (the watcher already ended because the server exited
  // by itself) changes nothing: the server is gone either way.
  (void)child_kill_request(*handle);
  log::info(target::kLib, "Killed server");
  // Releasing the only handle closes the kill channel; a queued request is
  // still delivered.
  handle.reset();
}

}  // namespace qv::shell
