// The framework's Win32 backend under Wine, with real windows on a real
// display (Xvfb): the event loop, windows, monitors, the menu bar, tray
// icons and image decoding. Input that the system would send (a click on a
// menu item, a click on the tray icon, taskkill's WM_CLOSE) is sent to the
// very windows that hear it, as the system sends it.

#include <gtest/gtest.h>
#include <windows.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "framework/app.hpp"
#include "framework/app_core.hpp"
#include "framework/desktop.hpp"
#include "framework/event_loop.hpp"
#include "framework/image.hpp"
#include "framework/menu.hpp"
#include "framework/tray.hpp"
#include "framework/win32/win32_tray.hpp"
#include "framework/win32/win32_window.hpp"
#include "framework/window_builder.hpp"
#include "platform/exit_handlers.hpp"
#include "message_pump.hpp"

namespace qv::framework {
namespace {

using namespace std::chrono_literals;

using test::pump_until;

// ---- The event loop ----

TEST(EventLoop, RunsClosuresPostedFromOtherThreadsInOrderOnItsThread) {
  auto loop = make_event_loop();
  // No lock is needed: the closures that fill this vector run on the loop's thread, and the test
  // reads it only after run() has returned.
  std::vector<int> order;
  std::atomic<bool> all_on_loop{true};
  std::thread poster([&] {
    for (int i = 0; i < 50; ++i) {
      ASSERT_TRUE(loop->post([&, i] {
        order.push_back(i);
        if (!loop->on_loop_thread()) all_on_loop = false;
      }));
    }
    // The quit travels as a closure behind the fifty others, so run() has worked through all of
    // them before it learns that it should end. Calling quit() straight from this thread could end
    // the loop with closures still waiting.
    loop->post([&] { loop->quit(7); });
  });
  EXPECT_EQ(loop->run(), 7);
  // Joined before the first ASSERT in this function: a failing ASSERT returns at once, and
  // destroying a std::thread that is still joinable ends the whole process.
  poster.join();
  ASSERT_EQ(order.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
  EXPECT_TRUE(all_on_loop);
  // The same question asked from another thread must get the opposite answer; launch::async makes
  // sure that it really runs on one.
  EXPECT_FALSE(std::async(std::launch::async, [&] { return loop->on_loop_thread(); }).get());
}

TEST(EventLoop, QuitFromAnotherThreadEndsRunWithItsCode) {
  auto loop = make_event_loop();
  std::promise<void> running;
  // This closure can run only once run() is working, so the other thread's quit() meets a running
  // loop. A quit that comes before run() is a case of its own.
  loop->post([&] { running.set_value(); });
  std::thread quitter([&] {
    running.get_future().wait();
    loop->quit(3);
  });
  EXPECT_EQ(loop->run(), 3);
  quitter.join();
}

TEST(EventLoop, ALoopLetGoOnAnotherThreadLeavesNothingBehindThatCallsIt) {
  auto loop = make_event_loop();
  HWND hidden = nullptr;
  // The callback captures nothing, so it can be passed as a plain function pointer; the place for
  // the result goes through the LPARAM instead.
  EnumThreadWindows(
      GetCurrentThreadId(),
      [](HWND hwnd, LPARAM out) -> BOOL {
        // Zero-filled, so that a failed GetClassNameW leaves an empty name, which does not match.
        wchar_t name[64] = {};
        GetClassNameW(hwnd, name, 64);
        if (std::wstring_view(name) == L"QuorvelEventLoop") *reinterpret_cast<HWND*>(out) = hwnd;
        // TRUE keeps the enumeration going; if several windows had this class, the last one would
        // be taken.
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&hidden));
  ASSERT_NE(hidden, nullptr);
  // Win32 lets only the thread that created a window destroy it. The loop object therefore dies on
  // the other thread while its window still exists here, and the window's end has to wait until
  // this thread handles messages.
  std::thread([&] { loop.reset(); }).join();
  // The window's messages find no loop any more, and the window goes.
  SendMessageW(hidden, WM_APP + 1, 0, 0);
  // Pumping is part of the check: without it this thread would never get to the message that takes
  // the window away.
  EXPECT_TRUE(pump_until([&] { return !IsWindow(hidden); }));
}

TEST(EventLoop, QuitBeforeRunReturnsAtOnce) {
  auto loop = make_event_loop();
  // No run() is there yet to hear this, so the code has to be kept until run() is called, which
  // then returns it without waiting for a message.
  loop->quit(4);
  EXPECT_EQ(loop->run(), 4);
}

// taskkill without /F asks a program to end by posting WM_CLOSE to each of
// its top-level windows: the loop takes it as the termination request.
TEST(EventLoop, TaskkillsCloseRequestReachesTheTerminationHandlerOnTheLoopThread) {
  auto loop = make_event_loop();
  std::atomic<bool> on_loop{false};
  // The handler ends the loop itself; run() returning 5 therefore proves that the handler was
  // called, and the flag tells on which thread.
  loop->on_termination_signal([&] {
    on_loop = loop->on_loop_thread();
    loop->quit(5);
  });
  std::thread killer([] {
    // EnumWindows goes through the top-level windows of the whole desktop, so the process id is
    // compared before anything is posted. Without that, other programs would be asked to close as
    // well.
    EnumWindows(
        [](HWND hwnd, LPARAM) -> BOOL {
          DWORD pid = 0;
          GetWindowThreadProcessId(hwnd, &pid);
          // Posted, not sent: the message waits in the queue of the window's thread, so it does
          // not matter whether run() has started by then.
          if (pid == GetCurrentProcessId()) PostMessageW(hwnd, WM_CLOSE, 0, 0);
          return TRUE;
        },
        0);
  });
  EXPECT_EQ(loop->run(), 5);
  killer.join();
  EXPECT_TRUE(on_loop);
}

// App::run ends the process at once with the loop's code; the handlers of
// a normal end (the log's flush) still run first.
void say_flushed() { std::fputs("exit handler ran\n", stderr); }

TEST(AppRun, EndsTheProcessWithTheLoopsCodeAfterTheExitHandlers) {
  // EXPECT_EXIT runs the block in a child process and compares both its exit code and what it
  // wrote to stderr, which is why the exit handler prints there. If run() simply returned, the
  // block would reach its end and the test would fail.
  EXPECT_EXIT(
      {
        platform::run_at_process_exit(&say_flushed);
        auto built = Builder().build(Context{});
        if (!built) std::_Exit(99);
        built->handle().run_on_main_thread([app = built->handle()] { app.exit(3); });
        built->run(nullptr);
      },
      ::testing::ExitedWithCode(3), "exit handler ran");
}

// ---- Windows ----

class Win32Framework : public ::testing::Test {
 protected:
  // A failed ASSERT here makes gtest skip the test body but still call TearDown, with `app_` left
  // empty.
  void SetUp() override {
    Context context;
    // This name becomes the title of windows whose builder sets none.
    context.product_name = "Quorvel Test";
    auto built = Builder().build(std::move(context));
    ASSERT_TRUE(built) << built.error();
    app_.emplace(std::move(*built));
  }
  void TearDown() override {
    if (!app_) return;
    // The flag is raised before the backend closes down, so that whatever runs during the shutdown
    // already finds it set. The App object itself is destroyed later, together with the fixture.
    app_->handle().core().shutting_down.store(true);
    app_->handle().core().window_backend->shutdown();
  }

  // Valid only after a successful SetUp, since it reads `app_` without a check.
  const AppHandle& app() const { return app_->handle(); }

  // The size is in logical units, so the pixels depend on the monitor's scale. A failure is noted
  // with EXPECT, because ASSERT cannot be used in a function that returns a value; the caller gets
  // null and has to check it before going on.
  std::shared_ptr<Window> open(const std::string& label, bool visible = true) {
    auto window = WindowBuilder(app(), label, "/").inner_size(400, 300).visible(visible).build();
    EXPECT_TRUE(window) << window.error();
    return window ? *window : nullptr;
  }

  // Optional because the App is built in SetUp, where a failure can be reported, and not in the
  // fixture's constructor.
  std::optional<App> app_;
};

struct Recorded {
  std::mutex mutex;
  std::vector<WindowEvent> events;
  // Takes the lock itself, so it must not be called while the caller holds `mutex`: a std::mutex
  // cannot be locked twice by the same thread.
  bool saw(WindowEventKind kind) {
    std::lock_guard lock(mutex);
    for (const auto& e : events)
      if (e.kind == kind) return true;
    return false;
  }
};

// The handler owns a share of the record, so the record stays valid as long as the window can call
// it, even after the test has dropped its own pointer. Events from before this call, such as those
// of the window's opening, are not in it.
std::shared_ptr<Recorded> record(Window& window) {
  auto recorded = std::make_shared<Recorded>();
  window.on_window_event([recorded](const WindowEvent& event) {
    std::lock_guard lock(recorded->mutex);
    recorded->events.push_back(event);
  });
  return recorded;
}

TEST_F(Win32Framework, AWindowIsANativeTopLevelWindowWithItsTitleAndScaledSize) {
  auto window = open("first");
  ASSERT_TRUE(window);
  HWND hwnd = native_window(*window);
  ASSERT_NE(hwnd, nullptr);
  EXPECT_TRUE(IsWindowVisible(hwnd));
  EXPECT_TRUE(window->is_alive());
  EXPECT_TRUE(window->is_visible());
  EXPECT_TRUE(window->is_decorated());
  EXPECT_TRUE(window->is_resizable());
  EXPECT_EQ(window->title(), "Quorvel Test");
  EXPECT_EQ(app().get_window("first"), window);
  const double scale = window->scale_factor();
  EXPECT_GT(scale, 0.0);
  // The builder's 400 x 300 are logical units: at a scale of 1.5 the content measures 600 x 450
  // pixels, at 1.0 it measures 400 x 300.
  EXPECT_EQ(window->inner_size(), (PhysicalSize{static_cast<std::uint32_t>(std::lround(400 * scale)),
                                                static_cast<std::uint32_t>(std::lround(300 * scale))}));
  EXPECT_GE(window->outer_size().width, window->inner_size().width);
  EXPECT_EQ(window->webview_size(), window->inner_size());

  // A label names one window at a time, so a second build with a label in use is refused, with an
  // error that names it.
  auto again = WindowBuilder(app(), "first", "/").build();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "a window with label `first` already exists");

  // The executable's icon group is the window's icon until it gets its own.
  const auto class_icon = reinterpret_cast<HICON>(GetClassLongPtrW(hwnd, GCLP_HICON));
  ASSERT_NE(class_icon, nullptr);
  ICONINFO info{};
  ASSERT_TRUE(GetIconInfo(class_icon, &info));
  BITMAP bitmap{};
  GetObjectW(info.hbmColor, sizeof(bitmap), &bitmap);
  EXPECT_EQ(bitmap.bmWidth, GetSystemMetrics(SM_CXICON));
  // GetIconInfo hands out new copies of both bitmaps, which the caller has to delete. The class
  // icon itself belongs to the class and is left alone.
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  // Zero means that the window has no icon of its own yet, so what shows is the class icon. After
  // set_icon the same question must return a handle.
  EXPECT_EQ(SendMessageW(hwnd, WM_GETICON, ICON_BIG, 0), 0);
  auto red = empty_image(8, 8);
  ASSERT_TRUE(red);
  ASSERT_TRUE(window->set_icon(red->rgba(), 8, 8));
  EXPECT_NE(SendMessageW(hwnd, WM_GETICON, ICON_BIG, 0), 0);
  // An 8 x 8 image in RGBA takes 8 * 8 * 4 = 256 bytes; three bytes do not fit the stated size and
  // are refused.
  EXPECT_FALSE(window->set_icon({1, 2, 3}, 8, 8));

  // The umlaut shows whether the title survives the way from a std::string to the window and back.
  ASSERT_TRUE(window->set_title("Zwölf Fenster"));
  EXPECT_EQ(window->title(), "Zwölf Fenster");
}

TEST_F(Win32Framework, ResizeAndMoveReportTheNewGeometryAsEvents) {
  auto window = open("geometry");
  ASSERT_TRUE(window);
  auto events = record(*window);
  ASSERT_TRUE(window->set_size({640, 480}));
  EXPECT_TRUE(pump_until([&] { return window->inner_size() == PhysicalSize{640, 480}; }));
  EXPECT_TRUE(events->saw(WindowEventKind::Resized));
  // Position means the outer corner of the frame, while set_size above sets the content without
  // the frame.
  ASSERT_TRUE(window->set_position({120, 90}));
  EXPECT_TRUE(pump_until([&] { return window->outer_position() == PhysicalPosition{120, 90}; }));
  EXPECT_TRUE(events->saw(WindowEventKind::Moved));
  // The content's place on the desktop lies inside the frame.
  EXPECT_GE(window->inner_position().x, 120);
  EXPECT_GE(window->inner_position().y, 90);
  // A width of zero is refused with an error and not rounded up to some smallest size.
  EXPECT_FALSE(window->set_size({0, 10}));

  // From another thread an action is queued to the main thread.
  std::expected<void, std::string> queued;
  // The main thread is blocked in join() here and handles no messages, so set_size must return
  // without waiting for it. The result says only that the action was accepted; the size changes
  // once pump_until runs.
  std::thread([&] { queued = window->set_size({500, 350}); }).join();
  ASSERT_TRUE(queued) << queued.error();
  EXPECT_TRUE(pump_until([&] { return window->inner_size() == PhysicalSize{500, 350}; }));
}

TEST_F(Win32Framework, MaximiseMinimiseFullScreenHideAndShow) {
  auto window = open("states");
  ASSERT_TRUE(window);
  ASSERT_TRUE(window->maximize());
  EXPECT_TRUE(pump_until([&] { return window->is_maximized(); }));
  ASSERT_TRUE(window->unmaximize());
  EXPECT_TRUE(pump_until([&] { return !window->is_maximized(); }));
  ASSERT_TRUE(window->toggle_maximize());
  EXPECT_TRUE(pump_until([&] { return window->is_maximized(); }));
  ASSERT_TRUE(window->toggle_maximize());
  EXPECT_TRUE(pump_until([&] { return !window->is_maximized(); }));

  // Measured in the restored state; both the way back from full screen and the change of
  // decorations below must keep this content size.
  const PhysicalSize before = window->inner_size();
  ASSERT_TRUE(window->set_fullscreen(true));
  EXPECT_TRUE(window->is_fullscreen());
  const auto monitor = desktop_monitor_of(*window);
  ASSERT_TRUE(monitor);
  // Full screen means the monitor's whole area, not the work area that leaves room for the
  // taskbar.
  EXPECT_TRUE(pump_until([&] { return window->inner_size() == monitor->area.size; }));
  // The content now fills the monitor and leaves no room for a frame, yet the answer stays true:
  // it tells what was chosen for the window, not what can be seen at the moment.
  EXPECT_TRUE(window->is_decorated());
  ASSERT_TRUE(window->set_fullscreen(false));
  EXPECT_FALSE(window->is_fullscreen());
  EXPECT_TRUE(pump_until([&] { return window->inner_size() == before; }));

  ASSERT_TRUE(window->minimize());
  EXPECT_TRUE(pump_until([&] { return window->is_minimized(); }));
  ASSERT_TRUE(window->unminimize());
  EXPECT_TRUE(pump_until([&] { return !window->is_minimized(); }));

  ASSERT_TRUE(window->hide());
  EXPECT_TRUE(pump_until([&] { return !window->is_visible(); }));
  ASSERT_TRUE(window->show());
  EXPECT_TRUE(pump_until([&] { return window->is_visible(); }));

  ASSERT_TRUE(window->set_decorations(false));
  EXPECT_FALSE(window->is_decorated());
  // Taking the frame away must leave the content as large as it was, so it is the outer size that
  // gives way.
  EXPECT_EQ(window->inner_size(), before);
  ASSERT_TRUE(window->set_decorations(true));
  EXPECT_TRUE(window->is_decorated());
}

TEST_F(Win32Framework, AHiddenWindowAskedToMaximiseIsMaximisedWhenShown) {
  auto window = open("later", false);
  ASSERT_TRUE(window);
  EXPECT_FALSE(window->is_visible());
  ASSERT_TRUE(window->maximize());
  // Win32's usual way to maximise, ShowWindow with SW_MAXIMIZE, would also make the window
  // visible. The wish therefore has to be remembered until show() carries it out.
  EXPECT_FALSE(IsWindowVisible(native_window(*window)));
  ASSERT_TRUE(window->show());
  EXPECT_TRUE(pump_until([&] { return window->is_visible() && window->is_maximized(); }));
}

TEST_F(Win32Framework, ClosingAWindowAsksThenDestroysItAndTheMainWindowEndsTheLoop) {
  auto other = open("other");
  auto main = open("main");
  ASSERT_TRUE(other && main);
  auto events = record(*other);
  ASSERT_TRUE(other->close());
  // Closing goes through the window's messages, so the window is gone only after pumping; the
  // events tell that it was asked first and destroyed afterwards.
  EXPECT_TRUE(pump_until([&] { return !other->is_alive(); }));
  EXPECT_TRUE(events->saw(WindowEventKind::CloseRequested));
  EXPECT_TRUE(events->saw(WindowEventKind::Destroyed));
  EXPECT_EQ(app().get_window("other"), nullptr);
  // The Window object outlives its native window, because the test still holds a pointer to it.
  // Calls on it must then return an error.
  EXPECT_FALSE(other->set_size({10, 10}));

  // Closing "main" ends the application's loop with code 0.
  app().run_on_main_thread([main] { (void)main->close(); });
  // The close was queued beforehand, so run() finds it waiting. The closure holds its own pointer
  // to the window, which keeps the object alive until the close has been made.
  EXPECT_EQ(app().core().loop->run(), 0);
  EXPECT_FALSE(main->is_alive());
}

TEST_F(Win32Framework, OptionsShapeTheNewWindow) {
  auto fixed = WindowBuilder(app(), "fixed", "/")
                   .inner_size(320, 200)
                   .resizable(false)
                   .decorations(false)
                   .center()
                   .title("Loading")
                   .build();
  ASSERT_TRUE(fixed) << fixed.error();
  auto& window = **fixed;
  EXPECT_FALSE(window.is_resizable());
  // Switching off resizing takes maximising with it; minimising and closing are not affected.
  EXPECT_FALSE(window.is_maximizable());
  EXPECT_TRUE(window.is_minimizable());
  EXPECT_FALSE(window.is_decorated());
  EXPECT_TRUE(window.is_closable());
  EXPECT_TRUE(window.is_enabled());
  EXPECT_FALSE(window.is_always_on_top());
  EXPECT_EQ(window.title(), "Loading");
  // Centred in the work area of its monitor.
  const auto monitor = desktop_monitor_of(window);
  ASSERT_TRUE(monitor);
  const auto& work = monitor->work_area;
  const PhysicalPosition at = window.outer_position();
  const PhysicalSize size = window.outer_size();
  // The sizes are unsigned and positions can be negative, hence the casts. With a work area 1280
  // wide from 0 and a window 320 wide at 480, both sides give 640; the tolerance of 1 allows for
  // the halves lost when odd sizes are divided.
  EXPECT_NEAR(at.x + static_cast<int>(size.width) / 2, work.position.x + static_cast<int>(work.size.width) / 2, 1);
  EXPECT_NEAR(at.y + static_cast<int>(size.height) / 2, work.position.y + static_cast<int>(work.size.height) / 2, 1);
  // Without a frame the content is the whole window.
  EXPECT_EQ(window.outer_size(), window.inner_size());
  EXPECT_EQ(window.inner_position(), window.outer_position());
}

// The user's colour choice in the system's settings, and the broadcast the
// system sends when it changes.
TEST_F(Win32Framework, TheThemeFollowsTheUsersChoiceForApps) {
  auto window = open("theme");
  ASSERT_TRUE(window);
  auto events = record(*window);
  const wchar_t* key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
  auto choose = [&](DWORD light) {
    // The value is 1 for light and 0 for dark. A failed ASSERT in here leaves only the lambda, not
    // the test.
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, key, L"AppsUseLightTheme", REG_DWORD, &light, sizeof(light)),
              ERROR_SUCCESS);
    // SendMessageW returns after the window has handled the message, so each change is dealt with
    // before the next choice is written.
    SendMessageW(native_window(*window), WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"ImmersiveColorSet"));
  };
  choose(0);
  EXPECT_EQ(desktop_theme(), Theme::Dark);
  choose(1);
  EXPECT_EQ(desktop_theme(), Theme::Light);
  // Removes the value that the test wrote; without a value the theme counts as light. No broadcast
  // follows, so this step adds no event to the list checked below.
  RegDeleteKeyValueW(HKEY_CURRENT_USER, key, L"AppsUseLightTheme");
  EXPECT_EQ(desktop_theme(), Theme::Light);
  std::lock_guard lock(events->mutex);
  std::vector<Theme> themes;
  for (const auto& e : events->events)
    if (e.kind == WindowEventKind::ThemeChanged) themes.push_back(e.theme);
  // The exact list matters: one event for each change, in order, and none for the deletion.
  EXPECT_EQ(themes, (std::vector<Theme>{Theme::Dark, Theme::Light}));
}

