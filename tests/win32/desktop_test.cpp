// The desktop's own services under Wine, on a real display: notifications as
// balloons of the notification area, and the snap-layout flyout's key press
// as the input stream carries it (seen by a low-level keyboard hook, as any
// program of the desktop would see it).

#include <gtest/gtest.h>
#include <windows.h>

#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>
#include <vector>

#include "framework/app.hpp"
#include "framework/app_core.hpp"
#include "framework/window_builder.hpp"
#include "platform/desktop_notifications.hpp"
#include "platform/win32/desktop_notifications_win32.hpp"
#include "plugins/notification/notification.hpp"
#include "plugins/title_bar/snap_layouts_win32.hpp"
#include "plugins/title_bar/title_bar.hpp"
#include "message_pump.hpp"

namespace qv {
namespace {

using namespace std::chrono_literals;

using test::pump_until;

// An application of the framework with the Win32 backend and `plugin`.
class AppFixture : public ::testing::Test {
 protected:
  void start(std::unique_ptr<framework::Plugin> plugin) {
    framework::Context context;
    context.product_name = "Quorvel Test";
    auto built = framework::Builder().plugin(std::move(plugin)).build(std::move(context));
    ASSERT_TRUE(built) << built.error();
    app_.emplace(std::move(*built));
  }
  void TearDown() override {
    if (!app_) return;
    app_->handle().core().shutting_down.store(true);
    app_->handle().core().window_backend->shutdown();
  }
  const framework::AppHandle& app() const { return app_->handle(); }

  // Calls `command` of `plugin` as the page of `window` would, and waits for
  // the answer.
  framework::InvokeResult call(std::string_view plugin, std::string command, nlohmann::json args = nlohmann::json::object(),
                               std::string window = "main") {
    auto answer = std::make_shared<std::optional<framework::InvokeResult>>();
    framework::Invocation invocation{
        command, window, window, framework::InvokePayload{std::move(args)},
        std::make_shared<framework::InvokeResponder>([answer](framework::InvokeResult r) { *answer = std::move(r); }),
        "http://quorvel.localhost/"};
    framework::Plugin* target = app().plugin(plugin);
    EXPECT_NE(target, nullptr);
    if (!target) return {false, "no plugin"};
    EXPECT_TRUE(target->on_command(app(), command, invocation));
    EXPECT_TRUE(pump_until([&] { return answer->has_value(); })) << command;
    return answer->value_or(framework::InvokeResult{false, "no answer"});
  }

