#include <gtest/gtest.h>

#include <stdexcept>

#include "shell/app_context.hpp"
#include "shell/lib/run.hpp"

namespace qv::shell {
namespace {

TEST(Assembly, RegistersThePluginsInOrderWithTheUpdaterLast) {
  const auto names = make_builder().plugin_names();
  EXPECT_EQ(names, (std::vector<std::string>{"single-instance", "deep-link", "os", "window-state", "store",
                                             "dialog", "shell", "process", "opener", "clipboard-manager", "http",
                                             "notification", "Does not matter here", "title-bar", "updater"}));
}

TEST(ContextThread, RunsTheBuildOnALargeStack) {
  // Touching 6 MiB of stack would overflow a default 8 MiB thread only
  // barely, but a smaller one surely; here it must simply work.
  const auto context = build_on_context_thread([] {
    volatile char big[6 * 1024 * 1024];
    big[0] = 1;
    big[sizeof big - 1] = big[0];
    return build_app_context(framework::EmbeddedAssetRecord{});
  });
  EXPECT_EQ(context.product_name, "Quorvel Go");
}

TEST(ContextThreadDeathTest, AFailureInsideEndsTheProcessWith101) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(build_on_context_thread([]() -> framework::Context { throw std::runtime_error("bad version"); }),
              ::testing::ExitedWithCode(101), "panicked: bad version");
}

}  // namespace
}  // namespace qv::shell
