#pragma once
// The main and loading windows, the web-view options they share, the script
// the main window injects into every page, the saving of the main window's
// state, and what a second start does.

#include <string>
#include <string_view>
#include <vector>

#include "framework/app.hpp"

namespace qv::shell {

inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kLoadingWindowLabel = "loading";

// The extra browser arguments both windows' web views are given.
inline constexpr std::string_view kBrowserArguments =
    "--proxy-bypass-list=<-loopback> --disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection";

// The initialization script of the main window: it creates
// window.__QUORVEL__ when missing and sets its three fields on every load.
std::string main_window_init_script(bool updater_enabled, bool wsl);

void on_second_instance(const framework::AppHandle& app, std::vector<std::string> args, std::string cwd);

}  // namespace qv::shell
