#pragma once
// Stops the server child: takes its handle out of the server state and sends
// its exit watcher a kill request.

#include "framework/app.hpp"

namespace qv::shell {

void kill_sidecar(const framework::AppHandle& app);

}  // namespace qv::shell
