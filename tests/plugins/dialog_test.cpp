// The dialog interface in a real web view, answered by pressing the real
// GTK dialog's buttons from the test, as a user would.

#include <fstream>

#include "plugins_fixture.hpp"
#include "support/gtk_dialog.hpp"

namespace qv {
namespace {

using test::err;
using test::kWait;
using test::ok;
using test::press;
using test::shown_dialog;
using test::with_dialog;

// Each test plays both sides of a dialog: start() leaves the page's promise open, the test presses
// a button of the GTK dialog, and settle() then reads the answer. The page keeps a single pending
// promise, so every start() has to be settled before the next one, or the earlier answer is lost.
class DialogTest : public test::PluginsTest {
 protected:
  // What a message dialog is expected to show. An empty title stands for a missing one too,
  // because the check turns a null title into an empty string.
  struct Shown {
    std::string title;
    std::string text;
    GtkMessageType kind = GTK_MESSAGE_OTHER;
    bool modal_to_main = false;
  };

  // Waits until the chooser's own state satisfies `ready` (it reads its
  // folder in the background), then presses `label`.
  static void press_when(const framework::AppHandle& app, GType type, const std::function<bool(GtkFileChooser*)>& ready,
                         const std::string& label) {
    // Each poll goes to the main thread, where GTK may be used, and looks the chooser up again
    // instead of keeping a pointer between polls. If the state is not reached in time, the
    // assertion leaves this helper before anything is pressed.
    ASSERT_TRUE(test::eventually(
        [&] { return on_main(app, [&] { return ready(GTK_FILE_CHOOSER(shown_dialog(type))); }); }, kWait));
    on_main(app, [&] {
      press(shown_dialog(type), label);
      return 0;
    });
  }
};

TEST_F(DialogTest, MessagesAnswerThePressedButton) {
  struct Case {
    std::string expression;
    std::string press;  // empty: the dialog is closed without a button
    Shown shown;
    // The value the promise must resolve to: a boolean for ask and confirm, the label of the
    // chosen button for message.
    nlohmann::json answer;
  };
  // The two cases with an empty `press` fix what closing the window means: it counts as declining,
  // so confirm answers false and a YesNo message answers "No".
  const std::vector<Case> cases = {
      {"dialog.ask('Delete it?', { title: 'Question' })", "Yes", {"Question", "Delete it?", GTK_MESSAGE_INFO}, true},
      {"dialog.ask('Delete it?', { title: 'Question', kind: 'warning' })", "No",
       {"Question", "Delete it?", GTK_MESSAGE_WARNING}, false},
      {"dialog.message('Broken', { kind: 'error', buttons: 'YesNoCancel' })", "Cancel",
       {"", "Broken", GTK_MESSAGE_ERROR}, "Cancel"},
      {"dialog.message('Go on?', { buttons: { ok: 'Go', cancel: 'Stay' } })", "Go", {"", "Go on?", GTK_MESSAGE_INFO},
       "Go"},
      {"dialog.confirm('Sure?', { okLabel: 'Do it' })", "Do it", {"", "Sure?", GTK_MESSAGE_INFO}, true},
      {"dialog.confirm('Sure?')", "", {"", "Sure?", GTK_MESSAGE_INFO}, false},
      {"dialog.message('Pick', { buttons: 'YesNo' })", "", {"", "Pick", GTK_MESSAGE_INFO}, "No"},
  };
  run([&](const framework::AppHandle& app) {
    auto [main, loading] = open_windows(app);
    // Leaves the script before the window pointers are dereferenced below.
    ASSERT_TRUE(main && loading);
    for (const auto& c : cases) {
      SCOPED_TRACE(c.expression);
      // call() would block here, since the promise settles only after the button is pressed
      // further down.
      start(app, *main, "window.__QUORVEL_BRIDGE__." + c.expression);
      with_dialog(app, *main, GTK_TYPE_MESSAGE_DIALOG, [&](GtkWindow* dialog) {
        // GTK returns null for a window without a title, and a std::string must not be built from
        // null.
        const char* title = gtk_window_get_title(dialog);
        EXPECT_EQ(title ? std::string(title) : std::string(), c.shown.title);
        gchar* text = nullptr;
        GtkMessageType kind = GTK_MESSAGE_OTHER;
        // The text comes back as a copy that the caller frees, the kind as a plain enum value. The
        // closing nullptr ends the property list.
        g_object_get(dialog, "text", &text, "message-type", &kind, nullptr);
        EXPECT_EQ(std::string(text ? text : ""), c.shown.text);
        g_free(text);
        EXPECT_EQ(kind, c.shown.kind);
        if (c.press.empty()) {
          gtk_window_close(dialog);
        } else {
          press(dialog, c.press);
        }
      });
      EXPECT_EQ(settle(app, *main), ok(c.answer));
      // The next case looks a dialog up by the same type, so this one must be gone first, or the
      // old dialog could be found again.
      EXPECT_TRUE(test::eventually(
          [&] { return on_main(app, [] { return shown_dialog(GTK_TYPE_MESSAGE_DIALOG) == nullptr; }); }, kWait));
    }

    // Bad arguments are answered at once; no dialog is shown.
    EXPECT_EQ(call(app, *main, "window.__QUORVEL_BRIDGE__.dialog.message('x', { kind: 'fatal' })"),
              err("invalid args `kind` for command `message`"));
    EXPECT_EQ(call(app, *main, "window.__QUORVEL_BRIDGE__.dialog.message('x', { buttons: 'Maybe' })"),
              err("invalid args `buttons` for command `message`"));
    EXPECT_EQ(call(app, *main, "window.__QUORVEL_BRIDGE__.dialog.open({ filters: 'txt' })"),
              err("invalid args `filters` for command `open`"));
    // Texts too long for GTK to lay out without freezing the main thread are
    // refused before it sees them.
    const std::pair<const char*, const char*> too_long[] = {
        {"dialog.message('m'.repeat(16385))", "invalid args `message` for command `message`: longer than 16384 bytes"},
        {"dialog.message('x', { title: 't'.repeat(1025) })",
         "invalid args `title` for command `message`: longer than 1024 bytes"},
        {"dialog.message('x', { buttons: { ok: 'b'.repeat(257) } })",
         "invalid args `buttons` for command `message`: longer than 256 bytes"},
        {"dialog.open({ title: 't'.repeat(1025) })", "invalid args `title` for command `open`: longer than 1024 bytes"},
        {"dialog.save({ title: 't'.repeat(1025) })", "invalid args `title` for command `save`: longer than 1024 bytes"},
    };
    // Each text is one byte over its limit, for example 16385 against 16384. The repeated letters
    // are ASCII, so characters and bytes count the same.
    for (const auto& [script, error] : too_long)
      EXPECT_EQ(call(app, *main, std::string("window.__QUORVEL_BRIDGE__.") + script), err(error)) << script;
    EXPECT_EQ(on_main(app, [] { return shown_dialog(GTK_TYPE_MESSAGE_DIALOG); }), nullptr);
  });
}

TEST_F(DialogTest, OpenAndSaveAnswerTheChosenPathOrNull) {
  const auto folder = data_home() / "files";
  std::filesystem::create_directories(folder);
  const auto notes = folder / "notes.txt";
  // The file has to exist for the chooser to be able to preselect it.
  std::ofstream(notes) << "n";
  const GType chooser = GTK_TYPE_FILE_CHOOSER_DIALOG;
  run([&](const framework::AppHandle& app) {
    auto [main, loading] = open_windows(app);
    ASSERT_TRUE(main && loading);
    const std::string bridge = "window.__QUORVEL_BRIDGE__.dialog.";

    // Cancelled: null.
    start(app, *main, bridge + "open({ title: 'Pick a file' })");
    with_dialog(app, *main, chooser, [&](GtkWindow* dialog) {
      EXPECT_STREQ(gtk_window_get_title(dialog), "Pick a file");
      EXPECT_EQ(gtk_file_chooser_get_action(GTK_FILE_CHOOSER(dialog)), GTK_FILE_CHOOSER_ACTION_OPEN);
      // Labels are matched as GTK stores them, with the underscore that marks the mnemonic letter.
      press(dialog, "_Cancel");
    });
    // start() turns undefined into null, so this accepts either from the page.
    EXPECT_EQ(settle(app, *main), ok(nullptr));

    // The default path preselects the file; Open answers it, with its filter.
    start(app, *main,
          bridge + "open({ defaultPath: " + nlohmann::json(notes.string()).dump() +
              ", filters: [{ name: 'Text', extensions: ['txt', 'md'] }] })");
    // Checks the filter without pressing anything; the dialog stays open for press_when() below.
    with_dialog(app, *main, chooser, [&](GtkWindow* dialog) {
      GtkFileFilter* filter = gtk_file_chooser_get_filter(GTK_FILE_CHOOSER(dialog));
      ASSERT_NE(filter, nullptr);
      EXPECT_STREQ(gtk_file_filter_get_name(filter), "Text");
    });
    press_when(
        app, chooser,
        [&](GtkFileChooser* c) {
          // Null as long as nothing is selected, otherwise a string that the caller frees. Both
          // cases occur while the folder is still loading.
          gchar* name = gtk_file_chooser_get_filename(c);
          const bool selected = name && notes == name;
          g_free(name);
          return selected;
        },
        "_Open");
    EXPECT_EQ(settle(app, *main), ok(notes.string()));

    // Several allowed: a list, here of the one preselected file.
    start(app, *main, bridge + "open({ multiple: true, defaultPath: " + nlohmann::json(notes.string()).dump() + " })");
    press_when(
        app, chooser,
        [&](GtkFileChooser* c) {
          // The list and its strings belong to the caller, and an empty list is null. Looking at
          // the first name is enough to know that the selection is there; the answer below checks
          // the whole list.
          GSList* names = gtk_file_chooser_get_filenames(c);
          const bool selected = names && notes == static_cast<const char*>(names->data);
          g_slist_free_full(names, g_free);
          return selected;
        },
        "_Open");
    // With `multiple` the answer is an array even for one file, not the bare path of the previous
    // case.
    EXPECT_EQ(settle(app, *main), ok(nlohmann::json::array({notes.string()})));

    // Folders: the chooser selects folders.
    start(app, *main, bridge + "open({ directory: true, defaultPath: " + nlohmann::json(folder.string()).dump() + " })");
    with_dialog(app, *main, chooser, [&](GtkWindow* dialog) {
      EXPECT_EQ(gtk_file_chooser_get_action(GTK_FILE_CHOOSER(dialog)), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
      press(dialog, "_Cancel");
    });
    EXPECT_EQ(settle(app, *main), ok(nullptr));

    // Save proposes the default name in its folder.
    const auto target = folder / "new name.txt";
    start(app, *main, bridge + "save({ defaultPath: " + nlohmann::json(target.string()).dump() + " })");
    press_when(
        app, chooser,
        [&](GtkFileChooser* c) {
          gchar* name = gtk_file_chooser_get_filename(c);
          const bool proposed = name && target == name;
          g_free(name);
          return proposed;
        },
        "_Save");
    EXPECT_EQ(settle(app, *main), ok(target.string()));
  });
}

}  // namespace
}  // namespace qv
