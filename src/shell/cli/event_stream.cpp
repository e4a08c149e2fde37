/*
 * Takes the server's migration progress lines out of its event stream and emits them as typed
 * events. next() pulls events from the channel and runs each through filter_migration_lines, which
 * hands the event back or consumes it. The filter's only memory is the stream's migration_done
 * flag.
 */
#include "shell/cli/event_stream.hpp"

#include "framework/events.hpp"
#include "shell/types.hpp"
#include "util/text.hpp"

namespace qv::shell {
namespace {

constexpr std::string_view kMigrationPrefix = "sqlite-migration:";

// Emits "sqlite-migration-progress" under the name that the typed-event
// registry gives it. Without the registry nothing is emitted: a failure to
// emit is dropped.
void emit_progress(const framework::AppHandle& app, const SqliteMigrationProgress& payload) {
  auto registry = app.try_state<framework::TypedEvents>();
  if (!registry) return;
  const std::string* name = registry->name_of<SqliteMigrationProgress>();
  if (name == nullptr) return;
  app.events().emit(*name, serialize_sqlite_migration_progress(payload));
}

}  // namespace

asio::awaitable<std::optional<CliEvent>> CliEventStream::next() {
  while (auto event = co_await events.recv()) {
    // A consumed line gives nothing here, so the loop reads on; returning that nothing would look
    // like the end of the stream.
    if (auto passed = filter_migration_lines(*this, std::move(*event))) co_return passed;
  }
  co_return std::nullopt;
}

std::optional<std::uint8_t> parse_migration_progress(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    // Checked after each digit, so value stays at or below 2559 and cannot wrap: "256" goes 2, 25,
    // 256 and is refused.
    if (value > 255) return std::nullopt;
  }
  return static_cast<std::uint8_t>(value);
}

std::optional<CliEvent> filter_migration_lines(CliEventStream& stream, CliEvent event) {
  // Once "done" was seen, later lines with the prefix pass through as ordinary output.
  if (stream.migration_done) return event;
  const std::string* line = nullptr;
  if (auto* out = std::get_if<StdoutLine>(&event)) line = &out->line;
  if (auto* err = std::get_if<StderrLine>(&event)) line = &err->line;
  if (line == nullptr || !line->starts_with(kMigrationPrefix)) return event;

  const std::string_view rest = util::trim_unicode(std::string_view(*line).substr(kMigrationPrefix.size()));
  if (auto progress = parse_migration_progress(rest)) {
    emit_progress(stream.app, SqliteMigrationProgress{SqliteMigrationProgress::InProgress{*progress}});
  } else if (rest == "done") {
    stream.migration_done = true;
    emit_progress(stream.app, SqliteMigrationProgress{SqliteMigrationProgress::Done{}});
  }
  // A prefixed line that is neither a number nor "done", such as "sqlite-migration:300", is also
  // consumed, without an event.
  return std::nullopt;
}

}  // namespace qv::shell
