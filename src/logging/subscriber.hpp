#pragma once
// The subscriber the shell installs: one filter in front of two outputs, the
// standard output (coloured or not) and the log file (never coloured), each
// through a non-blocking writer of its own, so that neither a slow disk nor
// an output that nobody reads holds up the thread that logs.

#include <memory>

#include "logging/file_writer.hpp"
#include "logging/filter.hpp"
#include "logging/log.hpp"

namespace qv::log {

class LineSubscriber final : public Subscriber {
 public:
  // Either writer may be null: that output is left out.
  LineSubscriber(Filter filter, std::shared_ptr<NonBlockingWriter> console, bool console_ansi,
                 std::shared_ptr<NonBlockingWriter> file);

  bool enabled(Level level, std::string_view target) const override;
  void on_event(const Event& event) override;

 private:
  Filter filter_;
  std::shared_ptr<NonBlockingWriter> console_;
  bool console_ansi_;
  std::shared_ptr<NonBlockingWriter> file_;
};

}  // namespace qv::log
