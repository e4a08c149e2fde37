#pragma once
// Runs work on the application's main thread from a test's worker thread.

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "framework/app.hpp"

namespace qv::test {

// Runs `fn` on the main thread and waits for it; also a way to let every
// task queued to the main thread before it run first.
template <class Fn>
auto on_main(const framework::AppHandle& app, Fn fn) {
  using R = decltype(fn());
  std::packaged_task<R()> task(std::move(fn));
  auto result = task.get_future();
  app.run_on_main_thread([&task] { task(); });
  EXPECT_EQ(result.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  return result.get();
}

}  // namespace qv::test
