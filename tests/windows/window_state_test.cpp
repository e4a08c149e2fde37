// Window state: the coalescing of the main window's saves, and the state
// file written in one run of the application and restored in the next.

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "async/runtime.hpp"
#include "framework/desktop.hpp"
#include "platform/regular_file.hpp"
#include "shell/windows.hpp"
#include "support/app_run.hpp"
#include "windows_fixture.hpp"

namespace qv {
namespace {

using test::kWait;
using namespace std::chrono_literals;
using Kind = framework::WindowEventKind;
namespace ws = plugins::window_state;

// Counts the state file's replacements: every save renames a fresh file over
// it.
class SaveCounter {
 public:
  explicit SaveCounter(const std::filesystem::path& file) : name_(file.filename().string()) {
    std::filesystem::create_directories(file.parent_path());
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ::inotify_add_watch(fd_, file.parent_path().c_str(), IN_MOVED_TO | IN_CLOSE_WRITE);
  }
  ~SaveCounter() { ::close(fd_); }

  int count() {
    alignas(inotify_event) char buffer[8192];
    for (;;) {
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n <= 0) break;
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->len > 0 && name_ == event->name) ++count_;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return count_;
  }

 private:
  std::string name_;
  int fd_ = -1;
  int count_ = 0;
};

nlohmann::json read_json(const std::filesystem::path& file) {
  return nlohmann::json::parse(test::read_file(file), nullptr, false);
}

class WindowStateTest : public test::WindowsTest {
 protected:
  // Feeds `events` to the main window's handler, lets the save task work
  // through them and end, and returns how many saves it made and how long
  // it ran.
  std::pair<int, std::chrono::milliseconds> saves_for(const framework::AppHandle& app,
                                                      const std::vector<Kind>& events) {
    SaveCounter counter(state_file());
    auto channel = shell::window_state_signal();
    std::optional<shell::WindowStateSender> sender(std::move(channel.sender));
    std::promise<void> ended;
    asio::co_spawn(async::Runtime::global().executor(),
                   shell::window_state_save_task(app, std::move(channel.receiver)),
                   [&](std::exception_ptr) { ended.set_value(); });
    const auto start = std::chrono::steady_clock::now();
    for (Kind kind : events) {
      shell::on_main_window_event(*sender, framework::WindowEvent(kind));
      std::this_thread::sleep_for(5ms);  // ten events spread over 50 ms
    }
    // The window goes: its handler, and with it the sending end, is dropped.
    sender.reset();
    EXPECT_EQ(ended.get_future().wait_for(kWait), std::future_status::ready);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    // Saves that the task posted run before this.
    on_main(app, [] { return 0; });
    return {counter.count(), took};
  }
};

TEST_F(WindowStateTest, ResizesAndMovesAreCoalescedAndOtherEventsSaveNothing) {
  run([&](const framework::AppHandle& app) {
    std::vector<Kind> drag;
    for (int i = 0; i < 10; ++i) drag.push_back(i % 2 ? Kind::Moved : Kind::Resized);
    const auto [saves, took] = saves_for(app, drag);
    EXPECT_GE(saves, 1);
    EXPECT_LE(saves, 2);
    EXPECT_GE(took, 200ms);

    const auto [single, single_took] = saves_for(app, {Kind::Resized});
    EXPECT_EQ(single, 1);
    EXPECT_GE(single_took, 200ms);

    const std::vector<Kind> ignored = {Kind::Focused,   Kind::CloseRequested, Kind::ThemeChanged,
                                       Kind::FileDrop, Kind::ScaleFactorChanged, Kind::Destroyed};
    EXPECT_EQ(saves_for(app, ignored).first, 0);
  });
}

TEST_F(WindowStateTest, SignalHoldsOneMessageAndDeliversItAfterClosing) {
  auto channel = shell::window_state_signal();
  std::optional<shell::WindowStateSender> sender(std::move(channel.sender));
  const shell::WindowStateSender copy = *sender;
  EXPECT_TRUE(sender->try_send(async::Unit{}).has_value());
  EXPECT_FALSE(copy.try_send(async::Unit{}).has_value());
  sender.reset();  // one copy is left: still open

  auto received = [&] {
    std::promise<bool> got;
    asio::co_spawn(
        async::Runtime::global().executor(),
        [&]() -> asio::awaitable<void> { got.set_value((co_await channel.receiver.recv()).has_value()); }, asio::detached);
    auto future = got.get_future();
    EXPECT_EQ(future.wait_for(kWait), std::future_status::ready);
    return future.get();
  };
  EXPECT_TRUE(received());
  EXPECT_TRUE(copy.try_send(async::Unit{}).has_value());
}

TEST_F(WindowStateTest, StateIsSavedInOneRunAndRestoredInTheNext) {
  // First run: the main window (maximised), the loading window and a plain
  // window that the user has moved and resized.
  run([&](const framework::AppHandle& app) {
    auto main = shell::create_main_window(app);
    auto loading = shell::create_loading_window(app);
    auto other = framework::WindowBuilder(app, "other", "/").decorations(false).build();
    ASSERT_TRUE(main && loading && other);
    // The window's state arrives as an event of its own, a moment after it is built.
    ASSERT_TRUE(test::eventually([&] { return (*main)->is_maximized(); }, kWait));
    ASSERT_TRUE((*other)->set_size({500, 400}));
    ASSERT_TRUE((*other)->set_position({50, 60}));
    ASSERT_TRUE(test::eventually(
        [&] {
          return (*other)->inner_size() == framework::PhysicalSize{500, 400} &&
                 (*other)->outer_position() == framework::PhysicalPosition{50, 60};
        },
        kWait));
    on_main(app, [&] {
      shell::save_main_window_state(app);
      return 0;
    });
  });
  const auto saved = read_json(state_file());
  ASSERT_TRUE(saved.is_object()) << test::read_file(state_file());
  EXPECT_FALSE(saved.contains("loading"));
  EXPECT_EQ(saved["main"]["maximized"], true);
  EXPECT_EQ(saved["other"],
            (nlohmann::json{{"width", 500}, {"height", 400}, {"x", 50}, {"y", 60}, {"maximized", false},
                            {"fullscreen", false}}));

  // Second run: both come back as they were.
  run([&](const framework::AppHandle& app) {
    auto main = shell::create_main_window(app);
    auto other = framework::WindowBuilder(app, "other", "/").decorations(false).build();
    ASSERT_TRUE(main && other);
    EXPECT_TRUE(test::eventually([&] { return (*main)->is_maximized(); }, kWait));
    EXPECT_TRUE(test::eventually(
        [&] {
          return (*other)->inner_size() == framework::PhysicalSize{500, 400} &&
                 (*other)->outer_position() == framework::PhysicalPosition{50, 60};
        },
        kWait))
        << (*other)->inner_size().width << "x" << (*other)->inner_size().height << " at "
        << (*other)->outer_position().x << "," << (*other)->outer_position().y;
    EXPECT_FALSE((*other)->is_maximized());
  });
}

TEST_F(WindowStateTest, RestoresMainUnmaximisedAndNeverTouchesLoading) {
  // As the user left it: main restored down, at a size and place of its
  // own; a record for "loading" (never written by the program) and one for
  // a window whose place is on a monitor that is gone.
  std::filesystem::create_directories(state_file().parent_path());
  std::ofstream(state_file()) << R"({
    "main": {"width": 700, "height": 500, "x": 40, "y": 30, "maximized": false, "fullscreen": false},
    "loading": {"width": 300, "height": 200, "x": 0, "y": 0, "maximized": true, "fullscreen": false},
    "gone": {"width": 300, "height": 200, "x": 9000, "y": 9000, "maximized": false, "fullscreen": false}
  })";
  run([&](const framework::AppHandle& app) {
    auto main = shell::create_main_window(app);
    auto loading = shell::create_loading_window(app);
    auto gone = framework::WindowBuilder(app, "gone", "/").build();
    ASSERT_TRUE(main && loading && gone);
    EXPECT_TRUE(test::eventually(
        [&] {
          return (*main)->inner_size() == framework::PhysicalSize{700, 500} &&
                 (*main)->outer_position() == framework::PhysicalPosition{40, 30};
        },
        kWait));
    EXPECT_FALSE((*main)->is_maximized());
    EXPECT_FALSE((*loading)->is_maximized());
    EXPECT_EQ((*loading)->inner_size(), (framework::PhysicalSize{640, 480}));
    EXPECT_NE((*loading)->outer_position(), (framework::PhysicalPosition{0, 0}));
    EXPECT_TRUE(test::eventually(
        [&] { return (*gone)->inner_size() == framework::PhysicalSize{300, 200}; }, kWait));
    EXPECT_NE((*gone)->outer_position(), (framework::PhysicalPosition{9000, 9000}));

    // A change of the main window reaches the file through its own event
    // handler and save task.
    ASSERT_TRUE((*main)->set_size({720, 520}));
    EXPECT_TRUE(test::eventually(
        [&] {
          const auto state = read_json(state_file());
          return state.is_object() && state["main"]["width"] == 720 && state["main"]["height"] == 520;
        },
        kWait))
        << test::read_file(state_file());
    const auto state = read_json(state_file());
    EXPECT_EQ(state["loading"]["x"], 0) << "the loading window's record is left alone";
  });
}

