/*
 * Keeps one flat list of registrations, keyed by web-view label and the page's own id, and scans
 * it to find which web views an event must reach. Each method holds the mutex throughout.
 */
#include "framework/page_listeners.hpp"

#include <algorithm>

namespace qv::framework {

void PageListeners::add(const std::string& webview_label, std::uint32_t id, std::string event, EventTarget target) {
  std::lock_guard lock(mutex_);
  // Registering an id again replaces its earlier entry, so a label and id pair is never listed
  // twice.
  std::erase_if(entries_, [&](const Entry& e) { return e.webview_label == webview_label && e.id == id; });
  entries_.push_back({webview_label, id, std::move(event), std::move(target)});
}

void PageListeners::remove(const std::string& webview_label, std::uint32_t id) {
  std::lock_guard lock(mutex_);
  std::erase_if(entries_, [&](const Entry& e) { return e.webview_label == webview_label && e.id == id; });
}

void PageListeners::clear(const std::string& webview_label) {
  std::lock_guard lock(mutex_);
  std::erase_if(entries_, [&](const Entry& e) { return e.webview_label == webview_label; });
}

std::vector<std::string> PageListeners::webviews_listening(std::string_view event, const EventTarget& target) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> labels;
  // Three matching listeners in one web view still yield its label once, at its first match.
  for (const auto& e : entries_)
    if (e.event == event && e.target.hears(target) && std::ranges::find(labels, e.webview_label) == labels.end()) labels.push_back(e.webview_label);
  return labels;
}

}  // namespace qv::framework