TEST_F(Win32Framework, FocusMovesBetweenWindowsAndIsReported) {
  auto first = open("focus-a");
  auto second = open("focus-b");
  ASSERT_TRUE(first && second);
  // Recorded only after both windows are open, so the focus changes of their opening cannot
  // satisfy the check at the end.
  auto events = record(*first);
  ASSERT_TRUE(first->set_focus());
  // Both halves are needed: the focus has to arrive at one window and also be given up by the
  // other.
  EXPECT_TRUE(pump_until([&] { return first->is_focused() && !second->is_focused(); }));
  ASSERT_TRUE(second->set_focus());
  EXPECT_TRUE(pump_until([&] { return second->is_focused() && !first->is_focused(); }));
  EXPECT_TRUE(events->saw(WindowEventKind::Focused));
}

// Moved to a monitor of another scale, the system tells the window the new
// DPI and the rectangle that keeps it the same size to the eye.
TEST_F(Win32Framework, ANewScaleIsReportedAndTheWindowTakesTheSuggestedPlace) {
  auto window = open("dpi");
  ASSERT_TRUE(window);
  auto events = record(*window);
  RECT suggested{50, 60, 50 + 900, 60 + 700};
  // 144 DPI over the standard 96 gives the scale of 1.5. The message is handled before
  // SendMessageW returns, so the scale can be checked without pumping.
  SendMessageW(native_window(*window), WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
  EXPECT_DOUBLE_EQ(window->scale_factor(), 1.5);
  {
    // The block ends the lock before pump_until below. Pumping can deliver the move and resize
    // events to the handler, which takes the same mutex on this very thread and would otherwise
    // hang.
    std::lock_guard lock(events->mutex);
    ASSERT_FALSE(events->events.empty());
    // The new scale has to come first, so that a listener already knows it when the events of the
    // new size and place arrive.
    EXPECT_EQ(events->events.front().kind, WindowEventKind::ScaleFactorChanged);
    EXPECT_DOUBLE_EQ(events->events.front().scale_factor, 1.5);
  }
  EXPECT_TRUE(pump_until([&] {
    return window->outer_position() == PhysicalPosition{50, 60} && window->outer_size() == PhysicalSize{900, 700};
  }));
}

TEST_F(Win32Framework, MonitorsAndTheScaleFactorAreAnswered) {
  auto window = open("monitors");
  ASSERT_TRUE(window);
  const auto monitors = desktop_monitors();
  ASSERT_FALSE(monitors.empty());
  for (const Monitor& m : monitors) {
    EXPECT_FALSE(m.name.empty());
    EXPECT_GT(m.area.size.width, 0u);
    EXPECT_GT(m.area.size.height, 0u);
    EXPECT_GT(m.scale_factor, 0.0);
    EXPECT_LE(m.work_area.size.width, m.area.size.width);
  }
  const auto primary = desktop_primary_monitor();
  ASSERT_TRUE(primary);
  // Win32 puts the origin of the desktop at the primary monitor's upper left corner; others may
  // have negative coordinates.
  EXPECT_EQ(primary->area.position, (PhysicalPosition{0, 0}));
  const auto at = desktop_monitor_at({1, 1});
  ASSERT_TRUE(at);
  EXPECT_EQ(at->name, primary->name);
  // A point outside every monitor gets no answer, instead of the nearest monitor.
  EXPECT_FALSE(desktop_monitor_at({-100000, -100000}));
  EXPECT_TRUE(desktop_monitor_of(*window));
  EXPECT_TRUE(desktop_cursor_position());

  // The window's monitors on the main thread; elsewhere the list is empty.
  EXPECT_EQ(window->available_monitors().size(), monitors.size());
  EXPECT_TRUE(std::async(std::launch::async, [&] { return window->available_monitors(); }).get().empty());
  // 96 DPI is a scale of 1.0, so 120 DPI would have to give 1.25.
  EXPECT_DOUBLE_EQ(window->scale_factor(), static_cast<double>(GetDpiForWindow(native_window(*window))) / 96.0);
}

// The window's content (the web view) plugs in through the content factory:
// it fills the client area and gets what the framework has for the page.
struct ContentLog {
  // One entry for each resize call; the last one is the area that the content has now.
  std::vector<RECT> bounds;
  std::vector<std::string> scripts;
  std::vector<std::string> deliveries;
  int devtools = 0;
  // Set by the content's destructor, so the log has to outlive the content; the test and the
  // content therefore share it.
  bool destroyed = false;
};

// Stands in for the web view and only writes down each call in the shared log, where the test can
// read it even after the window has destroyed the content.
class RecordingContent final : public WindowContent {
 public:
  explicit RecordingContent(std::shared_ptr<ContentLog> log) : log_(std::move(log)) {}
  ~RecordingContent() override { log_->destroyed = true; }
  void resize(RECT bounds) override { log_->bounds.push_back(bounds); }
  void add_page_script(const std::string& source) override { log_->scripts.push_back(source); }
  void deliver(const char* kind, const std::string& key, const std::string& json_text,
               const std::string& target_json) override {
    // The four parts are joined by single spaces, so an empty target leaves a space at the end, as
    // the expected channel entry shows.
    log_->deliveries.push_back(std::string(kind) + " " + key + " " + json_text + " " + target_json);
  }
  void toggle_devtools() override { ++log_->devtools; }

 private:
  std::shared_ptr<ContentLog> log_;
};

TEST_F(Win32Framework, TheWindowsContentFillsTheClientAreaAndGetsWhatIsForThePage) {
  auto log = std::make_shared<ContentLog>();
  std::string options_label;
  set_window_content_factory([&](const std::shared_ptr<AppCore>&, Win32WindowImpl& window, const WindowOptions& options) {
    options_label = options.label;
    // The factory is called while the window is being built, when the native window must already
    // exist for the content to be placed in it.
    EXPECT_NE(window.hwnd(), nullptr);
    return std::make_unique<RecordingContent>(log);
  });
  auto window = open("with-content");
  // The factory refers to locals of this test, so it is removed before any ASSERT can return early
  // and leave it behind for the next window.
  set_window_content_factory(nullptr);
  ASSERT_TRUE(window);
  EXPECT_EQ(options_label, "with-content");
  // The content gets its first bounds on opening, without a resize by the user; the back() calls
  // below also rely on an entry being there.
  ASSERT_FALSE(log->bounds.empty());
  ASSERT_TRUE(window->set_size({500, 400}));
  ASSERT_TRUE(pump_until([&] { return log->bounds.back().right == 500 && log->bounds.back().bottom == 400; }));
  EXPECT_EQ(log->bounds.back().left, 0);
  EXPECT_EQ(log->bounds.back().top, 0);

  ASSERT_TRUE(window->add_page_script("window.x = 1;"));
  ASSERT_TRUE(window->toggle_devtools());
  // Checked without pumping: on the main thread these calls reach the content directly, while
  // deliveries are queued.
  EXPECT_EQ(log->scripts, (std::vector<std::string>{"window.x = 1;"}));
  EXPECT_EQ(log->devtools, 1);

  // Deliveries are queued to the main thread and keep their order.
  auto& backend = *app().core().window_backend;
  // The backend takes the target before the payload, but the content receives the payload first.
  // The payload `1` therefore stands before the target in the expected entry.
  backend.deliver_event("with-content", "ping", R"({"kind":"Any"})", "1");
  EXPECT_TRUE(backend.deliver_channel("with-content", 7, "\"two\""));
  // A label without a window is answered with false, and nothing is queued for it.
  EXPECT_FALSE(backend.deliver_channel("nobody", 7, "\"two\""));
  ASSERT_TRUE(pump_until([&] { return log->deliveries.size() >= 2; }));
  EXPECT_EQ(log->deliveries,
            (std::vector<std::string>{R"(event ping 1 {"kind":"Any"})", "channel 7 \"two\" "}));

  ASSERT_TRUE(window->close());
  // The test still holds its pointer to the window here, so the content's life must end with the
  // native window and not with the last reference to the object.
  ASSERT_TRUE(pump_until([&] { return log->destroyed; }));
}

// ---- Menus ----

std::shared_ptr<MenuEntry> item(MenuKind kind, std::string id, std::string text) {
  auto entry = std::make_shared<MenuEntry>(kind, std::move(id));
  entry->text = std::move(text);
  return entry;
}

TEST_F(Win32Framework, AClickOnAMenuBarItemReachesThePagesAsTheMenuEvent) {
  auto window = open("menus");
  ASSERT_TRUE(window);
  // Kept to show that the menu bar takes its height from the content.
  const PhysicalSize without_bar = window->inner_size();
  auto bar = item(MenuKind::Menu, "bar", "");
  auto file = item(MenuKind::Submenu, "file", "File");
  auto open_item = item(MenuKind::MenuItem, "open", "Open");
  open_item->accelerator = "CmdOrCtrl+O";
  auto wrap = item(MenuKind::Check, "wrap", "Wrap lines");
  auto off = item(MenuKind::MenuItem, "off", "Unavailable");
  off->enabled = false;
  // The positions used below follow from this order: 0 is Open, 1 the separator, 2 Wrap lines and
  // 3 the disabled item.
  file->items = {open_item, item(MenuKind::Separator, "sep", ""), wrap, off};
  bar->items = {file};
  ASSERT_TRUE(set_window_menu(app(), *window, bar));

  HWND hwnd = native_window(*window);
  HMENU menu = GetMenu(hwnd);
  ASSERT_NE(menu, nullptr);
  HMENU file_menu = GetSubMenu(menu, 0);
  ASSERT_NE(file_menu, nullptr);
  wchar_t text[64] = {};
  GetMenuStringW(file_menu, 0, text, 64, MF_BYPOSITION);
  // The page's CmdOrCtrl is shown as Ctrl on this platform. The tab divides the item's text from
  // its shortcut, which Windows sets in a column of its own.
  EXPECT_EQ(std::wstring(text), L"Open\tCtrl+O");
  EXPECT_TRUE(pump_until([&] { return window->inner_size().height < without_bar.height; }));

  std::vector<std::string> clicks;
  app().listen(std::string(kMenuEvent), [&](const std::string& payload) { clicks.push_back(payload); });
  // The user's click on an item: the system sends WM_COMMAND with its id.
  auto click = [&](int position) {
    // The ids are the backend's choice, so the test looks them up by position. A zero high word
    // and a zero LPARAM mark the command as coming from a menu.
    SendMessageW(hwnd, WM_COMMAND, MAKEWPARAM(GetMenuItemID(file_menu, position), 0), 0);
  };
  click(0);
  click(2);
  // The system would not send a command for a disabled item; sent here anyway, it must be ignored
  // and leave no entry among the clicks.
  click(3);
  ASSERT_TRUE(pump_until([&] { return clicks.size() >= 2; }));
  // The payload is the item's id as JSON text, so the quotation marks belong to it.
  EXPECT_EQ(clicks, (std::vector<std::string>{"\"open\"", "\"wrap\""}));
  // The click flips the check mark both in the shared entry and in the native menu, and the two
  // must agree.
  EXPECT_TRUE(wrap->checked);
  EXPECT_TRUE(GetMenuState(file_menu, 2, MF_BYPOSITION) & MF_CHECKED);
  EXPECT_TRUE(GetMenuState(file_menu, 3, MF_BYPOSITION) & MF_GRAYED);

  // A new bar replaces the old one; its ids are its own.
  auto second = item(MenuKind::Menu, "bar2", "");
  second->items = {item(MenuKind::MenuItem, "quit", "Quit")};
  ASSERT_TRUE(set_window_menu(app(), *window, second));
  HMENU replaced = GetMenu(hwnd);
  ASSERT_NE(replaced, menu);
  // Sent directly, because the `click` helper still looks up its ids in the submenu of the old
  // bar.
  SendMessageW(hwnd, WM_COMMAND, MAKEWPARAM(GetMenuItemID(replaced, 0), 0), 0);
  ASSERT_TRUE(pump_until([&] { return clicks.size() >= 3; }));
  EXPECT_EQ(clicks.back(), "\"quit\"");
}

TEST(Accelerators, TheBackendUnderstandsThePagesAcceleratorTexts) {
  // The valid cases cover several modifiers, a function key and named keys. The refused ones are a
  // function key beyond F24, a modifier without a key, an unknown modifier and an empty text.
  struct Case {
    const char* text;
    bool valid;
  };
  for (const Case& c : {Case{"CmdOrCtrl+Shift+Q", true}, Case{"Alt+F4", true}, Case{"Ctrl+PageDown", true},
                        Case{"Super+Space", true}, Case{"F25", false}, Case{"Ctrl+", false}, Case{"Hyper+A", false},
                        Case{"", false}})
    EXPECT_EQ(accelerator_valid(c.text), c.valid) << c.text;
}

// ---- Tray icons ----

TEST_F(Win32Framework, ATrayIconIsInTheNotificationAreaAndReportsItsClicks) {
  auto icon = make_tray_icon(app(), "status");
  ASSERT_TRUE(icon) << icon.error();
  auto image = empty_image(16, 16);
  ASSERT_TRUE(image);
  (*icon)->set_icon(std::make_shared<Image>(std::move(*image)));
  (*icon)->set_tooltip("Quorvel Go");
  const auto native = win32::native_tray(**icon);
  // The window receives the notification area's messages, and the id tells which icon they are
  // about; the simulated reports need both.
  ASSERT_NE(native.window, nullptr);

  std::vector<nlohmann::json> events;
  app().listen(std::string(kTrayIconEvent),
               [&](const std::string& payload) { events.push_back(nlohmann::json::parse(payload)); });
  // The notification area's report of a click (NOTIFYICON_VERSION_4).
  auto shell_reports = [&](UINT input, int x, int y) {
    // In this version of the protocol the WPARAM holds the screen position, x in the low word and
    // y in the high word. The low word of the LPARAM names the input and its high word the icon.
    SendMessageW(native.window, win32::kTrayCallbackMessage, MAKEWPARAM(x, y), MAKELPARAM(input, native.id));
  };
  shell_reports(WM_LBUTTONUP, 300, 20);
  shell_reports(WM_MBUTTONUP, 301, 21);
  shell_reports(WM_CONTEXTMENU, 302, 22);
  shell_reports(WM_MOUSEMOVE, 303, 23);
  ASSERT_TRUE(pump_until([&] { return events.size() >= 3; }));
  // Four reports went in and three events come out: moving the mouse over the icon is not a click.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0], (nlohmann::json{{"id", "status"},
                                       {"type", "Click"},
                                       {"button", "Left"},
                                       {"position", {{"x", 300}, {"y", 20}}}}));
  EXPECT_EQ(events[1]["button"], "Middle");
  EXPECT_EQ(events[2]["button"], "Right");
  EXPECT_EQ(events[2]["position"], (nlohmann::json{{"x", 302}, {"y", 22}}));

  // Closed, the icon leaves the notification area and its window goes.
  (*icon)->on_close();
  // Checked without pumping, since on_close() has to destroy the window before it returns.
  EXPECT_FALSE(IsWindow(native.window));
}

