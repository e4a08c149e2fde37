#pragma once
// Assembly of the application: plugins in their order, the invoke handler,
// the set-up hook, the application context, the event loop and the exit.

#include <expected>
#include <string>

#include "framework/app.hpp"

namespace qv::shell {

// Called from main: fixes the proxy-exclusion variables, then runs.
[[noreturn]] void entry_main();

// Never returns; the process ends with the event loop's exit code.
[[noreturn]] void run();

// The builder with every plugin, the invoke handler and the set-up hook in
// registration order. Split from run so that the order can be inspected.
framework::Builder make_builder();

std::expected<void, std::string> app_setup(const framework::AppHandle& app);
void handle_run_event(const framework::AppHandle& app, framework::RunEventKind event);

}  // namespace qv::shell
