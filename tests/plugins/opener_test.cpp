// Opening URLs and revealing files from the page, with stand-in programs in
// place of the desktop's opener and a stand-in file manager on a private
// session bus: what is outside the opener's scope starts nothing, what is in
// it reaches the program unchanged, as one argument.

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>

#include "platform/opener.hpp"
#include "plugins_fixture.hpp"
#include "support/session_bus.hpp"

namespace qv {
namespace {

using test::err;
using test::kWait;
using test::ok;

class OpenerTest : public test::PluginsTest {
 protected:
  void SetUp() override {
    PluginsTest::SetUp();
    // Stand-ins that write one line per start: their name, then each
    // argument after a tab. The line goes out in one write, so that
    // stand-ins running at the same time do not mix their lines.
    std::filesystem::create_directories(bin());
    for (const auto& name : {"xdg-open", "recorder"}) {
      const auto path = bin() / name;
      std::ofstream(path) << "#!/bin/sh\nline=\"$(basename \"$0\")\"\nfor a in \"$@\"; do line=\"$line$(printf '\\t')$a\"; done\n"
                          << "printf '%s\\n' \"$line\" >> '" << record().string() << "'\n";
      std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    }
    ::setenv("PATH", (bin().string() + ":" + ::getenv("PATH")).c_str(), 1);
  }

  std::filesystem::path bin() const { return data_home() / "bin"; }
  std::filesystem::path record() const { return data_home() / "started.txt"; }