TEST_F(WindowStateTest, DamagedStateFileCountsAsNoneAndIsReplaced) {
  std::filesystem::create_directories(state_file().parent_path());
  std::ofstream(state_file()) << "{\"main\": {\"width\": 70";
  run([&](const framework::AppHandle& app) {
    auto main = shell::create_main_window(app);
    ASSERT_TRUE(main) << main.error();
    ASSERT_TRUE(test::eventually([&] { return (*main)->is_maximized(); }, kWait));
    ASSERT_TRUE(ws::save_window_state(app, shell::kWindowStateFlags));
  });
  EXPECT_EQ(read_json(state_file())["main"]["maximized"], true);
}

TEST_F(WindowStateTest, OnlyFlatRecordsAreReadAndOnlyKnownFieldsAreSavedAgain) {
  // Each file is read at the first save; what comes out is what was kept.
  const nlohmann::json kept = {{"width", 300}, {"height", 200}, {"x", -5}, {"y", 2}, {"maximized", false},
                               {"fullscreen", true}};
  const struct {
    const char* text;
    nlohmann::json saved;
  } cases[] = {
      // Unknown fields and numbers of the wrong kind are dropped, the rest kept.
      {R"({"gone":{"width":300,"height":200,"x":-5,"y":2,"maximized":false,"fullscreen":true,"extra":7,)"
       R"("ratio":1.5,"x2":-1}})",
       {{"gone", kept}}},
      {R"({"gone":{"width":0,"height":-1,"x":2147483648,"y":1.5,"maximized":1}})", {{"gone", nlohmann::json::object()}}},
      // Anything else is no saved state at all.
      {R"({"gone":{"width":"300"}})", nlohmann::json::object()},
      {R"({"gone":{"width":300,"inner":{"a":1}}})", nlohmann::json::object()},
      {R"({"gone":{"width":300,"list":[1]}})", nlohmann::json::object()},
      {R"({"gone":null})", nlohmann::json::object()},
      {R"({"gone":3})", nlohmann::json::object()},
      {R"([{"width":300}])", nlohmann::json::object()},
      {R"({"gone":{"width":300}} trailing)", nlohmann::json::object()},
  };
  for (const auto& c : cases) {
    std::filesystem::create_directories(state_file().parent_path());
    std::ofstream(state_file(), std::ios::trunc) << c.text;
    run([&](const framework::AppHandle& app) { ASSERT_TRUE(ws::save_window_state(app, shell::kWindowStateFlags)); });
    EXPECT_EQ(read_json(state_file()), c.saved) << c.text;
  }
}

