#pragma once
// The structured logging facility: events with a level, a target (the module
// path that logs), a message and named fields, logged inside optional spans.
// Everything in the process logs through here; where the lines go is decided
// by the subscriber that the shell installs at start.

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qv::log {

enum class Level : std::uint8_t { Trace, Debug, Info, Warn, Error };

std::string_view level_name(Level level);

struct Field {
  std::string name;
  std::string value;
};

struct Event {
  Level level;
  std::string_view target;
  std::string_view message;
  std::initializer_list<Field> fields;
  // Names of the enclosing spans, outermost first.
  const std::vector<std::string>& spans;
};

// Receives every event that passes `enabled`. Installed once per process.
class Subscriber {
 public:
  virtual ~Subscriber() = default;
  virtual bool enabled(Level level, std::string_view target) const = 0;
  virtual void on_event(const Event& event) = 0;
};

// Installs the process-wide subscriber. Fails (returns false) when one is
// already installed.
bool set_global_subscriber(std::shared_ptr<Subscriber> subscriber);

bool enabled(Level level, std::string_view target);
void event(Level level, std::string_view target, std::string_view message,
           std::initializer_list<Field> fields = {});

inline void trace(std::string_view t, std::string_view m, std::initializer_list<Field> f = {}) { event(Level::Trace, t, m, f); }
inline void debug(std::string_view t, std::string_view m, std::initializer_list<Field> f = {}) { event(Level::Debug, t, m, f); }
inline void info(std::string_view t, std::string_view m, std::initializer_list<Field> f = {}) { event(Level::Info, t, m, f); }
inline void warn(std::string_view t, std::string_view m, std::initializer_list<Field> f = {}) { event(Level::Warn, t, m, f); }
inline void error(std::string_view t, std::string_view m, std::initializer_list<Field> f = {}) { event(Level::Error, t, m, f); }

// A named span entered on the current thread for the lifetime of the object.
// Events logged on this thread meanwhile print the span's name before their
// target. A span the filter does not admit is not entered.
class Span {
 public:
  Span(Level level, std::string_view target, std::string name);
  ~Span();
  Span(const Span&) = delete;
  Span& operator=(const Span&) = delete;

 private:
  bool entered_ = false;
};

}  // namespace qv::log
