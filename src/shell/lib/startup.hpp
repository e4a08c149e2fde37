#pragma once
// The start-up task: from a freshly built application to a running server and
// an open main window.

#include <asio/awaitable.hpp>

#include "framework/app.hpp"

namespace qv::shell {

asio::awaitable<void> startup_task(framework::AppHandle app);

// Starts the web engine's work for the main window (its web context with the
// windows' data folder, its network and web processes) ahead of the window,
// so that it runs beside the server's start and `create_main_window` finds
// it running. Opens no window and changes nothing the page sees.
void prewarm_main_window(const framework::AppHandle& app);

}  // namespace qv::shell