  std::optional<framework::App> app_;
};

// ---- Notifications ----

struct FitCase {
  const char* name;
  std::string text;
  std::size_t capacity;
  std::wstring expected;
};
void PrintTo(const FitCase& c, std::ostream* os) { *os << c.name; }

std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}
std::wstring repeat(std::wstring_view piece, int times) {
  std::wstring out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// U+1F600, one character of two UTF-16 units.
const std::string kSmile = "\xF0\x9F\x98\x80";
const std::wstring kSmileUnits = L"\xD83D\xDE00";

class BalloonText : public ::testing::TestWithParam<FitCase> {};

TEST_P(BalloonText, FitsItsFieldByWholeCharacters) {
  const auto& c = GetParam();
  const std::wstring fitted = platform::win32::fit_text_field(c.text, c.capacity);
  EXPECT_EQ(fitted, c.expected);
  EXPECT_LT(fitted.size(), c.capacity);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BalloonText,
    ::testing::Values(
        FitCase{"ShortTitleUnchanged", "Build finished", 64, L"Build finished"},
        FitCase{"TitleOfExactly63Kept", std::string(63, 't'), 64, std::wstring(63, L't')},
        FitCase{"TitleOf64CutTo63", std::string(64, 't'), 64, std::wstring(63, L't')},
        FitCase{"BodyCutTo255", std::string(300, 'b'), 256, std::wstring(255, L'b')},
        // Two bytes of UTF-8 each, one unit of UTF-16: the field counts units.
        FitCase{"AccentsCountAsOneUnitEach", repeat("\xC3\xA9", 100), 64, std::wstring(63, L'\u00E9')},
        // The 63rd unit ends a pair: the pair is kept.
        FitCase{"PairEndingAtTheLimitKept", "a" + repeat(kSmile, 40), 64, L"a" + repeat(kSmileUnits, 31)},
        // The 63rd unit would be the first half of a pair: the pair goes.
        FitCase{"PairAcrossTheLimitDropped", "ab" + repeat(kSmile, 40), 64, L"ab" + repeat(kSmileUnits, 30)},
        FitCase{"TextEndsAtANul", std::string("ab\0cd", 5), 64, L"ab"},
        FitCase{"InvalidBytesBecomeReplacementCharacters", "a\xFF" "b", 64, L"a\uFFFDb"},
        FitCase{"EmptyStaysEmpty", "", 64, L""}),
    [](const ::testing::TestParamInfo<FitCase>& info) { return std::string(info.param.name); });

// The notification area's own report about the balloon, as the shell sends
// it to the icon's window.
void shell_reports(UINT event) {
  const HWND window = FindWindowExW(HWND_MESSAGE, nullptr, platform::win32::kNotificationWindowClass, nullptr);
  ASSERT_NE(window, nullptr);
  SendMessageW(window, platform::win32::kNotificationCallbackMessage, 0,
               MAKELPARAM(event, platform::win32::kNotificationIconId));
}

// Whether the service's icon is in the notification area: only an icon that
// is there can be changed.
bool icon_present() {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof(data);
  data.hWnd = FindWindowExW(HWND_MESSAGE, nullptr, platform::win32::kNotificationWindowClass, nullptr);
  data.uID = platform::win32::kNotificationIconId;
  return data.hWnd && Shell_NotifyIconW(NIM_MODIFY, &data);
}

class Balloons : public ::testing::Test {
 protected:
  void SetUp() override {
    service_ = platform::make_notification_service({
        .action_invoked = [this](std::uint32_t id, const std::string& key) { actions_.emplace_back(id, key); },
        .closed = [this](std::uint32_t id, std::uint32_t reason) { closed_.emplace_back(id, reason); },
    });
  }

  std::uint32_t show(std::string title, std::string body, std::uint32_t replaces = 0) {
    std::optional<std::expected<std::uint32_t, std::string>> shown;
    service_->notify({.app_name = "Quorvel Test", .title = std::move(title), .body = std::move(body),
                      .icon = {}, .actions = {}, .replaces_id = replaces, .silent = false},
                     [&](std::expected<std::uint32_t, std::string> result) { shown = std::move(result); });
    EXPECT_TRUE(pump_until([&] { return shown.has_value(); }));
    EXPECT_TRUE(shown && *shown) << (shown && !*shown ? shown->error() : "no answer");
    return shown && *shown ? **shown : 0;
  }

  std::shared_ptr<platform::NotificationService> service_;
  std::vector<std::pair<std::uint32_t, std::string>> actions_;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> closed_;
};

TEST_F(Balloons, AShownNotificationPutsItsBalloonOnAnIconThatGoesWithIt) {
  // Texts far beyond the balloon's fields are cut to fit, not refused.
  const std::uint32_t id = show(repeat("Title ", 30), repeat("A long body text. ", 40));
  ASSERT_NE(id, 0u);
  EXPECT_TRUE(icon_present());

  // A click on the balloon is its default action; the balloon then goes.
  shell_reports(NIN_BALLOONUSERCLICK);
  EXPECT_EQ(actions_, (std::vector<std::pair<std::uint32_t, std::string>>{{id, "default"}}));
  EXPECT_EQ(closed_, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{id, 2}}));
  EXPECT_FALSE(icon_present());

  // A balloon that times out has expired.
  const std::uint32_t second = show("Second", "");
  EXPECT_NE(second, id);
  EXPECT_TRUE(icon_present());
  shell_reports(NIN_BALLOONTIMEOUT);
  EXPECT_EQ(closed_.back(), (std::pair<std::uint32_t, std::uint32_t>{second, 1}));
  EXPECT_FALSE(icon_present());
  // Reports without a balloon on screen are passed over.
  shell_reports(NIN_BALLOONUSERCLICK);
  EXPECT_EQ(actions_.size(), 1u);
  EXPECT_EQ(closed_.size(), 2u);
}