// Chooses the `position`th item (from 1) of the next popup menu the process
// shows, with the keys a user would press, once the menu is on screen.
std::thread choose_from_next_popup_menu(int position) {
  // An open menu keeps its thread busy in a message loop of its own, so the keys have to come from
  // another thread. The caller must start this one before it opens the menu and join it
  // afterwards.
  return std::thread([position] {
    HWND menu = nullptr;
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < end) {
      // `#32768` is the window class that Windows gives to its popup menus. The search is not
      // limited to this process, so no other menu may be open at the same time.
      menu = FindWindowW(L"#32768", nullptr);
      if (menu && IsWindowVisible(menu)) break;
      // Forgets a menu that exists but is not visible yet; otherwise the code after the loop would
      // take it for found when the time runs out.
      menu = nullptr;
      std::this_thread::sleep_for(20ms);
    }
    // After 20 seconds without a menu no key is sent, and the caller's own wait for a click
    // reports the failure.
    if (!menu) return;
    // Nothing is selected when the menu opens: the first Down marks item 1, so position 2 takes
    // two of them before Return chooses.
    for (int i = 0; i < position; ++i) PostMessageW(menu, WM_KEYDOWN, VK_DOWN, 0);
    PostMessageW(menu, WM_KEYDOWN, VK_RETURN, 0);
  });
}

