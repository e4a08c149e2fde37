// The dialog plugin on Windows under Wine: its calls show the real task
// dialog and the shell's real item dialogs, modal to the calling window,
// and a thread of the test acts on them as a user would (presses a button,
// types a name), then the call's answer is checked.

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "framework/app.hpp"
#include "framework/app_core.hpp"
#include "framework/window_backend.hpp"
#include "framework/window_builder.hpp"
#include "framework/win32/win32_window.hpp"
#include "platform/path_text.hpp"
#include "platform/win32/win32_support.hpp"
#include "plugins/dialog/dialog.hpp"
#include "message_pump.hpp"

namespace qv::plugins::dialog {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using platform::win32::narrow;
using platform::win32::widen;
namespace fs = std::filesystem;

// Longest that wait_for polls. When no dialog appears, the acting thread gives up after this time
// and records a failure instead of hanging the run.
constexpr auto kBound = 20s;

using test::pump_until;

// Waits, on a thread of the test, until `found` gives a value.
template <class Fn>
auto wait_for(Fn found) -> decltype(found()) {
  // The value is tested before the clock, so `found` runs at least once and a value that is there
  // already costs no sleep. On timeout the result is value-initialised: a null HWND or false,
  // which callers test as "not found".
  const auto end = std::chrono::steady_clock::now() + kBound;
  for (;;) {
    if (auto value = found()) return value;
    if (std::chrono::steady_clock::now() > end) return {};
    std::this_thread::sleep_for(20ms);
  }
}

// A class name longer than 63 characters is cut, and a failed call leaves the zeroed buffer, which
// gives an empty string. Either way a comparison with the short names used here simply does not
// match.
std::string class_of(HWND hwnd) {
  wchar_t name[64] = {};
  GetClassNameW(hwnd, name, 64);
  return narrow(name);
}

std::string text_of(HWND hwnd) {
  const int length = GetWindowTextLengthW(hwnd);
  // One more unit than the length, for the terminator that GetWindowTextW writes; its return value
  // leaves the terminator out, so the resize drops it. For "Ok" the length is 2, the buffer 3 and
  // the result 2 again. For a window of the same process the text is fetched with a message, so
  // the main thread must be pumping while the acting thread reads a dialog.
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  text.resize(static_cast<std::size_t>(GetWindowTextW(hwnd, text.data(), length + 1)));
  return narrow(text);
}

// The shown dialog (class #32770) owned by `owner`.
HWND dialog_owned_by(HWND owner) {
  struct Search {
    HWND owner;
    HWND found = nullptr;
  } search{owner};
  // The callback captures nothing, because it has to convert to a plain function pointer; the
  // search travels through the LPARAM instead. EnumWindows returns only after the last callback,
  // so a local variable can hold it.
  EnumWindows(
      [](HWND hwnd, LPARAM data) -> BOOL {
        auto* s = reinterpret_cast<Search*>(data);
        // The visibility test matters for timing: a dialog that is created but not shown yet is
        // passed over, and wait_for looks again 20 ms later.
        if (GetWindow(hwnd, GW_OWNER) == s->owner && IsWindowVisible(hwnd) && class_of(hwnd) == "#32770") {
          s->found = hwnd;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// Every window inside `parent`, at any depth.
std::vector<HWND> descendants(HWND parent) {
  std::vector<HWND> all;
  // EnumChildWindows goes into the children of children by itself, so no recursion is needed here.
  EnumChildWindows(
      parent,
      [](HWND hwnd, LPARAM data) -> BOOL {
        reinterpret_cast<std::vector<HWND>*>(data)->push_back(hwnd);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&all));
  return all;
}

// Labels come in the order of enumeration, not by importance, and the expected lists of the tests
// follow that order, with "Cancel" ahead of "Ok". Hidden buttons and buttons without text are left
// out.
std::vector<std::string> button_labels(HWND dialog) {
  std::vector<std::string> labels;
  for (HWND child : descendants(dialog))
    if (class_of(child) == "Button" && IsWindowVisible(child) && !text_of(child).empty())
      labels.push_back(text_of(child));
  return labels;
}

// Presses the control with id `id` as a click would: the dialog hears
// BN_CLICKED from it.
void press_id(HWND dialog, int id) {
  // Posted, not sent, so the acting thread does not wait while the dialog handles the press and
  // closes. GetDlgItem finds direct children only, so `id` has to belong to a control placed
  // directly in the dialog.
  PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}

bool press_label(HWND dialog, const std::string& label) {
  for (HWND child : descendants(dialog)) {
    if (class_of(child) == "Button" && text_of(child) == label) {
      // The button may sit in a nested window, so the command goes to its own parent with the
      // button's own id, not to the dialog. Only the first button with the label is pressed; false
      // means there was none.
      PostMessageW(GetParent(child), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(child), BN_CLICKED),
                   reinterpret_cast<LPARAM>(child));
      return true;
    }
  }
  return false;
}

// What the test's thread saw of a dialog before acting on it.
struct Seen {
  // The acting thread fills the fields and the test's main thread reads them afterwards; both hold
  // this lock.
  std::mutex mutex;
  bool found = false;
  bool parent_disabled = false;
  std::string title;
  std::vector<std::string> buttons;
  std::vector<std::string> texts;  // of every control
  HICON icon = nullptr;
};

// The icon that a dialog's icon control shows, none without one.
HICON icon_of(HWND dialog) {
  for (HWND child : descendants(dialog)) {
    // The type of a static control is a number in the low bits of its style, not a flag, so it is
    // masked out and compared whole. An icon control that has no icon set does not end the search.
    if (class_of(child) != "Static" || (GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK) != SS_ICON) continue;
    if (auto icon = reinterpret_cast<HICON>(SendMessageW(child, STM_GETICON, 0, 0))) return icon;
  }
  return nullptr;
}

// Gives each test an application with the dialog plugin, a main window to own the dialogs, and a
// folder holding notes.txt, more.txt and the subfolder inner.
class DialogWin32 : public ::testing::Test {
 protected:
  void SetUp() override {
    framework::Context context;
    context.product_name = "Quorvel Test";
    auto built = framework::Builder().plugin(init()).build(std::move(context));
    ASSERT_TRUE(built) << built.error();
    app_.emplace(std::move(*built));
    auto window = framework::WindowBuilder(app(), "main", "/").inner_size(500, 400).build();
    ASSERT_TRUE(window) << window.error();
    window_ = *window;
    main_ = framework::native_window(*window_);
    ASSERT_NE(main_, nullptr);
    // The process id keeps test processes that run side by side out of each other's folder. What
    // an earlier process with the same id left behind is removed before the folder is filled.
    folder_ = fs::temp_directory_path() / ("quorvel-dialog-" + std::to_string(GetCurrentProcessId()));
    fs::remove_all(folder_);
    fs::create_directories(folder_ / "inner");
    std::ofstream(folder_ / "notes.txt") << "n";
    std::ofstream(folder_ / "more.txt") << "m";
  }
  void TearDown() override {
    // TearDown also runs when an assertion ended SetUp early, and then there may be no application
    // to shut down.
    if (app_) {
      app_->handle().core().shutting_down.store(true);
      app_->handle().core().window_backend->shutdown();
    }
    // With an error code, a folder that cannot be deleted does not throw out of TearDown.
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }

  const framework::AppHandle& app() const { return app_->handle(); }

  // Calls `command` of the plugin from the main window and pumps the main
  // thread until it is answered, while `user` acts on the dialog that the
  // call shows, from a thread of its own. The answer is "ok <json>" or
  // "err <text>".
  std::string call(const std::string& command, const json& args, std::function<void(HWND dialog)> user = {},
                   std::function<void()> after_call = {}) {
    // Guards `answer`, so the responder may run on a different thread from the one that pumps.
    std::mutex mutex;
    std::optional<framework::InvokeResult> answer;
    framework::Invocation invocation{
        command, "main", "main", framework::InvokePayload{args},
        std::make_shared<framework::InvokeResponder>([&](framework::InvokeResult result) {
          std::lock_guard lock(mutex);
          answer = std::move(result);
        }),
        ""};
    auto* plugin = app().plugin("dialog");
    EXPECT_NE(plugin, nullptr);
    if (!plugin) return "<no plugin>";
    EXPECT_TRUE(plugin->on_command(app(), command, invocation));
    // Runs after the command was handed over but before this function starts pumping, so work
    // queued here is already waiting when the pump begins.
    if (after_call) after_call();
    std::thread acting;
    if (user) {
      // Started only once on_command has returned: a command that waited for its dialog inside
      // on_command would have nobody to press a button.
      acting = std::thread([&, user] {
        HWND dialog = wait_for([&] { return dialog_owned_by(main_); });
        if (!dialog) {
          ADD_FAILURE() << "no dialog was shown for " << command;
          return;
        }
        user(dialog);
      });
    }
    const bool answered = pump_until([&] {
      std::lock_guard lock(mutex);
      return answer.has_value();
    });
    // Joined before returning, so whatever `user` wrote through its references is complete when
    // the caller reads it. If the command answers without showing a dialog, this waits until
    // wait_for gives up.
    if (acting.joinable()) acting.join();
    if (!answered) return "<no answer>";
    // The body of a successful answer is JSON text, so a string keeps its quotes: pressing Ok
    // gives `ok "Ok"`.
    return (answer->ok ? "ok " : "err ") + answer->body;
  }

  std::string path(const fs::path& p) const { return platform::path_to_utf8(p); }

  std::optional<framework::App> app_;
  std::shared_ptr<framework::Window> window_;
  HWND main_ = nullptr;
  fs::path folder_;
};

// ---- Messages ----

TEST_F(DialogWin32, MessagesShowTheirButtonsAndAnswerThePressedOne) {
  struct Case {
    const char* name;
    json args;
    std::vector<std::string> buttons;  // as shown, in order
    std::string press;                 // empty: closed without a button
    json answer;
  };
  // Closing a message counts as its negative answer: "Cancel" for a lone Ok button, "No" for
  // YesNo, and the cancel button's own label, "Stay", for custom buttons. Custom buttons answer
  // with their label, not with the key it was given under.
  const std::vector<Case> cases = {
      {"plain", {{"message", "Saved"}}, {"Ok"}, "Ok", "Ok"},
      {"plain closed", {{"message", "Saved"}}, {"Ok"}, "", "Cancel"},
      {"ok cancel", {{"message", "Go on?"}, {"buttons", "OkCancel"}}, {"Cancel", "Ok"}, "Cancel", "Cancel"},
      {"yes no", {{"message", "Delete it?"}, {"kind", "warning"}, {"buttons", "YesNo"}}, {"No", "Yes"}, "Yes", "Yes"},
      {"yes no closed", {{"message", "Delete it?"}, {"buttons", "YesNo"}}, {"No", "Yes"}, "", "No"},
      {"yes no cancel",
       {{"message", "Broken"}, {"kind", "error"}, {"buttons", "YesNoCancel"}},
       {"Cancel", "No", "Yes"},
       "No",
       "No"},
      {"custom", {{"message", "Go on?"}, {"buttons", {{"ok", "Go"}, {"cancel", "Stay"}}}}, {"Stay", "Go"}, "Go", "Go"},
      {"custom closed", {{"message", "Go on?"}, {"buttons", {{"ok", "Go"}, {"cancel", "Stay"}}}}, {"Stay", "Go"}, "",
       "Stay"},
      {"ask", {{"message", "Löschen?"}, {"buttons", {{"yes", "Ja"}, {"no", "Nein"}}}}, {"Nein", "Ja"}, "Nein", "Nein"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json args = c.args;
    args["title"] = std::string("Question ") + c.name;
    Seen seen;
    const auto answer = call("message", args, [&](HWND dialog) {
      {
        std::lock_guard lock(seen.mutex);
        seen.found = true;
        seen.parent_disabled = !IsWindowEnabled(main_);
        seen.title = text_of(dialog);
        seen.buttons = button_labels(dialog);
        for (HWND child : descendants(dialog)) seen.texts.push_back(text_of(child));
        seen.icon = icon_of(dialog);
      }
      if (c.press.empty()) {
        PostMessageW(dialog, WM_CLOSE, 0, 0);
      } else {
        EXPECT_TRUE(press_label(dialog, c.press));
      }
    });
    EXPECT_EQ(answer, "ok " + c.answer.dump());
    std::lock_guard lock(seen.mutex);
    ASSERT_TRUE(seen.found);
    EXPECT_TRUE(seen.parent_disabled) << "the dialog is modal to the calling window";
    EXPECT_EQ(seen.title, args["title"].get<std::string>());
    EXPECT_EQ(seen.buttons, c.buttons);
    // The kind is the system's icon of that name.
    const auto kind = args.value("kind", std::string("info"));
    const auto expected = kind == "error" ? IDI_ERROR : kind == "warning" ? IDI_WARNING : IDI_INFORMATION;
    // LoadIconW returns the shared handle of a system icon, so comparing handles is enough to tell
    // which icon is shown.
    EXPECT_EQ(seen.icon, LoadIconW(nullptr, expected)) << kind;
    EXPECT_NE(std::find(seen.texts.begin(), seen.texts.end(), args["message"].get<std::string>()), seen.texts.end());
    // The next case must not find this dialog still on screen, and its check for a disabled parent
    // means something only if the window was enabled again in between.
    EXPECT_TRUE(pump_until([&] { return dialog_owned_by(main_) == nullptr && IsWindowEnabled(main_); }));
  }
}

// A dialog waits for its user in a message loop of its own; work that
// reached the main thread together with the call is not held up by it.
TEST_F(DialogWin32, WorkQueuedWithTheCallRunsWhileTheDialogIsOpen) {
  std::atomic<bool> ran{false};
  std::atomic<bool> ran_before_press{false};
  const auto answer = call(
      "message", {{"message", "Wait"}},
      [&](HWND dialog) {
        // The dialog stays open during this wait, since nothing has been pressed yet. If the
        // queued work never runs, the wait ends with false and the button is still pressed, so the
        // test fails without leaving the dialog open.
        ran_before_press = static_cast<bool>(wait_for([&] { return ran.load(); }));
        press_label(dialog, "Ok");
      },
      [&] { app().run_on_main_thread([&] { ran = true; }); });
  EXPECT_EQ(answer, R"(ok "Ok")");
  EXPECT_TRUE(ran_before_press);
}

TEST_F(DialogWin32, BadArgumentsAndOverlongTextsAreRefusedWithoutADialog) {
  const std::vector<std::pair<json, std::string>> messages = {
      {{{"message", "x"}, {"kind", "fatal"}}, "invalid args `kind` for command `message`"},
      {{{"message", "x"}, {"buttons", "Maybe"}}, "invalid args `buttons` for command `message`"},
      {{{"message", std::string(16385, 'm')}},
       "invalid args `message` for command `message`: longer than 16384 bytes"},
      {{{"message", "x"}, {"title", std::string(1025, 't')}},
       "invalid args `title` for command `message`: longer than 1024 bytes"},
      {{{"message", "x"}, {"buttons", {{"ok", std::string(257, 'b')}}}},
       "invalid args `buttons` for command `message`: longer than 256 bytes"},
  };
  // No `user` is passed, so a dialog shown by mistake would stay unanswered and the result would
  // be "<no answer>" instead of the error. The overlong texts are each one byte past their limit,
  // such as 16385 against 16384.
  for (const auto& [args, error] : messages) EXPECT_EQ(call("message", args), "err " + error);
  EXPECT_EQ(call("open", {{"options", {{"filters", "txt"}}}}), "err invalid args `filters` for command `open`");
  EXPECT_EQ(call("open", {{"options", {{"title", std::string(1025, 't')}}}}),
            "err invalid args `title` for command `open`: longer than 1024 bytes");
  EXPECT_EQ(call("save", {{"options", {{"title", std::string(1025, 't')}}}}),
            "err invalid args `title` for command `save`: longer than 1024 bytes");
  // The largest message still shows.
  const std::string longest(16384, 'm');
  EXPECT_EQ(call("message", {{"message", longest}}, [](HWND dialog) { press_label(dialog, "Ok"); }), R"(ok "Ok")");
  EXPECT_EQ(dialog_owned_by(main_), nullptr);
}

// ---- Files ----

// Types `name` into the item dialog's name field and presses its OK button.
void choose(HWND dialog, const std::string& name) {
  HWND field = nullptr;
  for (HWND child : descendants(dialog))
    if (!field && class_of(child) == "Edit" && IsWindowVisible(child)) field = child;
  ASSERT_NE(field, nullptr) << "the dialog has no name field";
  // Sent, not posted: the name is in the field before OK is posted, and the temporary wide string
  // lives until the call returns.
  SendMessageW(field, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(widen(name).c_str()));
  press_id(dialog, IDOK);
}

TEST_F(DialogWin32, OpenAnswersTheChosenFileOrNullWhenCancelled) {
  std::string title;
  EXPECT_EQ(call("open", {{"options", {{"title", "Pick a file"}, {"defaultPath", path(folder_)}}}},
                 [&](HWND dialog) {
                   title = text_of(dialog);
                   press_id(dialog, IDCANCEL);
                 }),
            "ok null");
  EXPECT_EQ(title, "Pick a file");

  EXPECT_EQ(call("open",
                 {{"options",
                   {{"defaultPath", path(folder_)}, {"filters", {{{"name", "Text"}, {"extensions", {"txt", "md"}}}}}}}},
                 [&](HWND dialog) { choose(dialog, "notes.txt"); }),
            "ok " + json(path(folder_ / "notes.txt")).dump());

  // A default path that names a file proposes it: OK alone answers it.
  EXPECT_EQ(call("open", {{"options", {{"defaultPath", path(folder_ / "more.txt")}}}},
                 [&](HWND dialog) { press_id(dialog, IDOK); }),
            "ok " + json(path(folder_ / "more.txt")).dump());
}

TEST_F(DialogWin32, OpenWithMultipleAnswersAListOfTheChosenFiles) {
  // Several names are typed as the shell's dialog takes them, each in quotes with a space between.
  // The answer is expected in the typed order, as full paths.
  EXPECT_EQ(call("open", {{"options", {{"multiple", true}, {"defaultPath", path(folder_)}}}},
                 [&](HWND dialog) { choose(dialog, "\"notes.txt\" \"more.txt\""); }),
            "ok " + json::array({path(folder_ / "notes.txt"), path(folder_ / "more.txt")}).dump());
  EXPECT_EQ(call("open", {{"options", {{"multiple", true}, {"defaultPath", path(folder_)}}}},
                 [&](HWND dialog) { press_id(dialog, IDCANCEL); }),
            "ok null");
}

TEST_F(DialogWin32, OpenWithDirectoryAnswersTheChosenFolder) {
  EXPECT_EQ(call("open", {{"options", {{"directory", true}, {"defaultPath", path(folder_)}}}},
                 [&](HWND dialog) { choose(dialog, path(folder_ / "inner")); }),
            "ok " + json(path(folder_ / "inner")).dump());
}

TEST_F(DialogWin32, SaveAnswersTheNamedPathWithTheFiltersExtension) {
  std::vector<std::string> texts;
  EXPECT_EQ(call("save",
                 {{"options",
                   {{"defaultPath", path(folder_ / "report.txt")},
                    {"filters", {{{"name", "Text"}, {"extensions", {"txt"}}}}}}}},
                 [&](HWND dialog) {
                   // Read before choose() overwrites the name field; afterwards the proposed
                   // report.txt would be gone.
                   for (HWND child : descendants(dialog)) texts.push_back(text_of(child));
                   choose(dialog, "summary");
                 }),
            "ok " + json(path(folder_ / "summary.txt")).dump());
  // The proposed name was in the name field.
  EXPECT_NE(std::find(texts.begin(), texts.end(), "report.txt"), texts.end());
  // The dialog only names a path: "summary" gains .txt from the filter, and no file is created.
  EXPECT_FALSE(fs::exists(folder_ / "summary.txt"));
}

}  // namespace
}  // namespace qv::plugins::dialog