TEST_F(Balloons, ANewBalloonReplacesTheOneOnScreenAndClosingTakesItAway) {
  const std::uint32_t first = show("First", "one");
  // Replacing the notification on screen keeps its id.
  EXPECT_EQ(show("First again", "one, changed", first), first);
  EXPECT_TRUE(closed_.empty());
  // Another one takes its place: the first is reported gone.
  const std::uint32_t second = show("Second", "two");
  EXPECT_NE(second, first);
  EXPECT_EQ(closed_, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{first, 4}}));

  std::optional<std::expected<void, std::string>> answer;
  service_->close(first, [&](std::expected<void, std::string> r) { answer = r; });
  ASSERT_TRUE(answer && *answer);
  EXPECT_EQ(closed_.size(), 1u);  // nothing more to close
  EXPECT_TRUE(icon_present());

  answer.reset();
  service_->close(second, [&](std::expected<void, std::string> r) { answer = r; });
  ASSERT_TRUE(answer && *answer);
  EXPECT_EQ(closed_.back(), (std::pair<std::uint32_t, std::uint32_t>{second, 3}));
  EXPECT_FALSE(icon_present());
}

// The user's switch for all notifications of the system.
void set_notifications_switch(std::optional<DWORD> value) {
  const wchar_t* key = L"Software\\Microsoft\\Windows\\CurrentVersion\\PushNotifications";
  if (value)
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, key, L"ToastEnabled", REG_DWORD, &*value, sizeof(DWORD)),
              ERROR_SUCCESS);
  else
    RegDeleteKeyValueW(HKEY_CURRENT_USER, key, L"ToastEnabled");
}

class NotificationPlugin : public AppFixture {
 protected:
  void SetUp() override { start(plugins::notification::init()); }
  void TearDown() override {
    set_notifications_switch(std::nullopt);
    AppFixture::TearDown();
  }
};

TEST_F(NotificationPlugin, PermissionIsGrantedUnlessTheUserTurnedNotificationsOff) {
  const std::string_view name = plugins::notification::kPluginName;
  for (const std::optional<DWORD> value : {std::optional<DWORD>{}, std::optional<DWORD>{1}}) {
    set_notifications_switch(value);
    EXPECT_EQ(call(name, "is_permission_granted").body, "true");
    for (const char* command : {"request_permission", "permission_state", "check_permissions"})
      EXPECT_EQ(call(name, command).body, "\"granted\"") << command;
  }
  set_notifications_switch(0);
  EXPECT_EQ(call(name, "is_permission_granted").body, "false");
  for (const char* command : {"request_permission", "permission_state", "check_permissions"})
    EXPECT_EQ(call(name, command).body, "\"denied\"") << command;
}

TEST_F(NotificationPlugin, APageShowsANotificationAndSeesItActiveUntilItGoes) {
  const std::string_view name = plugins::notification::kPluginName;
  const auto shown = call(name, "show", {{"options", {{"title", "Done"}, {"body", "The task ended."}, {"id", 7}}}});
  ASSERT_TRUE(shown.ok) << shown.body;
  EXPECT_EQ(shown.body, "7");
  EXPECT_EQ(nlohmann::json::parse(call(name, "get_active").body)[0]["title"], "Done");
  const auto removed = call(name, "remove_active", {{"notifications", {7}}});
  ASSERT_TRUE(removed.ok) << removed.body;
  EXPECT_EQ(call(name, "get_active").body, "[]");
  EXPECT_FALSE(icon_present());
}

// ---- The snap-layout flyout's key press ----

// What a low-level keyboard hook sees of the Win and Z keys, and of F24,
// which a test presses last to know that everything before it has passed.
class KeyWatch {
 public:
  struct Key {
    DWORD vk;
    bool down;
    bool operator==(const Key&) const = default;
  };