  // The lines recorded so far, once there are `count` of them, sorted: the
  // stand-ins run on their own and may finish in any order.
  std::vector<std::string> started(std::size_t count) {
    std::vector<std::string> lines;
    test::eventually(
        [&] {
          lines.clear();
          std::istringstream in(test::read_file(record()));
          for (std::string line; std::getline(in, line);) lines.push_back(line);
          return lines.size() >= count;
        },
        kWait);
    std::ranges::sort(lines);
    return lines;
  }
};

TEST_F(OpenerTest, OnlyUrlsInTheOpenersScopeAreOpened) {
  const std::vector<std::string> refused = {"file:///etc/passwd", "javascript:alert(1)", "/etc/passwd",
                                            "ftp://example.com/", "", "data:text/html,x", "mailto"};
  run([&](const framework::AppHandle& app) {
    auto [main, loading] = open_windows(app);
    ASSERT_TRUE(main && loading);
    const std::string recorder = nlohmann::json((bin() / "recorder").string()).dump();
    for (const auto& url : refused) {
      const std::string quoted = nlohmann::json(url).dump();
      const auto refusal = err("Not allowed to open url " + url);
      EXPECT_EQ(call(app, *main, "window.__QUORVEL_BRIDGE__.opener.openUrl(" + quoted + ")"), refusal);
      EXPECT_EQ(call(app, *main, "window.__QUORVEL_BRIDGE__.opener.openUrl(" + quoted + ", " + recorder + ")"), refusal);
      EXPECT_EQ(call(app, *main, "window.__QUORVEL_BRIDGE__.shell.open(" + quoted + ")"), refusal);
    }
    EXPECT_EQ(call(app, *main, "window.__QUORVEL_INTERNALS__.invoke('plugin:opener|open_url', { url: 1 })"),
              err("invalid args `url` for command `plugin:opener|open_url`"));

    // In scope: the default handler, or the named program, gets the URL as
    // it was written.
    const std::string odd = "https://example.com/a b?c=1&d='2';$(touch x)";
    EXPECT_EQ(call(app, *main, "window.__QUORVEL_BRIDGE__.opener.openUrl(" + nlohmann::json(odd).dump() + ", " +
                                   recorder + ")"),
              ok(nullptr));
    EXPECT_EQ(call(app, *main, "window.__QUORVEL_BRIDGE__.opener.openUrl('mailto:someone@example.com')"), ok(nullptr));
    EXPECT_EQ(call(app, *main, "window.__QUORVEL_BRIDGE__.shell.open('tel:+4930123')"), ok(nullptr));
    EXPECT_EQ(call(app, *main, "window.__QUORVEL_BRIDGE__.shell.open('http://127.0.0.1:9/')"), ok(nullptr));
    EXPECT_EQ(started(4), (std::vector<std::string>{"recorder\t" + odd, "xdg-open\thttp://127.0.0.1:9/",
                                                    "xdg-open\tmailto:someone@example.com", "xdg-open\ttel:+4930123"}))
        << "nothing refused was started";
    EXPECT_FALSE(std::filesystem::exists(data_home() / "x"));
  });
}

TEST_F(OpenerTest, LinksThatWouldOpenANewWindowGoToTheSystemsHandler) {
  run([&](const framework::AppHandle& app) {
    auto [main, loading] = open_windows(app);
    ASSERT_TRUE(main && loading);
    auto clicked = js(app, *main, R"(
      const link = (href, target) => {
        const a = document.createElement('a');
        a.href = href;
        if (target) a.target = target;
        a.textContent = href;
        document.body.append(a);
        return a;
      };
      const click = (a, init = {}) => a.dispatchEvent(
        new MouseEvent('click', { bubbles: true, cancelable: true, button: 0, ...init }));
      const out = {};
      out.blank = click(link('https://example.com/blank', '_blank'));
      out.ctrl = click(link('mailto:ctrl@example.com'), { ctrlKey: true });
      out.shift = click(link('tel:+49301'), { shiftKey: true });
      // Not handed over: another scheme, a button other than the primary, a
      // click that the page handles itself.
      out.file = click(link('file:///etc/hosts', '_blank'));
      out.middle = click(link('https://example.com/middle', '_blank'), { button: 1 });
      const kept = link('https://example.com/kept', '_blank');
      kept.addEventListener('click', (e) => e.preventDefault());
      out.kept = click(kept);
      out.page = location.pathname;
      return out;
    )");
    ASSERT_TRUE(clicked) << clicked.error();
    // dispatchEvent answers false when the default action was cancelled.
    EXPECT_EQ((*clicked)["blank"], false);
    EXPECT_EQ((*clicked)["ctrl"], false);
    EXPECT_EQ((*clicked)["shift"], false);
    EXPECT_EQ((*clicked)["page"], "/");
    EXPECT_EQ(started(3), (std::vector<std::string>{"xdg-open\thttps://example.com/blank",
                                                    "xdg-open\tmailto:ctrl@example.com", "xdg-open\ttel:+49301"}));
  });
}

TEST_F(OpenerTest, RevealAsksTheFileManagerOverDBusElseOpensTheFolder) {
  test::SessionBus bus;
  ASSERT_FALSE(bus.address().empty());
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
  const auto folder = data_home() / "some folder";
  std::filesystem::create_directories(folder);
  const auto first = folder / "a file.txt";
  const auto second = folder / "b.txt";
  std::ofstream(first) << "a";
  std::ofstream(second) << "b";
  const auto shown = data_home() / "file-manager.txt";
  auto file_manager = std::make_unique<test::TestProcess>(
      STAND_IN_FILE_MANAGER, std::vector<std::string>{shown.string()},
      std::vector<std::pair<std::string, std::optional<std::string>>>{{"DBUS_SESSION_BUS_ADDRESS", bus.address()}},
      data_home());
  ASSERT_TRUE(test::eventually([&] { return test::read_file(shown) == "ready\n"; }, kWait));
  const auto uri = [](const std::filesystem::path& p) {
    gchar* text = g_filename_to_uri(p.c_str(), nullptr, nullptr);
    std::string out = text;
    g_free(text);
    return out;
  };

  run([&](const framework::AppHandle& app) {
    auto [main, loading] = open_windows(app);
    ASSERT_TRUE(main && loading);
    const std::string reveal = "window.__QUORVEL_BRIDGE__.opener.revealItemInDir(";
    EXPECT_EQ(call(app, *main, reveal + nlohmann::json(first.string()).dump() + ")"), ok(nullptr));
    EXPECT_EQ(call(app, *main, reveal + nlohmann::json({first.string(), second.string()}).dump() + ")"), ok(nullptr));
    const auto missing = (folder / "gone.txt").string();
    EXPECT_EQ(call(app, *main, reveal + nlohmann::json(missing).dump() + ")"),
              err(missing + ": No such file or directory"));
    EXPECT_EQ(test::read_file(shown),
              "ready\nShowItems " + uri(first) + "\nShowItems " + uri(first) + " " + uri(second) + "\n");
    EXPECT_FALSE(std::filesystem::exists(record())) << "the file manager answered; nothing else was started";

    // Without a file manager on the bus the folder is opened.
    file_manager.reset();
    EXPECT_EQ(call(app, *main, reveal + nlohmann::json(second.string()).dump() + ")"), ok(nullptr));
    EXPECT_EQ(started(1), std::vector<std::string>{"xdg-open\t" + folder.string()});
  });
}

[[noreturn]] void reveal_fails_for(const char* why) {
  std::fprintf(stderr, "%s\n", why);
  std::fflush(stderr);
  std::_Exit(1);
}

// Runs in a child process with few descriptors: a reveal made while only one
// descriptor is free fails with a clear error instead of ending the process
// inside GLib, and once descriptors are back the file manager is asked.
[[noreturn]] void reveal_with_few_descriptors(const std::string& item) {
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  int highest = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    highest = std::max(highest, std::stoi(entry.path().filename().string()));
  limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, static_cast<rlim_t>(highest) + 64);
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) reveal_fails_for("cannot lower the descriptor limit");

