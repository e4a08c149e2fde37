#pragma once
// The server child's event stream as the output monitor reads it: the
// events of the readers and the exit watcher, with the server's migration
// progress lines taken out and turned into "sqlite-migration-progress"
// events.

#include <asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string_view>

#include "async/channel.hpp"
#include "framework/app.hpp"
#include "shell/cli/cli_event.hpp"

namespace qv::shell {

struct CliEventStream {
  framework::AppHandle app;
  // Set for good by the first "done" migration line.
  bool migration_done = false;
  async::Receiver<CliEvent> events;

  // The next event that the migration filter passes on; nothing once every
  // sender is gone and the queue is empty.
  asio::awaitable<std::optional<CliEvent>> next();
};

// The progress number after the "sqlite-migration:" prefix, already trimmed:
// ASCII digits after at most one "+", 0 to 255.
std::optional<std::uint8_t> parse_migration_progress(std::string_view text);

// Passes `event` on, or consumes it when it is a migration line (emitting
// the progress event where the line asks for one).
std::optional<CliEvent> filter_migration_lines(CliEventStream& stream, CliEvent event);

}  // namespace qv::shell
