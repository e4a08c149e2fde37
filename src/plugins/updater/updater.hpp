#pragma once
// The updater plugin: checks the release feed, downloads, verifies and
// installs updates. Commands (plugin:updater|...):
//   check {}                        -> null, or {rid, currentVersion, version,
//                                      date, body} of a newer release
//   download {rid, onEvent}         -> null once the file is downloaded and
//                                      its signature verified
//   install {rid}                   -> null once the downloaded update is
//                                      installed (the relaunch is the process
//                                      plugin's restart)
//   download_and_install {rid, onEvent}
// onEvent is a page channel that receives {event:"Started", data:
// {contentLength}}, {event:"Progress", data:{chunkLength}} and
// {event:"Finished"}.
//
// The plugin's set-up finishes (or undoes) an installation that a crash cut
// off (install.hpp). Downloads and installations run on threads of their
// own that outlive the plugin safely: when the plugin goes, a running
// download stops and nothing more is installed.

#include <filesystem>
#include <memory>
#include <string_view>

#include "plugins/named_plugin.hpp"
#include "plugins/updater/release_client.hpp"

namespace qv::plugins::updater {

inline constexpr std::string_view kPluginName = "updater";

struct Options {
  // The application folder that updates replace.
  std::filesystem::path installation;
  // Files an update must bring at its top, executable.
  std::vector<std::string> required_files;
  Limits limits;
};

// The plugin for the running program: it replaces the program's own folder.
std::unique_ptr<framework::Plugin> init();

// The plugin with explicit options, for programs that update another folder.
std::unique_ptr<framework::Plugin> make_plugin(Options options);

// The page script that attaches the plugin's interface to the global bridge
// object (updater.js).
extern const std::string_view kPageScript;

}  // namespace qv::plugins::updater
