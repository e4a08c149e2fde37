// The web interface as it is built into the executable, in a real web view
// of the main window, against the stand-in server: panels fetched on first
// use, the terminal through the server's pseudo-terminal, the screen-capture
// notice, and the language across a restart.

#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "framework/gtk/gtk_window.hpp"
#include "web_fixture.hpp"

namespace qv {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::kPassword;
using test::kWait;

// Every test hands run() a callback that gets the application handle and the main window, and
// inside it page() sends a script to the web view and gives back the script's return value as
// JSON, or an error. A test that calls run() twice gets two runs of the application over the same
// home_.
class WorkspaceTest : public test::WebTest {};

// Every resource the web view loads, as WebKit reports it: the page's own
// resource timing leaves out the application's scheme.
class LoadRecorder {
 public:
  // Has to be called before the loads that are to be counted, since earlier ones are not seen. The
  // signal keeps a bare pointer to this recorder and is not disconnected here, so the recorder
  // must outlive the view's loads; the test therefore needs it declared outside the run()
  // callback.
  void attach(const framework::AppHandle& app, framework::Window& window) {
    WebKitWebView* view = framework::native_webview(window);
    std::promise<void> done;
    app.run_on_main_thread([&] {
      // The unary plus turns the captureless lambda into a plain function pointer, which
      // G_CALLBACK can cast. Such a lambda cannot capture the recorder, so it travels as the
      // signal's user data.
      g_signal_connect(view, "resource-load-started", G_CALLBACK(+[](WebKitWebView*, WebKitWebResource*,
                                                                   WebKitURIRequest* request, gpointer self) {
                         static_cast<LoadRecorder*>(self)->add(webkit_uri_request_get_uri(request));
                       }),
                       this);
      done.set_value();
    });
    // The posted lambda refers to view and done on this stack frame, so returning before it has
    // run would leave it with dangling references. The wait also guarantees that the handler is
    // connected when attach() returns.
    done.get_future().wait();
  }

  // How many loads of an asset whose file name begins with `stem` and ends
  // in `extension`.
  int count(const std::string& stem, const std::string& extension) const {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (const auto& uri : uris_) {
      // A URI without a slash is taken whole, because npos + 1 wraps round to 0.
      const auto name = uri.substr(uri.rfind('/') + 1);
      // The dash after the stem keeps a longer name from matching: "index" counts "index-x1.js"
      // but not "indexer-x1.js". Both ends must fit, so "TerminalPanel-x1.css" counts for ".css"
      // and not for ".js".
      if (uri.find("/assets/") != std::string::npos && name.starts_with(stem + "-") && name.ends_with(extension)) ++n;
    }
    return n;
  }

 private:
  void add(const char* uri) {
    std::lock_guard lock(mutex_);
    // A null URI is kept as an empty string, which count() passes over because it holds no
    // "/assets/".
    uris_.emplace_back(uri != nullptr ? uri : "");
  }

