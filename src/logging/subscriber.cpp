/*
 * Filters events, then formats each admitted one for the console and the log file and queues it on
 * their writers.
 */
#include "logging/subscriber.hpp"

#include "logging/line_format.hpp"

namespace qv::log {

LineSubscriber::LineSubscriber(Filter filter, std::shared_ptr<NonBlockingWriter> console, bool console_ansi,
                               std::shared_ptr<NonBlockingWriter> file)
    : filter_(std::move(filter)), console_(std::move(console)), console_ansi_(console_ansi), file_(std::move(file)) {}

bool LineSubscriber::enabled(Level level, std::string_view target) const {
  return filter_.admits(level, target);
}

void LineSubscriber::on_event(const Event& event) {
  // Read once, so both outputs show the same time for an event.
  const auto now = std::chrono::system_clock::now();
  // The result of write() is ignored: a full queue loses the line for that output alone.
  if (console_) console_->write(format_line(event, now, console_ansi_));
  if (file_) file_->write(format_line(event, now, false));
}

}  // namespace qv::log
