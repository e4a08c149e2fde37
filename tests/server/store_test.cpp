// The key-value store facility behind the shell's settings and the pages'
// stores: concurrent saves, damaged and planted files, file names from
// pages, change announcements and automatic saving. Real files in a
// temporary home.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <atomic>
#include <sstream>
#include <thread>

#include "platform/regular_file.hpp"
#include "plugins/store/store.hpp"
#include "shell/server.hpp"
#include "test_support.hpp"

namespace qv::plugins::store {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

class StoreFiles : public ::testing::Test {
 protected:
  void SetUp() override { test::CaptureLog::get().clear(); }

  fs::path folder() const { return home.data() / "com.quorvel.go"; }
  fs::path file(const std::string& name = "s.dat") const { return folder() / name; }
  void write(const std::string& text, const std::string& name = "s.dat") const {
    fs::create_directories(folder());
    std::ofstream(file(name), std::ios::binary) << text;
  }
  std::string read(const std::string& name = "s.dat") const {
    std::ifstream in(file(name), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // Files in the data folder whose names start with `prefix`.
  std::vector<fs::path> files_starting(const std::string& prefix) const {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(folder()))
      if (entry.path().filename().string().starts_with(prefix)) found.push_back(entry.path());
    return found;
  }
  static std::vector<test::LoggedEvent> warnings() {
    std::vector<test::LoggedEvent> found;
    for (auto& event : test::CaptureLog::get().events())
      if (event.level == log::Level::Warn && event.target == kLogTarget) found.push_back(event);
    return found;
  }

  test::TempHome home;
  StoreOptions manual{.auto_save = std::nullopt};
};

// Threads set and save at once, round after round; whatever the
// interleaving, each round ends with the file holding the state the store
// holds. (Writing outside the lock let an older snapshot be renamed over a
// newer one.)
TEST_F(StoreFiles, ConcurrentSavesLeaveTheNewestStateOnDisk) {
  auto app = test::make_app();
  auto store = open_store(app, "s.dat", manual);
  ASSERT_TRUE(store) << store.error();
  constexpr int kThreads = 4;
  constexpr int kRounds = 30;
  // A large value makes each write long enough for saves to overlap.
  const std::string pad(256 * 1024, 'x');
  for (int round = 0; round < kRounds; ++round) {
    std::atomic<int> ready = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        ++ready;
        while (ready.load() < kThreads) std::this_thread::yield();
        ASSERT_TRUE((*store)->set("last", json{{"thread", t}, {"round", round}, {"pad", pad}}));
        ASSERT_TRUE((*store)->save());
      });
    }
    for (auto& thread : threads) thread.join();
    const json on_disk = json::parse(read())["last"];
    const json in_memory = *(*store)->get("last");
    ASSERT_EQ(on_disk["thread"], in_memory["thread"]) << "round " << round;
    ASSERT_EQ(on_disk["round"], round);
  }
  EXPECT_TRUE(files_starting(".s.dat.tmp").empty());
}

// The shell's settings are a store like any other: a page's handle on the
// same file sees the shell's values and the shell sees the page's.
TEST_F(StoreFiles, TheSettingsAreTheStoreOfTheirFile) {
  auto app = test::make_app();
  auto page_side = open_store(app, "./quorvel-command.settings.dat", manual);
  ASSERT_TRUE(page_side) << page_side.error();
  ASSERT_TRUE(shell::set_wsl_config(app, true));
  EXPECT_EQ((*page_side)->get("wslEnabled"), json(true));
  ASSERT_TRUE((*page_side)->set("defaultServerUrl", "http://127.0.0.1:1"));
  EXPECT_EQ(*shell::get_default_server_url(app), std::optional<std::string>("http://127.0.0.1:1"));
  EXPECT_EQ(find_store(app, "quorvel-command.settings.dat"), *page_side);
}

struct DamagedCase {
  const char* name;
  std::string content;
  const char* reason;
};