  // Guards uris_, which the signal handler appends to while the test polls count(). It is mutable
  // so that the const count() can lock it.
  mutable std::mutex mutex_;
  std::vector<std::string> uris_;
};

TEST_F(WorkspaceTest, PanelBundlesAreFetchedOnlyOnFirstOpenAndOnceEach) {
  LoadRecorder loads;
  run([&](const framework::AppHandle& app, framework::Window& main) {
    loads.attach(app, main);
    // Reload, so that the whole page load is recorded.
    ASSERT_TRUE(test::run_page_script(app, main, "location.reload(); return null;", kWait));
    // The recorder was attached after the window existed, so the count goes from 0 to 1 with the
    // reload's own index script.
    ASSERT_TRUE(test::eventually([&] { return loads.count("index", ".js") == 1; }, kWait));
    const auto counts = [&] {
      return nlohmann::json{{"terminal", loads.count("TerminalPanel", ".js")},
                            {"terminalStyle", loads.count("TerminalPanel", ".css")},
                            {"files", loads.count("FileExplorer", ".js")},
                            {"capture", loads.count("ScreenCapture", ".js")}};
    };
    // An empty script has to come back from the reloaded page before the zeros are read; right
    // after the index script began to load they would prove little.
    ASSERT_TRUE(page(app, main, "return null;"));
    EXPECT_EQ(counts(), (nlohmann::json{{"terminal", 0}, {"terminalStyle", 0}, {"files", 0}, {"capture", 0}}));

    // The panel name forms two element ids, "open-" for the button and "panel-" for the panel
    // itself. The ready id names an element of the panel's content, and want holds the totals
    // since the reload, not the change made by this step.
    struct Step {
      std::string panel;
      std::string ready;
      nlohmann::json want;
    };
    // The first three steps open a panel for the first time and raise its counts from 0 to 1. The
    // info panel adds to none of the four, and the last three steps open the earlier panels again,
    // where a second fetch would show as a 2.
    const std::vector<Step> steps = {
        {"capture", "capture-fullscreen", {{"terminal", 0}, {"terminalStyle", 0}, {"files", 0}, {"capture", 1}}},
        {"files", "choose-folder", {{"terminal", 0}, {"terminalStyle", 0}, {"files", 1}, {"capture", 1}}},
        // The terminal brings its script and its own style sheet.
        {"terminal", "terminal-host", {{"terminal", 1}, {"terminalStyle", 1}, {"files", 1}, {"capture", 1}}},
        {"info", "language-switch", {{"terminal", 1}, {"terminalStyle", 1}, {"files", 1}, {"capture", 1}}},
        {"capture", "capture-area", {{"terminal", 1}, {"terminalStyle", 1}, {"files", 1}, {"capture", 1}}},
        {"files", "choose-folder", {{"terminal", 1}, {"terminalStyle", 1}, {"files", 1}, {"capture", 1}}},
        {"terminal", "terminal-status", {{"terminal", 1}, {"terminalStyle", 1}, {"files", 1}, {"capture", 1}}},
    };
    for (const auto& step : steps) {
      // For the first step this clicks "open-capture" and waits until "panel-capture" exists, is
      // not hidden and "capture-fullscreen" is there too. Waiting for the content matters because
      // the counts are read straight afterwards, and a bare panel could appear before its script
      // has loaded.
      auto got = page(app, main, "click('open-" + step.panel + "'); await waitFor('the panel', () => $('panel-" +
                                     step.panel + "') && !$('panel-" + step.panel + "').hidden && $('" + step.ready +
                                     "')); return null;");
      ASSERT_TRUE(got) << step.panel << ": " << got.error();
      EXPECT_EQ(counts(), step.want) << "after opening " << step.panel;
    }
  });
}

TEST_F(WorkspaceTest, TerminalRunsCommandsThroughTheServersPseudoTerminalAndSaysWhenItCloses) {
  run([&](const framework::AppHandle& app, framework::Window& main) {
    // The screen text is saved before "clear" wipes it. The size pattern wants digits after
    // "size=", so the echoed command line, where a slash follows, cannot satisfy it; "stty size"
    // prints rows before columns, which makes size[1] the row count.
    auto got = page(app, main, R"(
      const violations = [];
      document.addEventListener('securitypolicyviolation', (e) => violations.push(e.violatedDirective + ' ' + e.blockedURI));
      click('open-terminal');
      await waitFor('the connection', () => $('terminal-status')?.dataset.status === 'connected');
      const rows = () => document.querySelector('.xterm-rows')?.textContent ?? '';
      // The shell's prompt shows that it is ready for input.
      await waitFor('the prompt', () => rows().trim().length > 0);
      const type = (text) => {
        const input = document.querySelector('.xterm-helper-textarea');
        input.dispatchEvent(new InputEvent('input', {data: text, inputType: 'insertText'}));
      };
      // The shell computes the answer, so it differs from the typed line.
      type('echo qv$((6*7))\r');
      await waitFor('the answer', () => rows().includes('qv42'));
      const screen = rows();
      // The pseudo-terminal follows the panel's size: a smaller panel gives
      // fewer rows, and the shell sees them.
      const rowCount = () => document.querySelectorAll('.xterm-rows > div').length;
      const before = rowCount();
      $('terminal-host').style.flex = 'none';
      $('terminal-host').style.height = '120px';
      await waitFor('fewer rows', () => rowCount() < before);
      const after = rowCount();
      type('clear; stty size | sed s/^/size=/\r');
      const size = await waitFor('the size', () => rows().match(/size=(\d+) (\d+)/));
      type('exit\r');
      await waitFor('the close', () => $('terminal-status')?.dataset.status === 'closed');
      return {screen, status: $('terminal-status').textContent, violations, before, after, shellRows: Number(size[1])};
    )");
    ASSERT_TRUE(got) << got.error();
    const std::string screen = (*got)["screen"];
    EXPECT_NE(screen.find("echo qv$((6*7))"), std::string::npos) << screen;
    EXPECT_NE(screen.find("qv42"), std::string::npos) << screen;
    EXPECT_LT((*got)["after"].get<int>(), (*got)["before"].get<int>());
    // Equality shows that the new size reached the pseudo-terminal and not just the drawn rows.
    EXPECT_EQ((*got)["shellRows"], (*got)["after"]);
    EXPECT_NE(std::string((*got)["status"]).find("The server closed the terminal connection."), std::string::npos);
    // The page's policy let the WebSocket to 127.0.0.1 through.
    EXPECT_EQ((*got)["violations"], nlohmann::json::array());
    const std::string log = server_->stdout_text();
    EXPECT_NE(log.find("request GET /pty origin=quorvel-app://localhost"), std::string::npos) << log;
    EXPECT_NE(log.find("pty opened shell=/bin/sh"), std::string::npos) << log;
    // The password travels only inside the token.
    EXPECT_EQ(log.find(kPassword), std::string::npos);
  });
}

TEST_F(WorkspaceTest, PolicyAllowsSocketsToLoopbackByNameOrAddressOnly) {
  run([&](const framework::AppHandle& app, framework::Window& main) {
    const std::string port = url_.substr(url_.rfind(':') + 1);
    // A promise settles once, so the first of violation, open or error decides the result. A
    // violation counts only if its URI begins with the attempted scheme, host and port, so a
    // listener left over from the first attempt does not answer for the second.
    auto got = page(app, main, R"(
      const attempt = (url) => new Promise((resolve) => {
        const blocked = (e) => { if (e.blockedURI.startsWith(url.split('/pty')[0].replace('ws:', 'ws:'))) resolve('blocked'); };
        document.addEventListener('securitypolicyviolation', blocked, {once: true});
        let socket;
        try { socket = new WebSocket(url); } catch (error) { resolve('blocked'); return; }
        socket.onopen = () => { socket.close(); resolve('open'); };
        socket.onerror = () => resolve('error');
      });
      return {
        loopback: await attempt('ws://127.0.0.1:)" + port + R"(/pty'),
        ipv6: await attempt('ws://[::1]:)" + port + R"(/pty'),
      };
    )");
    ASSERT_TRUE(got) << got.error();
    // Without a token the server refuses the upgrade: the socket got through
    // the policy and failed at the server.
    EXPECT_EQ((*got)["loopback"], "error");
    // The IPv6 loopback address is stopped by the page's policy, so this attempt ends differently
    // from the one above even though both name the same machine.
    EXPECT_EQ((*got)["ipv6"], "blocked");
    EXPECT_NE(server_->stdout_text().find("pty refused: auth_token does not match"), std::string::npos);
  });
}

TEST_F(WorkspaceTest, ScreenCaptureShowsThatThisPlatformHasNone) {
  run([&](const framework::AppHandle& app, framework::Window& main) {
    auto got = page(app, main, R"(
      click('open-capture');
      const results = [];
      for (const mode of ['fullscreen', 'area', 'window']) {
        await waitFor('the button', () => $('capture-' + mode) && !$('capture-' + mode).disabled);
        click('capture-' + mode);
        const notice = await waitFor('the notice', () => $('capture-notice'));
        results.push({kind: notice.dataset.kind, text: notice.textContent});
      }
      return results;
    )");
    ASSERT_TRUE(got) << got.error();
    // The script pushes one entry per mode, so this checks three notices.
    for (const auto& result : *got) {
      EXPECT_EQ(result["kind"], "unsupported");
      EXPECT_EQ(result["text"], "Screen capture is not available on this platform.");
    }
  });
}

// Whether the web interface's store file holds the German choice.
bool stored_language_file_holds_de(const fs::path& home) {
  // With the error_code overloads a missing folder, or one that vanishes while the application is
  // writing, ends the walk with false instead of an exception. Callers can therefore poll this
  // during a run. The quotes in the search text keep a longer word such as "default" from
  // matching.
  std::error_code ec;
  for (fs::recursive_directory_iterator it(home, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename() == "quorvel.global.dat" && test::read_file(it->path()).find("\"de\"") != std::string::npos)
      return true;
  return false;
}

// With no stored choice and the locale query refused the page is English;
// the user's choice goes to the store file and survives a restart.
TEST_F(WorkspaceTest, EnglishWithoutAStoredChoiceGermanAfterChoosingItAndRestarting) {
  run([&](const framework::AppHandle& app, framework::Window& main) {
    // Assigning select.value fires no event, so the change event is dispatched by hand. The locale
    // query's outcome becomes text either way: an answer begins with "answered ", while a refusal
    // gives the error's own message.
    auto got = page(app, main, R"(
      await waitFor('the status', () => $('server-status')?.textContent === 'connected');
      const before = {lang: document.documentElement.lang, button: $('open-files').textContent,
                      hasOs: typeof window.__QUORVEL_BRIDGE__?.os?.locale === 'function'};
      let locale = null;
      if (before.hasOs) locale = await window.__QUORVEL_BRIDGE__.os.locale().then((v) => 'answered ' + v, (e) => String(e));
      const select = $('language-switch');
      select.value = 'de';
      select.dispatchEvent(new Event('change', {bubbles: true}));
      await waitFor('German', () => document.documentElement.lang === 'de' && $('open-files').textContent === 'Dateien');
      // The choice is kept before the page goes.
      await waitFor('the kept choice', () => localStorage.getItem('quorvel.language') === 'de');
      return {before, locale};
    )");
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ((*got)["before"]["lang"], "en");
    EXPECT_EQ((*got)["before"]["button"], "Files");
    // The system locale query is refused by the permission table.
    EXPECT_EQ((*got)["before"]["hasOs"], true);
    EXPECT_NE(std::string((*got)["locale"]).find("not allowed"), std::string::npos) << (*got)["locale"];
    // The store's save runs after local storage has the choice: let it reach
    // the disk before this run of the application ends.
    EXPECT_TRUE(test::eventually([&] { return stored_language_file_holds_de(home_.path()); }, std::chrono::seconds(30)));
  });
  run([&](const framework::AppHandle& app, framework::Window& main) {
    // This run chooses nothing itself, so German here has to come from what the first run kept.
    // The status word "verbunden" stands where the first run waited for "connected", so it shows
    // both the connection and the translation.
    auto got = page(app, main, R"(
      await waitFor('German', () => document.documentElement.lang === 'de');
      await waitFor('the status', () => $('server-status')?.textContent === 'verbunden');
      return {button: $('open-files').textContent, switch: $('language-switch').value,
              store: typeof window.__QUORVEL_BRIDGE__?.store?.load === 'function'};
    )");
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ((*got)["button"], "Dateien");
    EXPECT_EQ((*got)["switch"], "de");
    // The store keeps it in the web interface's own store file.
    EXPECT_EQ((*got)["store"], true);
    // Starting again with the stored choice must leave it in the file.
    EXPECT_TRUE(stored_language_file_holds_de(home_.path()));
  });
}

}  // namespace
}  // namespace qv
