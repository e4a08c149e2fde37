#include "shell/lib/startup.hpp"

#include "logging/log.hpp"
#include "shell/log_targets.hpp"

namespace qv::shell {

asio::awaitable<void> startup_task(framework::AppHandle /*app*/) {
  log::info(target::kLib, "Initializing Quorvel Go");
  co_return;
}

}  // namespace qv::shell
