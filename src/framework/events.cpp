/*
 * Keeps the native listeners in one list under a mutex and handles an event in two stages: the
 * matching handlers are copied out under the lock and run on the emitting thread, then the page
 * sink receives the event with its target. The target plays no part in choosing native handlers.
 * It is handed on to the sink, and the label and kind rules for matching two targets are kept here
 * beside the bus.
 */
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
  // An unknown id removes nothing. An emit that has already copied the handler out still runs it
  // after this returns.
  std::erase_if(listeners_, [id](const Listener& l) { return l.id == id; });
}

std::optional<EventTarget> EventTarget::from_json(const nlohmann::json& value) {
  if (value.is_string()) return EventTarget{Kind::AnyLabel, value.get<std::string>()};
  if (!value.is_object()) return std::nullopt;
  const auto kind = value.find("kind");
  if (kind == value.end() || !kind->is_string()) return std::nullopt;
  static const std::pair<std::string_view, Kind> kKinds[] = {
      {"Any", Kind::Any},         {"AnyLabel", Kind::AnyLabel}, {"App", Kind::App},
      {"Window", Kind::Window},   {"Webview", Kind::Webview},   {"WebviewWindow", Kind::WebviewWindow},
  };
  for (const auto& [name, k] : kKinds) {
    if (*kind != name) continue;
    if (k == Kind::Any || k == Kind::App) return EventTarget{k, {}};
    const auto label = value.find("label");
    if (label == value.end() || !label->is_string()) return std::nullopt;
    return EventTarget{k, label->get<std::string>()};
  }
  return std::nullopt;
}

nlohmann::json EventTarget::to_json() const {
  static constexpr std::string_view kNames[] = {"Any", "AnyLabel", "App", "Window", "Webview", "WebviewWindow"};
  // The enum value is the index, so kNames must keep the order of Kind: Window is 3 and picks the
  // fourth name.
  nlohmann::json out = {{"kind", kNames[static_cast<int>(kind)]}};
  if (kind != Kind::Any && kind != Kind::App) out["label"] = label;
  return out;
}

bool EventTarget::hears(const EventTarget& event_target) const {
  if (kind == Kind::Any || event_target.kind == Kind::Any) return true;
  if (kind == Kind::App || event_target.kind == Kind::App) return kind == event_target.kind;
  // From here both sides carry a label. With equal labels, Window does not hear Webview, but
  // WebviewWindow hears either one.
  if (label != event_target.label) return false;
  if (kind == Kind::AnyLabel || event_target.kind == Kind::AnyLabel) return true;
  if (kind == Kind::WebviewWindow || event_target.kind == Kind::WebviewWindow) return true;
  return kind == event_target.kind;
}

std::size_t EventBus::emit(std::string_view event, const std::string& payload_json) {
  return emit_to(EventTarget{}, event, payload_json);
}

std::size_t EventBus::emit_to(const EventTarget& target, std::string_view event, const std::string& payload_json) {
  // Handlers run outside the lock so that they may listen, unlisten or emit.
  std::vector<EventHandler> to_run;
  PageSink sink;
  {
    std::lock_guard lock(mutex_);
    for (auto it = listeners_.begin(); it != listeners_.end();) {
      if (it->event != event) {
        ++it;
        continue;
      }
      to_run.push_back(it->handler);
      // A once listener leaves the list before its handler runs, so a nested or concurrent emit
      // cannot pick it up again. The iterator that erase returns already points at the next
      // listener.
      it = it->once ? listeners_.erase(it) : it + 1;
    }
    sink = page_sink_;
  }
  for (auto& handler : to_run) handler(payload_json);
  if (sink) sink(target, event, payload_json);
  return to_run.size();
}

void EventBus::set_page_sink(PageSink sink) {
  std::lock_guard lock(mutex_);
  page_sink_ = std::move(sink);
}

}  // namespace qv::framework
