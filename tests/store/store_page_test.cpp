// The key-value store from the page of the window "main", through the page
// interface on the global bridge object, in a real web view: one file is one
// store for every page handle and the shell's settings, saves from the page
// and from native code at once end with the newest state on disk, and a
// damaged file is read as empty and kept aside.

#include <fstream>
#include <sstream>
#include <thread>

#include "logging/log.hpp"
#include "plugins/store/store.hpp"
#include "shell/server.hpp"
#include "shell/windows.hpp"
#include "windows/windows_fixture.hpp"

namespace qv {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::kWait;

// Records the store's WARN lines.
class Warnings : public log::Subscriber {
 public:
  bool enabled(log::Level level, std::string_view target) const override {
    return level == log::Level::Warn && target == plugins::store::kLogTarget;
  }
  void on_event(const log::Event& event) override {
    std::string line(event.message);
    for (const auto& field : event.fields) line += " " + field.name + "=" + field.value;
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

class StorePageTest : public test::WindowsTest {
 protected:
  void SetUp() override {
    WindowsTest::SetUp();
    log::set_global_subscriber(warnings_);
  }
  void add_plugins(framework::Builder& builder) override {
    builder.plugin(plugins::store::init());
    WindowsTest::add_plugins(builder);
  }
  fs::path folder() const { return data_home() / "com.quorvel.go"; }
  void write(const std::string& name, const std::string& text) const {
    fs::create_directories(folder());
    std::ofstream(folder() / name, std::ios::binary) << text;
  }
  std::string read(const std::string& name) const {
    std::ifstream in(folder() / name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::shared_ptr<framework::Window> open_main(const framework::AppHandle& app) {
    auto main = shell::create_main_window(app);
    EXPECT_TRUE(main) << main.error();
    EXPECT_TRUE(next_load("main"));
    return main ? *main : nullptr;
  }
  json page(const framework::AppHandle& app, const framework::Window& window, const std::string& body) {
    auto result = js(app, window, body);
    EXPECT_TRUE(result) << result.error() << "\n" << body;
    return result ? *result : json::object();
  }

  std::shared_ptr<Warnings> warnings_ = std::make_shared<Warnings>();
};

TEST_F(StorePageTest, PageHandlesAndTheShellSettingsShareOneFile) {
  write("quorvel-command.settings.dat", R"({"language":"de","wslEnabled":false})");
  run([&](const framework::AppHandle& app) {
    auto main = open_main(app);
    ASSERT_TRUE(main);
    // Two handles on the same file (named two ways) are one store; each
    // hears changes from anywhere.
    auto opened = page(app, *main, R"(
      const { store } = window.__QUORVEL_BRIDGE__;
      const a = await store.load('quorvel-command.settings.dat', { autoSave: false });
      const b = await store.load('./quorvel-command.settings.dat');
      window.heard = [];
      await a.onKeyChange('wslEnabled', (value) => window.heard.push(['a', value]));
      await b.onChange((key, value) => window.heard.push(['b', key, value]));
      window.a = a;
      window.b = b;
      return { distinct: a.rid !== b.rid, path: b.path, language: await b.get('language'),
               missing: (await a.get('nothing')) === undefined, length: await a.length() };
    )");
    EXPECT_EQ(opened, json::parse(R"({"distinct":true,"path":"quorvel-command.settings.dat","language":"de",
                                      "missing":true,"length":2})"));

    // The shell's own setting reaches both listeners.
    ASSERT_TRUE(shell::set_wsl_config(app, true));
    auto heard = page(app, *main, R"(
      for (let i = 0; i < 500 && window.heard.length < 2; ++i) await new Promise((r) => setTimeout(r, 10));
      return window.heard;
    )");
    EXPECT_EQ(heard, json::parse(R"([["a",true],["b","wslEnabled",true]])"));

    // The page's values reach the shell and the file.
    auto set = page(app, *main, R"(
      await window.b.set('defaultServerUrl', 'http://127.0.0.1:9');
      await window.a.delete('language');
      await window.a.save();
      return { has: await window.b.has('language'), keys: await window.b.keys(),
               entries: await window.a.entries(), values: await window.a.values() };
    )");
    EXPECT_EQ(set, json::parse(R"({"has":false,"keys":["defaultServerUrl","wslEnabled"],
      "entries":[["defaultServerUrl","http://127.0.0.1:9"],["wslEnabled",true]],
      "values":["http://127.0.0.1:9",true]})"));
    EXPECT_EQ(*shell::get_default_server_url(app), std::optional<std::string>("http://127.0.0.1:9"));
    EXPECT_EQ(json::parse(read("quorvel-command.settings.dat")),
              json::parse(R"({"defaultServerUrl":"http://127.0.0.1:9","wslEnabled":true})"));

    // A closed handle is gone; the store stays for the other one, and the
    // next page finds it open. (The page's close() is the framework's
    // "plugin:resources|close", which ends an id in this same table.)
    const auto rid = page(app, *main, "return window.a.rid;");
    ASSERT_TRUE(rid.is_number_unsigned()) << rid;
    EXPECT_TRUE(app.resources().close(rid.get<framework::ResourceId>()));
    auto closed = page(app, *main, R"(
      let error = null;
      try { await window.a.get('wslEnabled'); } catch (e) { error = e; }
      return { error, other: await window.b.get('wslEnabled') };
    )");
    EXPECT_EQ(closed["other"], true);
    EXPECT_TRUE(closed["error"].get<std::string>().ends_with("is not an open store")) << closed;
    ASSERT_TRUE(js(app, *main, "location.reload(); return null;"));
    ASSERT_TRUE(next_load("main"));
    auto next_page = page(app, *main, R"(
      const { store } = window.__QUORVEL_BRIDGE__;
      const found = await store.getStore('quorvel-command.settings.dat');
      return { url: await found.get('defaultServerUrl'), absent: await store.getStore('other.dat') };
    )");
    EXPECT_EQ(next_page, json::parse(R"({"url":"http://127.0.0.1:9","absent":null})"));
  });
}

TEST_F(StorePageTest, FileNamesFromThePageStayInTheDataFolder) {
  run([&](const framework::AppHandle& app) {
    auto main = open_main(app);
    ASSERT_TRUE(main);
    auto refused = page(app, *main, R"(
      const out = {};
      for (const path of ['../escape.dat', '/tmp/escape.dat', 'a/../../escape.dat', '', 'sub/'])
        try { await window.__QUORVEL_BRIDGE__.store.load(path); out[path] = 'opened'; } catch (e) { out[path] = e; }
      return out;
    )");
    ASSERT_EQ(refused.size(), 5u);
    for (const auto& [path, outcome] : refused.items()) EXPECT_NE(outcome, "opened") << path;
    EXPECT_FALSE(fs::exists(data_home() / "escape.dat"));
    EXPECT_FALSE(fs::exists("/tmp/escape.dat"));
  });
}

// The page sets and saves in bursts while native code does the same on the
// same store; once both are done the file holds what the store holds.
TEST_F(StorePageTest, ConcurrentSetsAndSavesEndWithTheNewestStateOnDisk) {
  run([&](const framework::AppHandle& app) {
    auto main = open_main(app);
    ASSERT_TRUE(main);
    ASSERT_TRUE(page(app, *main, R"(
      window.s = await window.__QUORVEL_BRIDGE__.store.load('busy.dat', { autoSave: 1 });
      return true;
    )") == true);
    auto store = plugins::store::find_store(app, "busy.dat");
    ASSERT_TRUE(store);
    std::thread native([&] {
      for (int i = 0; i < 60; ++i) {
        ASSERT_TRUE(store->set("native", i));
        ASSERT_TRUE(store->save());
      }
    });
    auto done = page(app, *main, R"(
      const pad = 'x'.repeat(100000);
      const work = [];
      for (let i = 0; i < 60; ++i) work.push(window.s.set('page', { i, pad }).then(() => window.s.save()));
      await Promise.all(work);
      await window.s.set('page', { i: 'last' });
      await Promise.all([window.s.save(), window.s.save(), window.s.save()]);
      return true;
    )");
    native.join();
    EXPECT_EQ(done, true);
    ASSERT_TRUE(store->save());
    EXPECT_EQ(json::parse(read("busy.dat")), json::parse(R"({"native":59,"page":{"i":"last"}})"));
  });
}

TEST_F(StorePageTest, ADamagedFileIsReadAsEmptyAndKeptAsideBeforeTheFirstSave) {
  const std::string damaged = R"({"theme": "dark", "recent": [1, 2)";
  write("quorvel.global.dat", damaged);
  run([&](const framework::AppHandle& app) {
    auto main = open_main(app);
    ASSERT_TRUE(main);
    auto read_back = page(app, *main, R"(
      window.s = await window.__QUORVEL_BRIDGE__.store.load('quorvel.global.dat', { autoSave: false });
      return await window.s.length();
    )");
    EXPECT_EQ(read_back, 0);
    EXPECT_EQ(read("quorvel.global.dat"), damaged);  // nothing is lost by reading
    ASSERT_TRUE(page(app, *main, "await window.s.set('theme', 'light'); await window.s.save(); return true;") == true);
  });
  std::vector<fs::path> aside;
  for (const auto& entry : fs::directory_iterator(folder()))
    if (entry.path().filename().string().starts_with("quorvel.global.dat.corrupt-")) aside.push_back(entry.path());
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(read(aside[0].filename().string()), damaged);
  EXPECT_EQ(read("quorvel.global.dat"), R"({"theme":"light"})");
  const auto lines = warnings_->lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].starts_with("Store file cannot be read; using an empty store")) << lines[0];
  EXPECT_NE(lines[0].find("reason=not valid JSON"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("kept_as=" + aside[0].string()), std::string::npos) << lines[1];
}

}  // namespace
}  // namespace qv