  KeyWatch() {
    thread_ = std::thread([this] {
      MSG msg;
      PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // the thread's queue
      {
        std::lock_guard lock(mutex_);
        thread_id_ = GetCurrentThreadId();
        instance_ = this;
        hook_ = SetWindowsHookExW(WH_KEYBOARD_LL, &KeyWatch::hook, GetModuleHandleW(nullptr), 0);
        ready_ = true;
      }
      changed_.notify_all();
      while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
      if (hook_) UnhookWindowsHookEx(hook_);
    });
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return ready_; });
  }
  ~KeyWatch() {
    PostThreadMessageW(thread_id_, WM_QUIT, 0, 0);
    thread_.join();
    instance_ = nullptr;
  }

  bool hooked() const { return hook_ != nullptr; }

  // Every Win and Z event up to a press of F24, which this sends now.
  std::vector<Key> keys_until_now() {
    INPUT marker[2]{};
    for (auto& input : marker) {
      input.type = INPUT_KEYBOARD;
      input.ki.wVk = VK_F24;
    }
    marker[1].ki.dwFlags = KEYEVENTF_KEYUP;
    EXPECT_EQ(SendInput(2, marker, sizeof(INPUT)), 2u);
    std::unique_lock lock(mutex_);
    EXPECT_TRUE(changed_.wait_for(lock, 20s, [&] { return marker_seen_; }));
    marker_seen_ = false;
    return std::exchange(keys_, {});
  }

 private:
  static LRESULT CALLBACK hook(int code, WPARAM wparam, LPARAM lparam) {
    if (code == HC_ACTION && instance_) {
      const auto* event = reinterpret_cast<const KBDLLHOOKSTRUCT*>(lparam);
      const bool up = wparam == WM_KEYUP || wparam == WM_SYSKEYUP;
      std::lock_guard lock(instance_->mutex_);
      if (event->vkCode == VK_F24) {
        if (up) instance_->marker_seen_ = true;
      } else if (event->vkCode == VK_LWIN || event->vkCode == 'Z') {
        instance_->keys_.push_back({event->vkCode, !up});
      }
      instance_->changed_.notify_all();
    }
    return CallNextHookEx(nullptr, code, wparam, lparam);
  }

  static inline KeyWatch* instance_ = nullptr;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool ready_ = false;
  DWORD thread_id_ = 0;
  HHOOK hook_ = nullptr;
  bool marker_seen_ = false;
  std::vector<Key> keys_;
};

using Keys = std::vector<KeyWatch::Key>;
const Keys kWinZ{{VK_LWIN, true}, {'Z', true}, {'Z', false}, {VK_LWIN, false}};

bool held(int vk) { return (GetAsyncKeyState(vk) & 0x8000) != 0; }

UINT send_input(UINT count, INPUT* inputs) { return SendInput(count, inputs, sizeof(INPUT)); }

TEST(SnapKeys, WinZGoesIntoTheInputStreamAndNoKeyStaysHeld) {
  KeyWatch watch;
  ASSERT_TRUE(watch.hooked());
  ASSERT_TRUE(plugins::title_bar::win32::press_win_z(send_input));
  EXPECT_EQ(watch.keys_until_now(), kWinZ);
  EXPECT_FALSE(held(VK_LWIN));
  EXPECT_FALSE(held('Z'));
}

struct CutCase {
  const char* name;
  UINT taken;  // of the four events of the press
  Keys expected;
};
void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }

class SnapKeysCutShort : public ::testing::TestWithParam<CutCase> {};

