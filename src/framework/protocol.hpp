#pragma once
// The application's own origin: the custom scheme through which the web
// views load the embedded pages, or, in a development build, the web
// interface's development server. A build has exactly one such origin; only
// its pages get the bridge and count as local for the permission table.

#include <string>
#include <string_view>

namespace qv::framework {

inline constexpr std::string_view kAppScheme = "quorvel-app";
inline constexpr std::string_view kAppOrigin = "quorvel-app://localhost";

// Where pages come from: the embedded assets, or the development server's
// origin (scheme, host and port, no path) in a development build.
struct PageSource {
  std::string dev_server_origin;  // empty: the embedded assets

  std::string_view origin() const {
    return dev_server_origin.empty() ? kAppOrigin : std::string_view(dev_server_origin);
  }
};

// True when `url` lies in `origin`: the origin itself, or followed by a path,
// query or fragment (so "http://localhost:14220" is not "http://localhost:1422").
inline bool url_in_origin(std::string_view url, std::string_view origin) {
  if (!url.starts_with(origin)) return false;
  const std::string_view rest = url.substr(origin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

// The URL of a page of the application's own origin ("/" or "/loading").
inline std::string app_page_url(const PageSource& source, std::string_view page) {
  std::string url(source.origin());
  if (!page.starts_with('/')) url += '/';
  url += page;
  return url;
}

// True when `url` belongs to the application's own origin. This is the one
// place that decides which pages are the application's own: they alone get
// the bridge, and they alone run with the local execution context that the
// permission table grants commands to.
inline bool is_app_origin_url(const PageSource& source, std::string_view url) {
  return url_in_origin(url, source.origin());
}

// The pages of the application's own origin as a WebKit URL pattern, for the
// allow lists of injected scripts. WebKit's patterns name no port, so on a
// development server the pattern admits every port of its host; the core
// script checks the full origin itself before it defines anything.
inline std::string app_origin_url_pattern(const PageSource& source) {
  std::string pattern(source.origin());
  if (const auto port = pattern.find(':', pattern.find("://") + 3); port != std::string::npos) pattern.resize(port);
  return pattern + "/*";
}

}  // namespace qv::framework