  std::vector<int> held;
  for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) held.push_back(fd);
  if (held.empty()) reveal_fails_for("no descriptor could be taken");
  ::close(held.back());
  held.pop_back();
  auto starved = platform::reveal_items_in_folder({item});
  for (int fd : held) ::close(fd);
  if (starved) reveal_fails_for("revealed with one free descriptor");
  std::fprintf(stderr, "starved: %s\n", starved.error().c_str());

  auto again = platform::reveal_items_in_folder({item});
  std::fprintf(stderr, "after the descriptors came back: %s\n", again ? "revealed" : again.error().c_str());
  std::fflush(stderr);
  std::_Exit(0);
}

TEST(OpenerDeathTest, DescriptorExhaustionFailsTheRevealWithoutEndingTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child process runs this body again up to the statement; it finds
  // the parent's folder in this variable and uses the parent's bus and file
  // manager, whose address it inherits.
  constexpr const char* kChildFolder = "QUORVEL_OPENER_TEST_FOLDER";
  std::optional<test::TempDir> dir;
  std::optional<test::SessionBus> bus;
  std::unique_ptr<test::TestProcess> file_manager;
  std::optional<std::string> saved_path;
  if (!std::getenv(kChildFolder)) {
    dir.emplace();
    bus.emplace();
    ASSERT_FALSE(bus->address().empty());
    file_manager = std::make_unique<test::TestProcess>(
        STAND_IN_FILE_MANAGER, std::vector<std::string>{(dir->path() / "file-manager.txt").string()},
        std::vector<std::pair<std::string, std::optional<std::string>>>{{"DBUS_SESSION_BUS_ADDRESS", bus->address()}},
        dir->path());
    ASSERT_TRUE(test::eventually([&] { return test::read_file(dir->path() / "file-manager.txt") == "ready\n"; }, kWait));
    std::ofstream(dir->path() / "item.txt") << "x";
    // Should the reveal fall back to opening the folder, a stand-in takes
    // the place of the desktop's opener.
    std::filesystem::create_directories(dir->path() / "bin");
    std::ofstream(dir->path() / "bin" / "xdg-open") << "#!/bin/sh\nexit 0\n";
    std::filesystem::permissions(dir->path() / "bin" / "xdg-open", std::filesystem::perms::owner_all);
    saved_path = ::getenv("PATH");
    ::setenv("PATH", ((dir->path() / "bin").string() + ":" + *saved_path).c_str(), 1);
    ::setenv(kChildFolder, dir->path().c_str(), 1);
  }
  const auto item = std::filesystem::path(std::getenv(kChildFolder)) / "item.txt";
  EXPECT_EXIT(reveal_with_few_descriptors(item.string()), ::testing::ExitedWithCode(0),
              "starved: failed to reach the session bus for the file manager: Too many open files\n"
              "after the descriptors came back: revealed");
  ::unsetenv(kChildFolder);
  ::setenv("PATH", saved_path->c_str(), 1);
  gchar* uri = g_filename_to_uri(item.c_str(), nullptr, nullptr);
  EXPECT_EQ(test::read_file(dir->path() / "file-manager.txt"), std::string("ready\nShowItems ") + uri + "\n");
  g_free(uri);
}

}  // namespace
}  // namespace qv
