// The window state plugin on real Win32 windows under Wine: the size and
// place of a window saved in one run of the application come back to the
// window of the same label in the next.

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>

#include "framework/app.hpp"
#include "framework/app_core.hpp"
#include "framework/window_backend.hpp"
#include "framework/window_builder.hpp"
#include "plugins/window_state/window_state.hpp"
#include "message_pump.hpp"

namespace qv::plugins::window_state {
namespace {

using namespace std::chrono_literals;
using framework::PhysicalPosition;
using framework::PhysicalSize;

using test::pump_until;

// An application of its own identifier, so that its configuration folder
// (where the state file lives) is fresh and goes again.
class WindowStateWin32 : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time apart, and the tick count
    // separates a later process that gets the same id. It is set here and not in start(), so a
    // restart within one test keeps the identifier and finds the same state file.
    identifier_ = "com.quorvel.window-state-" + std::to_string(::GetCurrentProcessId()) + "-" +
                  std::to_string(::GetTickCount64());
    start();
  }
  void TearDown() override {
    stop();
    // Empty when start() failed before the path was known; then there is no folder to remove. The
    // error code keeps a failed removal from throwing out of the teardown.
    if (file_) {
      std::error_code ec;
      std::filesystem::remove_all(file_->parent_path(), ec);
    }
  }

  // A failed ASSERT leaves only this function, not its caller. app() may be used only after a
  // start() that got as far as filling app_.
  void start() {
    framework::Context context;
    context.product_name = "Quorvel Test";
    context.identifier = identifier_;
    auto built = framework::Builder().plugin(init(Options{})).build(std::move(context));
    ASSERT_TRUE(built) << built.error();
    app_.emplace(std::move(*built));
    auto file = state_file_path(app());
    ASSERT_TRUE(file) << file.error();
    file_ = *file;
  }
  // Does nothing without a running application, so TearDown can call it after a test has already
  // done so. The application goes last, since both earlier steps reach the core through its
  // handle.
  void stop() {
    if (!app_) return;
    app_->handle().core().shutting_down.store(true);
    app_->handle().core().window_backend->shutdown();
    app_.reset();
  }

  const framework::AppHandle& app() const { return app_->handle(); }

  // Returns null after recording a failure, so callers check the pointer before using it. The
  // 400x300 asked for here differs from the saved 640x480, so a match in the second run cannot
  // come from the builder.
  std::shared_ptr<framework::Window> open(const std::string& label) {
    auto window = framework::WindowBuilder(app(), label, "/").inner_size(400, 300).visible(true).build();
    EXPECT_TRUE(window) << window.error();
    return window ? *window : nullptr;
  }

  // Outlives stop(), so that TearDown still knows which folder to remove.
  std::optional<std::filesystem::path> file_;

 private:
  std::string identifier_;
  std::optional<framework::App> app_;
};

TEST_F(WindowStateWin32, TheSizeAndPlaceSavedInOneRunComeBackInTheNext) {
  {
    auto window = open("main");
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(window->set_size({640, 480}));
    ASSERT_TRUE(window->set_position({120, 90}));
    // Saving waits until the window reports both values; otherwise the file could record the
    // earlier ones.
    ASSERT_TRUE(pump_until([&] {
      return window->inner_size() == PhysicalSize{640, 480} && window->outer_position() == PhysicalPosition{120, 90};
    }));
    ASSERT_TRUE(save_window_state(app(), kSize | kPosition | kMaximized));
  }
  std::ifstream in(*file_, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  // With exceptions off, bad or empty text gives a discarded value, for which contains() is false:
  // the next check fails and prints the text.
  const auto saved = nlohmann::json::parse(text.str(), nullptr, false);
  ASSERT_TRUE(saved.contains("main")) << text.str();
  EXPECT_EQ(saved["main"]["width"], 640);
  EXPECT_EQ(saved["main"]["height"], 480);
  EXPECT_EQ(saved["main"]["x"], 120);
  EXPECT_EQ(saved["main"]["y"], 90);
  EXPECT_EQ(saved["main"]["maximized"], false);

  stop();
  start();
  auto again = open("main");
  ASSERT_NE(again, nullptr);
  // Nothing in this run sets the size or place, so both must come from the state file.
  EXPECT_TRUE(pump_until([&] {
    return again->inner_size() == PhysicalSize{640, 480} && again->outer_position() == PhysicalPosition{120, 90};
  })) << again->inner_size().width << "x" << again->inner_size().height << " at " << again->outer_position().x << ","
      << again->outer_position().y;
}

}  // namespace
}  // namespace qv::plugins::window_state
