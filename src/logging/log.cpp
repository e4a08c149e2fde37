/*
 * Passes events from any thread to the one installed subscriber, along with the names of the spans
 * open on the logging thread. Before a subscriber is installed, events are discarded and spans are
 * not entered.
 */
#include "logging/log.hpp"

#include <atomic>
#include <mutex>

namespace qv::log {
namespace {

// The subscriber is installed once and never replaced, so readers only need
// an acquire load of the raw pointer; the shared_ptr keeps it alive.
std::shared_ptr<Subscriber>& subscriber_slot() {
  static std::shared_ptr<Subscriber> slot;
  return slot;
}
std::atomic<Subscriber*> g_subscriber{nullptr};
std::mutex g_install_mutex;

// One stack per thread: it needs no lock, and a span never shows up in another thread's events.
std::vector<std::string>& span_stack() {
  thread_local std::vector<std::string> stack;
  return stack;
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Trace: return "TRACE";
    case Level::Debug: return "DEBUG";
    case Level::Info: return "INFO";
    case Level::Warn: return "WARN";
    case Level::Error: return "ERROR";
  }
  return "INFO";
}

bool set_global_subscriber(std::shared_ptr<Subscriber> subscriber) {
  std::lock_guard lock(g_install_mutex);
  if (g_subscriber.load(std::memory_order_acquire) != nullptr) return false;
  subscriber_slot() = std::move(subscriber);
  // Stored after the slot is filled; the release pairs with the acquire loads, so a thread that
  // sees the pointer also sees the finished subscriber.
  g_subscriber.store(subscriber_slot().get(), std::memory_order_release);
  return true;
}

bool enabled(Level level, std::string_view target) {
  Subscriber* s = g_subscriber.load(std::memory_order_acquire);
  return s != nullptr && s->enabled(level, target);
}

void event(Level level, std::string_view target, std::string_view message,
           std::initializer_list<Field> fields) {
  Subscriber* s = g_subscriber.load(std::memory_order_acquire);
  if (s == nullptr || !s->enabled(level, target)) return;
  // The Event only refers to the caller's data and this thread's stack, so a subscriber must copy
  // whatever it needs after on_event returns.
  s->on_event(Event{level, target, message, fields, span_stack()});
}

Span::Span(Level level, std::string_view target, std::string name) {
  if (!enabled(level, target)) return;
  span_stack().push_back(std::move(name));
  entered_ = true;
}

Span::~Span() {
  // Pops the top entry of the current thread's stack, so spans must end on the thread that opened
  // them, in reverse order.
  if (entered_) span_stack().pop_back();
}

}  // namespace qv::log
