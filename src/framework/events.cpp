#include "framework/events.hpp"

#include <algorithm>

namespace qv::framework {

EventId EventBus::listen(std::string event, EventHandler handler) {
  std::lock_guard lock(mutex_);
  const EventId id = next_id_++;
  listeners_.push_back({id, std::move(event), std::move(handler), false});
  return id;
}

EventId EventBus::once(std::string event, EventHandler handler) {
  std::lock_guard lock(mutex_);
  const EventId id = next_id_++;
  listeners_.push_back({id, std::move(event), std::move(handler), true});
  return id;
}

void EventBus::unlisten(EventId id) {
  std::lock_guard lock(mutex_);
  std::erase_if(listeners_, [id](const Listener& l) { return l.id == id; });
}

std::size_t EventBus::emit(std::string_view event, const std::string& payload_json) {
  // Handlers run outside the lock so that they may listen, unlisten or emit.
  std::vector<EventHandler> to_run;
  std::function<void(std::string_view, const std::string&)> sink;
  {
    std::lock_guard lock(mutex_);
    for (auto it = listeners_.begin(); it != listeners_.end();) {
      if (it->event != event) {
        ++it;
        continue;
      }
      to_run.push_back(it->handler);
      it = it->once ? listeners_.erase(it) : it + 1;
    }
    sink = page_sink_;
  }
  for (auto& handler : to_run) handler(payload_json);
  if (sink) sink(event, payload_json);
  return to_run.size();
}

void EventBus::set_page_sink(std::function<void(std::string_view, const std::string&)> sink) {
  std::lock_guard lock(mutex_);
  page_sink_ = std::move(sink);
}

}  // namespace qv::framework
