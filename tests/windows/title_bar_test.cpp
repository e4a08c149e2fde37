// The overlay title bar on the main window and the window commands behind
// it, from the page: the bar is only in the window it was added to, it
// survives reloads, and its close button ends the application through the
// exit path.

#include "shell/windows.hpp"
#include "windows_fixture.hpp"

namespace qv {
namespace {

using test::kWait;

constexpr std::string_view kBarState = R"(
  for (let i = 0; i < 500 && !document.getElementById('quorvel-title-bar'); ++i)
    await new Promise((r) => setTimeout(r, 10));
  const host = document.getElementById('quorvel-title-bar');
  if (!host) return null;
  const box = host.getBoundingClientRect();
  return {
    count: document.querySelectorAll('#quorvel-title-bar').length,
    top: box.top,
    height: box.height,
    fullWidth: box.width === window.innerWidth,
    buttons: Array.from(host.shadowRoot.querySelectorAll('button')).map((b) => b.dataset.action),
  };
)";

class TitleBarTest : public test::WindowsTest {};

TEST_F(TitleBarTest, BarIsOnMainOnlyAndItsCloseButtonEndsTheApplication) {
  const int code = run([&](const framework::AppHandle& app) {
    auto main = shell::create_main_window(app);
    auto loading = shell::create_loading_window(app);
    ASSERT_TRUE(main && loading);
    ASSERT_TRUE(next_load("main") && next_load("loading"));

    const nlohmann::json bar = {{"count", 1},
                                {"top", 0},
                                {"height", 30},
                                {"fullWidth", true},
                                {"buttons", {"minimize", "toggle_maximize", "close"}}};
    auto shown = js(app, **main, std::string(kBarState));
    ASSERT_TRUE(shown) << shown.error();
    EXPECT_EQ(*shown, bar);
    // Later page loads get it as well, once.
    ASSERT_TRUE(js(app, **main, "location.reload(); return null;"));
    ASSERT_TRUE(next_load("main"));
    shown = js(app, **main, std::string(kBarState));
    ASSERT_TRUE(shown) << shown.error();
    EXPECT_EQ(*shown, bar);

    auto absent = js(app, **loading, "return document.getElementById('quorvel-title-bar') === null;");
    ASSERT_TRUE(absent) << absent.error();
    EXPECT_EQ(*absent, true);

    // The window commands act on the calling window unless told otherwise.
    auto answers = js(app, **main, R"(
      const invoke = window.__QUORVEL_INTERNALS__.invoke;
      const out = {};
      out.maximized = await invoke('plugin:window|is_maximized');
      out.resizable = await invoke('plugin:window|is_resizable');
      out.loadingResizable = await invoke('plugin:window|is_resizable', { label: 'loading' });
      out.drag = await invoke('plugin:window|start_dragging');
      out.resize = await invoke('plugin:window|start_resize_dragging', { value: 'SouthEast' });
      try { await invoke('plugin:window|start_resize_dragging', { value: 'Up' }); } catch (e) { out.badDirection = e; }
      try { await invoke('plugin:window|close', { label: 'nope' }); } catch (e) { out.noWindow = e; }
      try { await invoke('plugin:window|set_title', { value: 'x' }); } catch (e) { out.setTitle = e; }
      out.snap = await invoke('plugin:title-bar|show_snap_overlay');
      return out;
    )");
    ASSERT_TRUE(answers) << answers.error();
    EXPECT_EQ((*answers)["maximized"], true);
    EXPECT_EQ((*answers)["resizable"], true);
    EXPECT_EQ((*answers)["loadingResizable"], false);
    EXPECT_EQ((*answers)["drag"], nullptr);
    EXPECT_EQ((*answers)["resize"], nullptr);
    EXPECT_EQ((*answers)["badDirection"],
              "invalid args `value` for command `plugin:window|start_resize_dragging`: unknown variant `Up`");
    EXPECT_EQ((*answers)["noWindow"], "window not found");
    EXPECT_EQ((*answers)["setTitle"], "Command plugin:window|set_title not allowed by ACL");
    EXPECT_EQ((*answers)["snap"], nullptr);

    // The loading window's own page may call no window command; the main
    // window's page can close it without ending the application; the main
    // window's close button ends it.
    auto refused = js(app, **loading,
                      "try { await window.__QUORVEL_INTERNALS__.invoke('plugin:window|close'); return 'closed'; }"
                      " catch (e) { return e; }");
    ASSERT_TRUE(refused) << refused.error();
    EXPECT_EQ(*refused, "Command plugin:window|close not allowed by ACL");
    ASSERT_TRUE((*loading)->is_alive());
    ASSERT_TRUE(js(app, **main,
                   "await window.__QUORVEL_INTERNALS__.invoke('plugin:window|close', { label: 'loading' }); return null;"));
    EXPECT_TRUE(test::eventually([&] { return !(*loading)->is_alive(); }, kWait));
    EXPECT_EQ(exits_.pop(std::chrono::milliseconds(0)), std::nullopt);
    // Clicked once this script has returned, so that its answer does not
    // race the window's end.
    ASSERT_TRUE(js(app, **main, R"(
      const close = document.getElementById('quorvel-title-bar').shadowRoot.querySelector('[data-action="close"]');
      setTimeout(() => close.click(), 50);
      return null;
    )"));
    EXPECT_TRUE(exits_.pop());
    EXPECT_FALSE((*main)->is_alive());
  });
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace qv