TEST_F(Win32Framework, ATrayIconsMenuOpensOnItsClickAndTheChosenItemIsTheMenuEvent) {
  auto icon = make_tray_icon(app(), "with-menu");
  ASSERT_TRUE(icon) << icon.error();
  auto menu = item(MenuKind::Menu, "tray-menu", "");
  auto check = item(MenuKind::Check, "mute", "Mute");
  menu->items = {item(MenuKind::MenuItem, "show", "Show"), check};
  (*icon)->set_menu(menu);
  const auto native = win32::native_tray(**icon);
  std::vector<std::string> clicks;
  std::vector<std::string> tray_events;
  app().listen(std::string(kMenuEvent), [&](const std::string& payload) { clicks.push_back(payload); });
  app().listen(std::string(kTrayIconEvent), [&](const std::string& payload) { tray_events.push_back(payload); });

  // A left click opens the menu (the default) instead of being reported.
  auto chooser = choose_from_next_popup_menu(1);
  // The menu has to open and close inside this call. The join() that follows pumps no messages, so
  // a menu opened later would not appear while the chooser is looking for it.
  SendMessageW(native.window, win32::kTrayCallbackMessage, MAKEWPARAM(10, 10), MAKELPARAM(WM_LBUTTONUP, native.id));
  // Also needed because `chooser` is assigned again below: assigning to a std::thread that is
  // still joinable ends the process.
  chooser.join();
  ASSERT_TRUE(pump_until([&] { return !clicks.empty(); }));
  EXPECT_EQ(clicks, (std::vector<std::string>{"\"show\""}));
  EXPECT_TRUE(tray_events.empty());

  // The context menu's click is reported, then the menu opens; a check item
  // flips when chosen.
  chooser = choose_from_next_popup_menu(2);
  SendMessageW(native.window, win32::kTrayCallbackMessage, MAKEWPARAM(10, 10), MAKELPARAM(WM_CONTEXTMENU, native.id));
  chooser.join();
  ASSERT_TRUE(pump_until([&] { return clicks.size() >= 2; }));
  EXPECT_EQ(clicks.back(), "\"mute\"");
  EXPECT_TRUE(check->checked);
  // Exactly one event, the right click's: the left click before it only opened the menu.
  ASSERT_EQ(tray_events.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(tray_events[0])["button"], "Right");

  // Without the menu on left click, a left click is reported.
  (*icon)->set_menu_on_left_click(false);
  // No chooser is started this time, because no menu may open now; one that did would keep this
  // call from returning.
  SendMessageW(native.window, win32::kTrayCallbackMessage, MAKEWPARAM(10, 10), MAKELPARAM(WM_LBUTTONUP, native.id));
  ASSERT_TRUE(pump_until([&] { return tray_events.size() >= 2; }));
  EXPECT_EQ(nlohmann::json::parse(tray_events[1])["button"], "Left");
}