// Which saved sizes and places a window gets back, with the desktop's
// monitors or without any.
struct RestoreCase {
  const char* name;
  std::optional<framework::PhysicalSize> size;
  std::optional<framework::PhysicalPosition> position;
  std::vector<framework::MonitorArea> monitors;
  bool size_back;
  bool position_back;
};

void PrintTo(const RestoreCase& c, std::ostream* out) { *out << c.name; }

class RestoredGeometry : public ::testing::TestWithParam<RestoreCase> {};

TEST_P(RestoredGeometry, OnlyUsableSizesAndPlacesComeBack) {
  const auto& c = GetParam();
  const auto given = ws::restorable(c.size, c.position, {640, 480}, c.monitors);
  EXPECT_EQ(given.size.has_value(), c.size_back);
  if (given.size) {
    EXPECT_EQ(*given.size, *c.size);
  }
  EXPECT_EQ(given.position.has_value(), c.position_back);
  if (given.position) {
    EXPECT_EQ(*given.position, *c.position);
  }
}

const std::vector<framework::MonitorArea> kOneMonitor = {{{0, 0}, {1920, 1080}}};
const std::vector<framework::MonitorArea> kTwoMonitors = {{{0, 0}, {1920, 1080}}, {{1920, 0}, {1280, 1024}}};

