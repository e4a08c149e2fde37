#pragma once
// The start-up task: from a freshly built application to a running server and
// an open main window.

#include <asio/awaitable.hpp>

#include "framework/app.hpp"

namespace qv::shell {

asio::awaitable<void> startup_task(framework::AppHandle app);

}  // namespace qv::shell
