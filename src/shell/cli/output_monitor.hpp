#pragma once
// The output monitor: what the server child says goes to the log, and its
// end is reported once.

#include <asio/awaitable.hpp>

#include "async/oneshot.hpp"
#include "shell/cli/cli_event.hpp"
#include "shell/cli/event_stream.hpp"

namespace qv::shell {

// Logs every event of the stream inside the span "sidecar" and sends the
// first termination on `child_exit`. Runs until the stream ends.
asio::awaitable<void> sidecar_output_monitor(CliEventStream stream, async::OneShotSender<ChildExit> child_exit);

}  // namespace qv::shell