INSTANTIATE_TEST_SUITE_P(
    Cases, RestoredGeometry,
    ::testing::Values(
        RestoreCase{"UsualSizeAndPlace", {{1200, 800}}, {{40, 30}}, kOneMonitor, true, true},
        RestoreCase{"SizeLargerThanEveryMonitor", {{2000, 800}}, {{0, 0}}, kOneMonitor, false, true},
        RestoreCase{"SizeThatFitsTheSecondMonitor", {{1280, 1024}}, {{1920, 0}}, kTwoMonitors, true, true},
        RestoreCase{"SizeOfOnePixel", {{1, 1}}, {{40, 30}}, kOneMonitor, false, true},
        RestoreCase{"SizeTooNarrow", {{99, 600}}, std::nullopt, kOneMonitor, false, false},
        RestoreCase{"SmallestUsableSize", {{100, 100}}, std::nullopt, kOneMonitor, true, false},
        RestoreCase{"OnePixelLeftOnScreen", {{800, 600}}, {{1919, 100}}, kOneMonitor, true, false},
        RestoreCase{"OnePixelRowOnScreen", {{800, 600}}, {{100, 1079}}, kOneMonitor, true, false},
        RestoreCase{"TitleBarAboveTheScreen", {{800, 600}}, {{100, -590}}, kOneMonitor, true, false},
        RestoreCase{"TitleBarPartlyAboveTheScreen", {{800, 600}}, {{100, -10}}, kOneMonitor, true, true},
        RestoreCase{"EnoughOfTheTitleBarAtTheRightEdge", {{800, 600}}, {{1920 - 64, 100}}, kOneMonitor, true, true},
        RestoreCase{"TooLittleOfTheTitleBarAtTheRightEdge", {{800, 600}}, {{1920 - 63, 100}}, kOneMonitor, true, false},
        RestoreCase{"TitleBarOnTheSecondMonitor", {{800, 600}}, {{3000, 900}}, kTwoMonitors, true, true},
        RestoreCase{"PlaceOnAMonitorThatIsGone", {{800, 600}}, {{9000, 9000}}, kTwoMonitors, true, false},
        RestoreCase{"PlaceJudgedBySizeBuiltWithWhenNoneIsSaved", std::nullopt, {{1920 - 100, 100}}, kOneMonitor,
                    false, true},
        // When the desktop names no monitor, sizes come back within a bound.
        RestoreCase{"NoMonitorsUsualSize", {{1200, 800}}, {{40, 30}}, {}, true, true},
        RestoreCase{"NoMonitorsLargestSize", {{8192, 8192}}, std::nullopt, {}, true, false},
        RestoreCase{"NoMonitorsSizeBeyondTheBound", {{8193, 600}}, {{40, 30}}, {}, false, true},
        RestoreCase{"NoMonitorsSizeOfAllBits", {{4294967295u, 4294967295u}}, std::nullopt, {}, false, false},
        RestoreCase{"NoMonitorsSizeOfOnePixel", {{1, 1}}, std::nullopt, {}, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// With the real desktop: a size of one pixel and places that leave one
// pixel, or nothing of the title bar, on the screen are not restored.
TEST_F(WindowStateTest, UnusableSizesAndPlacesAreNotRestored) {
  run([&](const framework::AppHandle& app) {
    const auto monitors = on_main(app, [] { return framework::desktop_monitors(); });
    ASSERT_EQ(monitors.size(), 1u);
    const auto& screen = monitors[0].area;
    const std::int32_t right = screen.position.x + static_cast<std::int32_t>(screen.size.width);
    std::filesystem::create_directories(state_file().parent_path());
    std::ofstream(state_file()) << nlohmann::json{
        {"tiny", {{"width", 1}, {"height", 1}, {"x", 40}, {"y", 30}, {"maximized", false}}},
        {"edge", {{"width", 300}, {"height", 200}, {"x", right - 1}, {"y", 100}, {"maximized", false}}},
        {"above", {{"width", 300}, {"height", 200}, {"x", 100}, {"y", screen.position.y - 190}, {"maximized", false}}},
    }.dump();
    auto tiny = framework::WindowBuilder(app, "tiny", "/").inner_size(400, 300).decorations(false).build();
    auto edge = framework::WindowBuilder(app, "edge", "/").inner_size(400, 300).decorations(false).build();
    auto above = framework::WindowBuilder(app, "above", "/").inner_size(400, 300).decorations(false).build();
    ASSERT_TRUE(tiny && edge && above);
    // The tiny window's place comes back, its size does not.
    EXPECT_TRUE(test::eventually(
        [&] { return (*tiny)->outer_position() == framework::PhysicalPosition{40, 30}; }, kWait));
    EXPECT_EQ((*tiny)->inner_size(), (framework::PhysicalSize{400, 300}));
    // The others' sizes come back, their places do not.
    for (const auto& window : {*edge, *above}) {
      EXPECT_TRUE(test::eventually(
          [&] { return window->inner_size() == framework::PhysicalSize{300, 200}; }, kWait))
          << window->label();
    }
    EXPECT_NE((*edge)->outer_position().x, right - 1);
    EXPECT_NE((*above)->outer_position().y, screen.position.y - 190);
  });
}

// A damaged state file at start, with the real executable: start-up goes on,
// the main window appears at a usable size and the next save leaves a file
// of the right shape.
struct DamagedState {
  const char* name;
  std::function<void(const std::filesystem::path& file)> plant;
  bool warns;     // the log says why the file was ignored
  bool replaced;  // a save can put a state file in its place
};

void write_text(const std::filesystem::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary) << text;
}

std::string main_record_of_size(const std::string& size) {
  return R"({"main":{"width":)" + size + R"(,"height":)" + size +
         R"(,"x":0,"y":0,"maximized":false,"fullscreen":false}})";
}

void PrintTo(const DamagedState& state, std::ostream* out) { *out << state.name; }

class DamagedStateAtStart : public ::testing::TestWithParam<DamagedState> {};

TEST_P(DamagedStateAtStart, TheMainWindowStillOpensAtAUsableSize) {
  test::AppRun run(QUORVEL_EXE_PATH, {{"NO_COLOR", "1"}});
  std::filesystem::create_directories(run.data_home() / "quorvel-go");
  write_text(run.data_home() / "quorvel-go" / "quorvel.db", "db");
  const auto file = run.home() / "config" / "com.quorvel.go" / ws::kStateFileName;
  std::filesystem::create_directories(file.parent_path());
  GetParam().plant(file);

  run.start();
  ASSERT_TRUE(run.wait_for_log("Loading done")) << run.log_text() << run.process().stderr_text();
  const pid_t pid = run.process().pid();
  // Neither a window of one pixel nor one larger than the screen (1920 x 1080).
  const auto usable = [pid] {
    return std::ranges::any_of(test::windows_of(pid), [](const test::ShownWindow& shown) {
      const auto& w = shown.size;
      return w.width >= 400 && w.height >= 300 && w.width <= 1920 && w.height <= 1080;
    });
  };
  EXPECT_TRUE(test::eventually(usable, kWait));
  const bool warned = run.log_text().find("WARN") != std::string::npos &&
                      run.log_text().find("Ignoring the saved window state") != std::string::npos;
  EXPECT_EQ(warned, GetParam().warns) << run.log_text();

  if (GetParam().replaced) {
    // The user moves the main window, now and then (a move made before the
    // window's handler is in place goes unheard): its state is saved, and
    // only flat records come back. The moves go by the clock, as a poll can
    // be slow on a busy machine.
    auto next_move = std::chrono::steady_clock::now();
    int moves = 0;
    const auto move_now_and_then = [&] {
      if (std::chrono::steady_clock::now() < next_move) return;
      next_move = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
      ++moves;
      for (const auto& window : test::windows_of(pid)) {
        if (window.size.width >= 400) {
          EXPECT_TRUE(test::move_window(window.id, 30 + moves % 2 * 25, 20));
        }
      }
    };
    // A saved state is a few hundred bytes: the planted file is not parsed
    // again at every poll (a million levels take long to build).
    const auto saved_well = [&] {
      move_now_and_then();
      struct stat st {};
      if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
      const auto text = platform::read_regular_file(file, 4096);
      if (!text) return false;
      const auto state = nlohmann::json::parse(*text, nullptr, false);
      if (!state.is_object() || !state.contains("main")) return false;
      return std::ranges::all_of(state.items(), [](const auto& record) {
        return record.value().is_object() &&
               std::ranges::all_of(record.value(), [](const auto& v) { return v.is_number() || v.is_boolean(); });
      });
    };
    // What is there, without opening a FIFO or reading an endless device.
    const auto describe = [&] {
      const auto head = platform::read_regular_file(file, 300);
      return (head ? *head : head.error().message) + "\nafter " + std::to_string(moves) + " moves; log:\n" +
             run.log_text();
    };
    EXPECT_TRUE(test::eventually(saved_well, kWait)) << describe();
  }
  const auto status = run.stop();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->code, 0) << run.process().stderr_text();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedStateAtStart,
    ::testing::Values(
        DamagedState{"Folder", [](const auto& f) { std::filesystem::create_directory(f); }, true, false},
        DamagedState{"Fifo", [](const auto& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); }, true, true},
        DamagedState{"LinkToAnEndlessDevice",
                     [](const auto& f) { std::filesystem::create_symlink("/dev/zero", f); }, true, true},
        DamagedState{"DeeplyNested",
                     [](const auto& f) {
                       constexpr int kDepth = 1'000'000;
                       std::string text = R"({"main":)";
                       for (int i = 0; i < kDepth; ++i) text += R"({"a":)";
                       text += "1";
                       text.append(kDepth + 1, '}');
                       write_text(f, text);
                     },
                     true, true},
        DamagedState{"SizeOfAllBits", [](const auto& f) { write_text(f, main_record_of_size("4294967295")); }, false,
                     true},
        DamagedState{"SizeLargerThanAnyMonitor",
                     [](const auto& f) { write_text(f, main_record_of_size("100000")); }, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qv
