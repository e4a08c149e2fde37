#pragma once
// The application's own origin: the custom scheme through which the web
// views load the embedded pages, and the bridge's message channel name.

#include <string>
#include <string_view>

namespace qv::framework {

inline constexpr std::string_view kAppScheme = "quorvel-app";
inline constexpr std::string_view kAppOrigin = "quorvel-app://localhost";

// The URL of a page of the application's own origin ("/" or "/loading").
inline std::string app_page_url(std::string_view page) {
  std::string url(kAppOrigin);
  if (!page.starts_with('/')) url += '/';
  url += page;
  return url;
}

// True when `url` belongs to the application's own origin. This is the one
// place that decides which pages are the application's own: they alone get
// the bridge, and they alone run with the local execution context that the
// permission table grants commands to.
inline bool is_app_origin_url(std::string_view url) {
  if (!url.starts_with(kAppOrigin)) return false;
  const std::string_view rest = url.substr(kAppOrigin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

}  // namespace qv::framework

namespace qv::framework {

// The same set of pages as is_app_origin_url, as WebKit URL patterns (for
// the allow lists of injected scripts).
inline std::string app_origin_url_pattern() { return std::string(kAppOrigin) + "/*"; }

}  // namespace qv::framework
