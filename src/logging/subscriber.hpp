#pragma once
// The subscriber the shell installs: one filter in front of two outputs, the
// standard output (coloured or not) and a non-blocking file writer (never
// coloured).

#include <cstdio>
#include <memory>
#include <mutex>

#include "logging/file_writer.hpp"
#include "logging/filter.hpp"
#include "logging/log.hpp"

namespace qv::log {

class LineSubscriber final : public Subscriber {
 public:
  LineSubscriber(Filter filter, std::FILE* console, bool console_ansi,
                 std::shared_ptr<NonBlockingWriter> file);

  bool enabled(Level level, std::string_view target) const override;
  void on_event(const Event& event) override;

 private:
  Filter filter_;
  std::FILE* console_;
  bool console_ansi_;
  std::shared_ptr<NonBlockingWriter> file_;
  std::mutex console_mutex_;
};

}  // namespace qv::log
