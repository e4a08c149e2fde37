#pragma once
// The page side of the command bridge on WebKitGTK: the scripts every page
// of the application's own origin gets, the script-message handler that
// receives the page's calls and answers them, and deliveries into the page.

#include <webkit2/webkit2.h>

#include <memory>
#include <string>

namespace qv::framework {

struct AppCore;
class GtkWindowImpl;

// Installs the core bridge script, the plugins' scripts and the window's own
// initialization script (in that order, top frame, at document start, only
// for pages of the application's own origin) and the message handler.
void install_script_bridge(const std::shared_ptr<AppCore>& core, GtkWindowImpl& window,
                           WebKitUserContentManager* content, const std::string& initialization_script);

// Adds `source` as a script of the top frame, run at document start, only in
// pages of the application's own origin.
void add_app_page_script(WebKitUserContentManager* content, const std::string& source);

// Hands the page an event ("event", event name, with the event's target as
// JSON text) or a channel message ("channel", channel id, no target) with its
// JSON text. Main thread.
void deliver_to_page(WebKitWebView* view, const char* kind, const std::string& key, const std::string& json_text,
                     const std::string& target_json = {});

}  // namespace qv::framework