TEST_P(SnapKeysCutShort, WhatWentDownIsReleasedAndThePressFails) {
  KeyWatch watch;
  ASSERT_TRUE(watch.hooked());
  // The system takes only the first events of the press; every later call
  // (the releases) goes through.
  bool first = true;
  const auto pressed = plugins::title_bar::win32::press_win_z([&](UINT count, INPUT* inputs) {
    const UINT take = first ? std::min(count, GetParam().taken) : count;
    first = false;
    return take == 0 ? 0 : send_input(take, inputs);
  });
  ASSERT_FALSE(pressed);
  EXPECT_NE(pressed.error().find("the system took " + std::to_string(GetParam().taken) + " of the 4 key events"),
            std::string::npos)
      << pressed.error();
  EXPECT_EQ(watch.keys_until_now(), GetParam().expected);
  EXPECT_FALSE(held(VK_LWIN));
  EXPECT_FALSE(held('Z'));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SnapKeysCutShort,
    ::testing::Values(CutCase{"NothingTaken", 0, {}},
                      CutCase{"OnlyWinDown", 1, {{VK_LWIN, true}, {VK_LWIN, false}}},
                      CutCase{"WinAndZDown", 2, kWinZ},
                      CutCase{"AllButWinUp", 3, kWinZ}),
    [](const ::testing::TestParamInfo<CutCase>& info) { return std::string(info.param.name); });

class SnapOverlay : public AppFixture {
 protected:
  void SetUp() override {
    start(plugins::title_bar::init());
    auto window = framework::WindowBuilder(app(), "main", "/").inner_size(400, 300).visible(true).build();
    ASSERT_TRUE(window) << window.error();
    window_ = *window;
    // Another window in front, as when the user was elsewhere.
    other_ = CreateWindowExW(0, L"STATIC", L"other", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 500, 0, 200, 200, nullptr,
                             nullptr, GetModuleHandleW(nullptr), nullptr);
    SetForegroundWindow(other_);
    pump_until([&] { return GetForegroundWindow() == other_; }, 5s);
  }
  void TearDown() override {
    if (other_) DestroyWindow(other_);
    AppFixture::TearDown();
  }
  HWND hwnd() const { return static_cast<HWND>(window_->native_handle()); }

  std::shared_ptr<framework::Window> window_;
  HWND other_ = nullptr;
};

TEST_F(SnapOverlay, OnWindows11TheWindowComesToTheFrontAndGetsWinZ) {
  KeyWatch watch;
  ASSERT_TRUE(watch.hooked());
  auto shown = plugins::title_bar::win32::show_snap_layouts_on(*window_, 22631);
  ASSERT_TRUE(shown) << shown.error();
  EXPECT_EQ(*shown, plugins::title_bar::SnapLayouts::Shown);
  EXPECT_EQ(GetForegroundWindow(), hwnd());
  EXPECT_EQ(watch.keys_until_now(), kWinZ);
  EXPECT_FALSE(held(VK_LWIN));
  EXPECT_FALSE(held('Z'));
}

TEST_F(SnapOverlay, OnWindows10NothingIsShownAndNoKeyIsPressed) {
  KeyWatch watch;
  ASSERT_TRUE(watch.hooked());
  auto shown = plugins::title_bar::win32::show_snap_layouts_on(*window_, 19045);
  ASSERT_TRUE(shown) << shown.error();
  EXPECT_EQ(*shown, plugins::title_bar::SnapLayouts::NotOffered);
  EXPECT_EQ(watch.keys_until_now(), Keys{});
}

TEST_F(SnapOverlay, ThePagesRequestIsAnsweredNullAsTheSystemAllows) {
  KeyWatch watch;
  ASSERT_TRUE(watch.hooked());
  const auto answer = call(plugins::title_bar::kPluginName, "show_snap_overlay");
  ASSERT_TRUE(answer.ok) << answer.body;
  EXPECT_EQ(answer.body, "null");
  const bool offered = plugins::title_bar::win32::windows_build() >= plugins::title_bar::win32::kFirstSnapLayoutsBuild;
  EXPECT_EQ(watch.keys_until_now(), offered ? kWinZ : Keys{});
  EXPECT_FALSE(held(VK_LWIN));

  // A window that has gone gets an error, not a flyout for another window.
  const auto gone = call(plugins::title_bar::kPluginName, "show_snap_overlay", nlohmann::json::object(), "gone");
  EXPECT_FALSE(gone.ok);
  EXPECT_EQ(gone.body, "the window is closed");
}

}  // namespace
}  // namespace qv