// A file with content that is no store reads as an empty store with a WARN
// line, and is renamed aside before the first save replaces it; a later
// save finds nothing more to keep.
TEST_F(StoreFiles, AnUnreadableFileIsReadAsEmptyAndKeptAsideBeforeTheFirstSave) {
  const DamagedCase cases[] = {
      {"not JSON", "{\"wslEnabled\": tru", "not valid JSON"},
      {"an array", "[true]", "not a JSON object"},
      {"too deep", std::string(2000, '[') + std::string(2000, ']'), "not a JSON object"},
      {"deep object", "{\"a\":" + std::string(1000, '[') + std::string(1000, ']') + "}", "nested too deeply"},
      {"too large", "{\"a\":\"" + std::string(platform::kDefaultReadLimit, 'x') + "\"}",
       "larger than 16777216 bytes"},
      {"bad UTF-8", "{\"a\":\"\xff\"}", "not valid JSON"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::CaptureLog::get().clear();
    fs::remove_all(folder());
    write(c.content, "quorvel-command.settings.dat");
    auto app = test::make_app();
    EXPECT_FALSE(shell::get_wsl_config(app)->enabled);
    auto read_warnings = warnings();
    ASSERT_EQ(read_warnings.size(), 1u);
    EXPECT_EQ(read_warnings[0].field("reason"), c.reason);
    // Reading alone leaves the file where it is.
    EXPECT_EQ(read("quorvel-command.settings.dat"), c.content);

    ASSERT_TRUE(shell::set_wsl_config(app, true));
    const auto aside = files_starting("quorvel-command.settings.dat.corrupt-");
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(test::CaptureLog::get().with_message("Kept the unreadable store file aside").size(), 1u);
    std::ifstream kept(aside[0], std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), c.content);
    EXPECT_EQ(json::parse(read("quorvel-command.settings.dat")), json::parse(R"({"wslEnabled":true})"));

    ASSERT_TRUE(shell::set_wsl_config(app, false));
    EXPECT_EQ(files_starting("quorvel-command.settings.dat.corrupt-").size(), 1u);
  }
}

