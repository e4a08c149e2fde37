#pragma once
// The application context compiled into the executable, and the entry routine
// that builds it on the context thread.

#include <functional>

#include "framework/context.hpp"

namespace qv::shell {

framework::Context build_app_context();
framework::Context app_context_entry();

// Runs `build` on a new thread with an 8 MiB stack and returns its result.
// The process ends with "unable to create thread with 8MiB stack" when the
// thread cannot be made, and with exit code 101 and a one-line message on
// standard error when `build` throws.
framework::Context build_on_context_thread(const std::function<framework::Context()>& build);

}  // namespace qv::shell