TEST_F(Win32Framework, AContextMenuPopsUpInTheWindowAndReportsTheChosenItem) {
  auto window = open("context");
  ASSERT_TRUE(window);
  auto menu = item(MenuKind::Menu, "context-menu", "");
  auto more = item(MenuKind::Submenu, "more", "More");
  more->items = {item(MenuKind::MenuItem, "deep", "Deep")};
  auto icon = item(MenuKind::Icon, "pictured", "Pictured");
  auto picture = empty_image(32, 32);
  ASSERT_TRUE(picture);
  icon->icon = std::make_shared<Image>(std::move(*picture));
  // Item 2 is the pictured one, which the chooser picks; the submenu only has to be built along
  // with the rest.
  menu->items = {item(MenuKind::MenuItem, "copy", "Copy"), icon, more};
  std::vector<std::string> clicks;
  app().listen(std::string(kMenuEvent), [&](const std::string& payload) { clicks.push_back(payload); });
  auto chooser = choose_from_next_popup_menu(2);
  // The chooser is already waiting at this point, so the menu can be answered while this thread is
  // busy showing it.
  ASSERT_TRUE(popup_menu(app(), *window, menu, PhysicalPosition{20, 20}));
  chooser.join();
  ASSERT_TRUE(pump_until([&] { return !clicks.empty(); }));
  EXPECT_EQ(clicks, (std::vector<std::string>{"\"pictured\""}));

  ASSERT_TRUE(window->hide());
  // A hidden window is refused before any menu opens, so nobody has to choose here. The missing
  // position plays no part in the refusal.
  EXPECT_EQ(popup_menu(app(), *window, menu, std::nullopt).error(), "the window is not shown");
}