// What is not a regular file is never waited on or read without bound; it
// reads as empty with a WARN line and holds nothing to keep.
TEST_F(StoreFiles, PlantedFilesReadAsEmptyWithoutBlocking) {
  struct Planted {
    const char* name;
    std::function<void(const fs::path&)> plant;
  };
  const Planted cases[] = {
      {"FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
      {"folder", [](const fs::path& p) { fs::create_directories(p / "inside"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::CaptureLog::get().clear();
    fs::remove_all(folder());
    fs::create_directories(folder());
    c.plant(file());
    auto app = test::make_app();
    auto store = open_store(app, "s.dat", manual);
    ASSERT_TRUE(store) << store.error();
    EXPECT_EQ((*store)->length(), 0u);
    auto found = warnings();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].field("reason"), "not a regular file");
    ASSERT_TRUE((*store)->set("k", 1));
    const auto saved = (*store)->save();
    if (std::string(c.name) == "folder") {
      EXPECT_FALSE(saved);  // a folder is not replaced
    } else {
      ASSERT_TRUE(saved) << saved.error();
      EXPECT_EQ(read(), R"({"k":1})");
    }
    EXPECT_TRUE(files_starting("s.dat.corrupt-").empty());
  }
}

TEST_F(StoreFiles, FileNamesStayInsideTheDataFolder) {
  for (const char* refused : {"", "/etc/passwd", "../s.dat", "a/../../s.dat", "..", ".", "a/", "a/.."}) {
    SCOPED_TRACE(refused);
    EXPECT_FALSE(store_name(refused));
  }
  const std::pair<const char*, const char*> accepted[] = {
      {"s.dat", "s.dat"}, {"./s.dat", "s.dat"}, {"a/./b.dat", "a/b.dat"}, {"a//b.dat", "a/b.dat"}};
  for (const auto& [name, normal] : accepted) {
    SCOPED_TRACE(name);
    auto result = store_name(name);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->generic_string(), normal);
  }
  auto app = test::make_app();
  EXPECT_FALSE(open_store(app, "../outside.dat"));
  auto nested = open_store(app, "a/b.dat", manual);
  ASSERT_TRUE(nested) << nested.error();
  ASSERT_TRUE((*nested)->set("k", 1));
  ASSERT_TRUE((*nested)->save());
  EXPECT_EQ(read("a/b.dat"), R"({"k":1})");
}

// Defaults sit under the file's content, reset returns to them, and the
// options that ignore the file or the defaults do so; every change is
// announced with the store's name.
TEST_F(StoreFiles, DefaultsResetReloadAndAnnouncements) {
  write(R"({"a":1,"b":2})");
  auto app = test::make_app();
  std::vector<json> heard;
  std::mutex heard_mutex;
  app.listen(std::string(kChangeEvent), [&](const std::string& payload) {
    std::lock_guard lock(heard_mutex);
    heard.push_back(json::parse(payload));
  });
  StoreOptions options = manual;
  options.defaults = {{"b", 0}, {"c", 3}};
  auto store = open_store(app, "s.dat", options);
  ASSERT_TRUE(store) << store.error();
  EXPECT_EQ(json((*store)->entries()), json::parse(R"([["a",1],["b",2],["c",3]])"));
  EXPECT_TRUE(heard.empty());  // the first reading announces nothing

  ASSERT_TRUE((*store)->set("a", 10));
  EXPECT_TRUE((*store)->remove("a"));
  EXPECT_FALSE((*store)->remove("a"));
  (*store)->reset();
  EXPECT_EQ(json((*store)->entries()), json::parse(R"([["b",0],["c",3]])"));
  (*store)->load(/*ignore_defaults=*/true);
  EXPECT_EQ(json((*store)->entries()), json::parse(R"([["a",1],["b",2]])"));
  (*store)->clear();
  EXPECT_EQ((*store)->length(), 0u);
  EXPECT_EQ(read(), R"({"a":1,"b":2})");  // nothing saved without automatic saving

  const auto change = [](const char* key, json value, bool exists) {
    return json{{"path", "s.dat"}, {"key", key}, {"value", value}, {"exists", exists}};
  };
  const std::vector<json> expected = {
      change("a", 10, true),   change("a", nullptr, false),                            // set, delete
      change("b", 0, true),                                                            // reset
      change("c", nullptr, false), change("a", 1, true),    change("b", 2, true),     // reload
      change("a", nullptr, false), change("b", nullptr, false),                        // clear
  };
  EXPECT_EQ(heard, expected);

  options.create_new = true;
  auto created = open_store(app, "s.dat", options);
  ASSERT_TRUE(created);
  EXPECT_EQ(*created, *store);
  EXPECT_EQ(json((*store)->entries()), json::parse(R"([["b",0],["c",3]])"));
}

TEST_F(StoreFiles, ValuesNestedTooDeeplyAreRefused) {
  auto app = test::make_app();
  auto store = open_store(app, "s.dat", manual);
  ASSERT_TRUE(store);
  json deep = 1;
  for (int i = 0; i < kMaxDepth + 1; ++i) deep = json::array({std::move(deep)});
  EXPECT_FALSE((*store)->set("k", deep));
  EXPECT_FALSE((*store)->has("k"));
}

// A value that would make the store's text larger than a store file may be
// is refused when it is set: accepting it made every later save fail until
// the key was deleted. The bound is exact, whatever else the store holds.
TEST_F(StoreFiles, ASetThatTheFileCouldNotHoldIsRefusedAndSavesGoOn) {
  auto app = test::make_app();
  auto store = open_store(app, "s.dat", manual);
  ASSERT_TRUE(store);
  ASSERT_TRUE((*store)->set("a", json::array({1, 2})));
  ASSERT_TRUE((*store)->set("\xc3\x9f", "x"));
  ASSERT_TRUE((*store)->set("big", "small"));
  ASSERT_TRUE((*store)->set("big", "small again"));  // replacing counts the old value out
  const std::size_t limit = platform::kDefaultReadLimit;
  const std::size_t others = json_text(json{{"a", json::array({1, 2})}, {"\xc3\x9f", "x"}}).size();
  // The other keys' text, a comma, "big", a colon and the quoted text.
  const std::size_t largest = limit - others - 1 - 5 - 1 - 2;
  const std::string refused = "the value would make the store larger than the 16777216 bytes a store file may hold";

  ASSERT_TRUE((*store)->set("big", std::string(largest, 'v')));
  ASSERT_TRUE((*store)->save());
  EXPECT_EQ(fs::file_size(file()), limit);

  EXPECT_EQ((*store)->set("big", std::string(largest + 1, 'v')), std::unexpected(refused));
  EXPECT_EQ((*store)->set("new", 1), std::unexpected(refused));
  EXPECT_EQ((*store)->set("huge", std::string(limit + 1, 'v')), std::unexpected(refused));
  EXPECT_EQ((*store)->get("big"), json(std::string(largest, 'v')));
  EXPECT_FALSE((*store)->has("new"));
  EXPECT_TRUE((*store)->save());

  // Defaults that no file could hold are refused with the options.
  EXPECT_EQ(options_from_json(json{{"defaults", {{"big", std::string(limit, 'v')}}}}).error(),
            "store option `defaults` is larger than the 16777216 bytes a store file may hold");

  // Room made by deleting a key is room again.
  EXPECT_TRUE((*store)->remove("a"));
  EXPECT_TRUE((*store)->set("big", std::string(largest + 1, 'v')));
  EXPECT_TRUE((*store)->save());
  EXPECT_LE(fs::file_size(file()), limit);
}

// Automatic saving writes once the changes have stopped for the quiet time;
// a flush (as at exit) writes what is still waiting.
TEST_F(StoreFiles, AutomaticSavingWaitsForQuietAndFlushesAtExit) {
  auto app = test::make_app();
  StoreOptions quick{.auto_save = 50ms};
  auto store = open_store(app, "s.dat", quick);
  ASSERT_TRUE(store);
  ASSERT_TRUE((*store)->set("k", 1));
  ASSERT_TRUE((*store)->set("k", 2));
  EXPECT_TRUE(test::eventually([&] { return fs::exists(file()) && read() == R"({"k":2})"; }));

  StoreOptions slow{.auto_save = std::chrono::milliseconds(3'600'000)};
  auto other = open_store(app, "t.dat", slow);
  ASSERT_TRUE(other);
  ASSERT_TRUE((*other)->set("k", 3));
  EXPECT_FALSE(fs::exists(file("t.dat")));
  flush_stores(app);
  EXPECT_EQ(read("t.dat"), R"({"k":3})");
}

}  // namespace
}  // namespace qv::plugins::store
