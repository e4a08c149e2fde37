#pragma once
// The application context compiled into the executable, and the entry routine
// that builds it on the context thread.

#include <functional>

#include "framework/asset_table.hpp"
#include "framework/context.hpp"

namespace qv::shell {

// Builds the context from the compiled-in configuration; the context owns
// the asset table made over `assets`.
framework::Context build_app_context(framework::EmbeddedAssetRecord assets);

// The permission table, resolved from the capability files when the program
// was built. Its scope values are compiled-in JSON texts that the resolver
// wrote; should one still not parse, this throws (on the context thread: a
// panic).
framework::PermissionTable compiled_permission_table();
// The routine that runs on the context thread: hands `assets` to
// build_app_context and returns its result, with no effect of its own.
framework::Context app_context_entry(framework::EmbeddedAssetRecord assets);

// Runs `build` on a new thread with an 8 MiB stack and returns its result.
// The process ends with "unable to create thread with 8MiB stack" when the
// thread cannot be made, and with exit code 101 and a one-line message on
// standard error when `build` throws.
framework::Context build_on_context_thread(const std::function<framework::Context()>& build);

}  // namespace qv::shell