// ---- Images ----

// A 2 x 1 PNG: opaque red, then half-transparent blue.
constexpr std::uint8_t kPng[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
    0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0xf4, 0x22, 0x7f, 0x8a, 0x00, 0x00, 0x00,
    0x0e, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0x00, 0x42, 0x0d, 0x00, 0x0f, 0x7a, 0x03,
    0x7e, 0x77, 0xe9, 0x7f, 0x97, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

// A bottom-up 24-bit BMP of the size whose pixels are all `bgr`; when
// `truncated`, the pixels are left out (only the header is there).
std::vector<std::uint8_t> bmp(std::int32_t width, std::int32_t height, std::array<std::uint8_t, 3> bgr,
                              bool truncated = false) {
  // BMP rows are padded to a multiple of four bytes. A width of 3 needs 9 bytes, and (9 + 3) & ~3
  // gives 12; with two rows that is 24 bytes of pixels and a file of 78.
  const std::uint32_t stride = (static_cast<std::uint32_t>(width) * 3 + 3) & ~3u;
  const std::uint32_t pixels = stride * static_cast<std::uint32_t>(height);
  // 14 bytes of file header and 40 of info header, zero-filled, so the fields not set below are
  // zero.
  std::vector<std::uint8_t> out(54);
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    // BMP numbers are little-endian: 78 is stored as 4e 00 00 00.
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  out[0] = 'B';
  out[1] = 'M';
  put32(2, 54 + pixels);
  // The offset at which the pixels begin, directly behind the two headers; the 40 after it is the
  // info header's own size.
  put32(10, 54);
  put32(14, 40);
  put32(18, static_cast<std::uint32_t>(width));
  // A positive height means that the rows are stored from the bottom up.
  put32(22, static_cast<std::uint32_t>(height));
  // One colour plane and 24 bits per pixel. Both are 16-bit fields whose high bytes stay zero.
  out[26] = 1;
  out[28] = 24;
  put32(34, pixels);
  // The header still claims the full size, so a decoder learns that the pixels are missing only
  // when it tries to read them.
  if (truncated) return out;
  for (std::int32_t y = 0; y < height; ++y) {
    for (std::int32_t x = 0; x < width; ++x) out.insert(out.end(), bgr.begin(), bgr.end());
    // Fills the row up to its stride with zeros: 3 bytes for a width of 3, none for a width of
    // 4096.
    out.resize(out.size() + (stride - static_cast<std::uint32_t>(width) * 3));
  }
  return out;
}

TEST(Images, DecodedPicturesBecomeStraightRgba) {
  auto png = decode_image(kPng);
  ASSERT_TRUE(png) << png.error();
  EXPECT_EQ(png->width(), 2u);
  EXPECT_EQ(png->height(), 1u);
  // The blue stays 255 beside its alpha of 128. Premultiplied output would have lowered it to
  // about 128.
  EXPECT_EQ(png->rgba(), (std::vector<std::uint8_t>{255, 0, 0, 255, 0, 0, 255, 128}));

  // Without an alpha channel every pixel is opaque.
  auto bitmap = decode_image(bmp(3, 2, {0x10, 0x20, 0x30}));
  ASSERT_TRUE(bitmap) << bitmap.error();
  EXPECT_EQ(bitmap->width(), 3u);
  EXPECT_EQ(bitmap->height(), 2u);
  // Four bytes per pixel. The file's blue, green, red order 10 20 30 has to come out as 30 20 10
  // with an alpha of FF, and the row padding must not turn up among the pixels.
  for (std::size_t i = 0; i < bitmap->rgba().size(); i += 4)
    EXPECT_EQ((std::vector<std::uint8_t>(bitmap->rgba().begin() + static_cast<std::ptrdiff_t>(i),
                                         bitmap->rgba().begin() + static_cast<std::ptrdiff_t>(i) + 4)),
              (std::vector<std::uint8_t>{0x30, 0x20, 0x10, 0xFF}));
}

TEST(Images, OversizedPicturesAreRefusedFromTheirHeader) {
  const std::string too_large = "the image is larger than 4096 x 4096 pixels";
  // A PNG header claiming 5000 x 5000, and nothing behind it.
  std::vector<std::uint8_t> png(kPng, kPng + 33);
  // The 33 bytes are the signature (8) and the header chunk (25). Width and height are big-endian
  // at offsets 16 and 20, so 0x1388 in their low halves makes both 5000. The chunk's checksum is
  // not adjusted, yet the error expected is the one about the size.
  png[18] = 0x13, png[19] = 0x88, png[22] = 0x13, png[23] = 0x88;
  auto refused_png = decode_image(png);
  ASSERT_FALSE(refused_png);
  EXPECT_EQ(refused_png.error(), too_large);
  // A BMP header claiming 4097 x 1 without its pixels: the decoder's frame
  // knows the size before any pixel is read.
  auto refused_bmp = decode_image(bmp(4097, 1, {0, 0, 0}, true));
  ASSERT_FALSE(refused_bmp);
  // 4097 is one pixel over the bound. The width alone is enough for the refusal, although the
  // picture would be only one row high.
  EXPECT_EQ(refused_bmp.error(), too_large);
  // The bound itself is allowed.
  auto widest = decode_image(bmp(4096, 1, {1, 2, 3}));
  ASSERT_TRUE(widest) << widest.error();
  EXPECT_EQ(widest->width(), 4096u);
}

TEST(Images, BytesThatAreNoPictureAreRefused) {
  // Empty input has a message of its own, apart from bytes that are there but not recognised.
  EXPECT_EQ(decode_image({}).error(), "failed to decode the image: no bytes");
  const std::uint8_t garbage[] = {'n', 'o', ' ', 'p', 'i', 'c', 't', 'u', 'r', 'e'};
  auto refused = decode_image(garbage);
  ASSERT_FALSE(refused);
  // Only the beginning is compared, so the message may go on with details that the test does not
  // fix.
  EXPECT_TRUE(refused.error().starts_with("failed to decode the image: unknown format")) << refused.error();
}

}  // namespace
}  // namespace qv::framework
