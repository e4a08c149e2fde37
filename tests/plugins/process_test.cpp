// Ending the application from the page: the event loop ends with the code
// and the exit run event reaches the application, as when the main window
// closes.

#include "plugins_fixture.hpp"

namespace qv {
namespace {

using test::err;

class ProcessTest : public test::PluginsTest {};

TEST_F(ProcessTest, ExitEndsTheApplicationWithTheCode) {
  const int code = run([&](const framework::AppHandle& app) {
    auto [main, loading] = open_windows(app);
    ASSERT_TRUE(main && loading);
    EXPECT_EQ(call(app, *main, "window.__QUORVEL_BRIDGE__.process.exit('soon')"),
              err("invalid args `code` for command `plugin:process|exit`"));
    EXPECT_EQ(call(app, *main, "window.__QUORVEL_BRIDGE__.process.exit(2 ** 40)"),
              err("invalid args `code` for command `plugin:process|exit`"));
    EXPECT_EQ(exits_.pop(std::chrono::milliseconds(0)), std::nullopt);
    // Called once this script has returned, so that its answer does not
    // race the end of the loop.
    ASSERT_TRUE(js(app, *main, "setTimeout(() => window.__QUORVEL_BRIDGE__.process.exit(7), 50); return null;"));
    EXPECT_TRUE(exits_.pop());
  });
  EXPECT_EQ(code, 7);
}

}  // namespace
}  // namespace qv
