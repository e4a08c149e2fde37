#pragma once
// Which pages listen to which events. A page registers each listener by an
// id of its own; events are delivered only to web views with at least one
// listener for them, once per web view, and the page hands them to its
// listeners.

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "framework/events.hpp"

namespace qv::framework {

class PageListeners {
 public:
  // `target`: the events the listener hears (Any: all of that name).
  void add(const std::string& webview_label, std::uint32_t id, std::string event, EventTarget target = {});
  void remove(const std::string& webview_label, std::uint32_t id);
  // Forgets every listener of a web view (its page was replaced or closed).
  void clear(const std::string& webview_label);
  // The web views with a listener that hears `event` for `target`, each once.
  std::vector<std::string> webviews_listening(std::string_view event, const EventTarget& target = {}) const;

 private:
  struct Entry {
    std::string webview_label;
    std::uint32_t id;
    std::string event;
    EventTarget target;
  };
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
};

}  // namespace qv::framework
