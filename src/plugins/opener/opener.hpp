#pragma once
// Opens URLs with the system's handlers and shows files in their folder.
//
// Commands:
//   open_url {url, with?}         opens the URL with the default handler, or
//                                 with the program `with` (a name looked up
//                                 on PATH, or a path); only URLs that pass
//                                 the permission table's scope for "opener"
//                                 are opened, anything else is refused and
//                                 nothing is started
//   reveal_item_in_dir {paths}    shows existing files in the file manager
// Programs are started directly, never through a shell.

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "plugins/named_plugin.hpp"

namespace qv::plugins::opener {

inline constexpr std::string_view kPluginName = "opener";

struct Options {
  // When on, the page script hands clicks on links that would open a new
  // window to the system's handler.
  bool open_links = true;
};

std::unique_ptr<framework::Plugin> init(Options options);

// Opens `url` when the opener's scope allows it; the refusal names the URL.
// Shared with the shell plugin, whose open must not be a way around the
// opener's scope.
std::expected<void, std::string> open_url_in_scope(const framework::AppHandle& app, const std::string& url,
                                                   const std::string& program = {});

// The script as written (opener.js), with the marker for the link setting.
extern const std::string_view kPageScript;

}  // namespace qv::plugins::opener
