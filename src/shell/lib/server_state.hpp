#pragma once
// The running server child's handle, kept as managed application state. The
// start-up task stores it; `kill_sidecar` takes it out for good.

#include <mutex>
#include <optional>

#include "shell/cli/cli_event.hpp"

namespace qv::shell {

struct ServerState {
  explicit ServerState(CliChildHandle handle) : child(std::move(handle)) {}
  std::mutex mutex;
  std::optional<CliChildHandle> child;
};

}  // namespace qv::shell
