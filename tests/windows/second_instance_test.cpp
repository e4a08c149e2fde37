// A second start of the program: this test process runs as the first
// instance (with the shell's single-instance callback) and the real
// executable is started again with the same user folders. Its deep links
// reach native and page listeners, and the main window comes forward.

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <optional>
#include <thread>
#include <fstream>

#include "platform/run_program.hpp"
#include "plugins/single_instance/single_instance.hpp"
#include "shell/windows.hpp"
#include "support/app_run.hpp"
#include "support/mailbox.hpp"
#include "windows_fixture.hpp"

namespace qv {
namespace {

using test::kWait;
namespace deep_link = plugins::deep_link;

class SecondInstanceTest : public test::WindowsTest {
 protected:
  void add_plugins(framework::Builder& builder) override {
    builder.plugin(plugins::single_instance::init(shell::on_second_instance));
    WindowsTest::add_plugins(builder);
  }

  // Starts the program again with `args`, as a user would; it hands them over
  // and ends at once.
  void start_again(const std::vector<std::string>& args) {
    test::TestProcess second(QUORVEL_EXE_PATH, args,
                             {{"HOME", getenv("HOME")},
                              {"XDG_DATA_HOME", data_home().string()},
                              {"XDG_CONFIG_HOME", config_home().string()},
                              {"NO_COLOR", "1"}},
                             data_home());
    const auto status = second.wait_for_exit(kWait);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->code, 0) << second.stderr_text();
  }
};

TEST_F(SecondInstanceTest, DeepLinksAreAnnouncedAndMainComesForward) {
  std::filesystem::create_directories(data_home());
  run([&](const framework::AppHandle& app) {
    test::Mailbox<std::string> announced;
    app.listen(std::string(deep_link::kNewUrlEvent), [&](const std::string& payload) { announced.push(payload); });
    auto state = app.try_state<deep_link::DeepLink>();
    ASSERT_TRUE(state);
    EXPECT_EQ(state->get_current(), std::nullopt) << "this process was not started by a deep link";

    // Only the loading window is open: the links are announced, nothing
    // else happens.
    auto loading = shell::create_loading_window(app);
    ASSERT_TRUE(loading) << loading.error();
    ASSERT_TRUE(next_load("loading"));
    start_again({"quorvel-go://first"});
    EXPECT_EQ(announced.pop(), R"(["quorvel-go://first"])");
    EXPECT_EQ(app.get_window("main"), nullptr);

    auto main = shell::create_main_window(app);
    ASSERT_TRUE(main) << main.error();
    ASSERT_TRUE(next_load("main"));
    ASSERT_TRUE(js(app, **main, R"(
      window.__links = [];
      await window.__QUORVEL_BRIDGE__.deepLink.onOpenUrl((urls) => window.__links.push(urls));
      return null;
    )"));
    test::FocusWatch main_focus(**main);
    ASSERT_TRUE((*loading)->set_focus());
    ASSERT_TRUE(test::eventually([&] { return !(*main)->is_focused(); }, kWait));
    main_focus.reset();

    // Only URLs of the configured scheme, written exactly so, are links.
    start_again({"--flag", "quorvel-go://open?x=1", "https://example.com/", "QUORVEL-GO://upper", "quorvel-gox:y",
                 "quorvel-go://with space", "quorvel-go:second"});
    EXPECT_EQ(announced.pop(), R"(["quorvel-go://open?x=1","quorvel-go:second"])");
    EXPECT_TRUE(main_focus.gained());
    auto page = js(app, **main, R"(
      for (let i = 0; i < 500 && window.__links.length === 0; ++i) await new Promise((r) => setTimeout(r, 10));
      return { links: window.__links, current: await window.__QUORVEL_BRIDGE__.deepLink.getCurrent() };
    )");
    ASSERT_TRUE(page) << page.error();
    const nlohmann::json urls = {"quorvel-go://open?x=1", "quorvel-go:second"};
    EXPECT_EQ((*page)["links"], nlohmann::json::array({urls}));
    EXPECT_EQ((*page)["current"], urls);

    // A start without links still brings the main window forward.
    ASSERT_TRUE((*loading)->set_focus());
    ASSERT_TRUE(test::eventually([&] { return !(*main)->is_focused(); }, kWait));
    main_focus.reset();
    start_again({});
    EXPECT_TRUE(main_focus.gained());
    // The callback announces before it focuses, so nothing can come later.
    EXPECT_EQ(announced.pop(std::chrono::milliseconds(0)), std::nullopt);
  });
}

TEST(DeepLink, UrlsAreTheArgumentsOfAConfiguredScheme) {
  const deep_link::DeepLink links({"quorvel-go", "other"});
  EXPECT_EQ(links.urls_in({"quorvel-go://a", "other:b", "other", ":quorvel-go", "x-quorvel-go://c", "quorvel-go:\x01",
                           std::string("quorvel-go://\xff")}),
            (std::vector<std::string>{"quorvel-go://a", "other:b"}));
  EXPECT_TRUE(deep_link::DeepLink({}).urls_in({"quorvel-go://a"}).empty());
}

sockaddr_un unix_address(std::string_view path, bool abstract) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path + (abstract ? 1 : 0), path.data(), path.size());
  return addr;
}

// Sets XDG_RUNTIME_DIR for this process while it lives.
class RuntimeFolder {
 public:
  explicit RuntimeFolder(const std::filesystem::path& folder) {
    if (const char* v = std::getenv("XDG_RUNTIME_DIR")) saved_ = v;
    ::setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
  }
  ~RuntimeFolder() {
    if (saved_) {
      ::setenv("XDG_RUNTIME_DIR", saved_->c_str(), 1);
    } else {
      ::unsetenv("XDG_RUNTIME_DIR");
    }
  }

 private:
  std::optional<std::string> saved_;
};

// The channel of a running instance of the same user, held by this test: its
// lock taken and its socket listening. The instance either ends (it takes no
// message and lets go of the channel after the start has tried it twice) or
// hangs (it takes connections and never answers).
class HeldChannel {
 public:
  enum Behaviour { Ending, Hanging };

  HeldChannel(const std::filesystem::path& socket, Behaviour behaviour) {
    std::filesystem::create_directories(socket.parent_path());
    std::filesystem::permissions(socket.parent_path(), std::filesystem::perms::owner_all);
    auto lock_path = socket;
    lock_path.replace_extension(".lock");
    lock_ = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un addr = unix_address(socket.string(), false);
    ready_ = lock_ >= 0 && ::flock(lock_, LOCK_EX) == 0 && listener_ >= 0 &&
             ::bind(listener_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 &&
             ::listen(listener_, 8) == 0;
    if (!ready_) return;
    server_ = std::thread([this, behaviour] {
      for (int seen = 0;;) {
        const int conn = ::accept(listener_, nullptr, nullptr);
        if (conn < 0) return;  // shut down
        if (behaviour == Hanging) {
          held_.push_back(conn);
          continue;
        }
        ::close(conn);
        if (++seen == 2) {
          // The instance is gone: its socket closes and its lock ends.
          ::close(std::exchange(lock_, -1));
          return;
        }
      }
    });
  }
  ~HeldChannel() {
    ::shutdown(listener_, SHUT_RDWR);
    if (server_.joinable()) server_.join();
    for (int fd : held_) ::close(fd);
    ::close(listener_);
    if (lock_ >= 0) ::close(lock_);
  }
  bool ready() const { return ready_; }

 private:
  int lock_ = -1;
  int listener_ = -1;
  bool ready_ = false;
  std::vector<int> held_;
  std::thread server_;
};

struct HeldCase {
  const char* name;
  HeldChannel::Behaviour behaviour;
};

void PrintTo(const HeldCase& c, std::ostream* out) { *out << c.name; }

class StartBesideARunningInstance : public ::testing::TestWithParam<HeldCase> {};

// A start that finds the channel held by a live instance of the same user
// never runs beside it: when that instance ends, the start runs as the one
// instance with its own arguments; when it hangs, the start ends and says
// why in the log. A message that the instance did not answer for counts as
// not delivered either way.
TEST_P(StartBesideARunningInstance, NeverRunsAlongsideIt) {
  const auto& c = GetParam();
  test::TempDir runtime;
  std::filesystem::permissions(runtime.path(), std::filesystem::perms::owner_all);
  test::AppRun run(QUORVEL_EXE_PATH, {{"NO_COLOR", "1"}, {"XDG_RUNTIME_DIR", runtime.path().string()}},
                   {"quorvel-go://kept"});
  std::filesystem::create_directories(run.data_home() / "quorvel-go");
  std::ofstream(run.data_home() / "quorvel-go" / "quorvel.db") << "db";
  const auto name = plugins::single_instance::channel_name("com.quorvel.go", run.data_home());
  const auto socket = [&] {
    RuntimeFolder folder(runtime.path());
    return platform::instance_channel_address(name);
  }();
  HeldChannel held(socket, c.behaviour);
  ASSERT_TRUE(held.ready());

  run.start();
  if (c.behaviour == HeldChannel::Ending) {
    EXPECT_TRUE(run.wait_for_log("Initializing Quorvel Go")) << run.log_text() << run.process().stderr_text();
    EXPECT_EQ(run.log_text().find("Running without the single-instance channel"), std::string::npos)
        << run.log_text();
    // It holds the channel now: a further start hands its link over to it.
    test::TestProcess third(QUORVEL_EXE_PATH, {"quorvel-go://third"},
                            {{"HOME", run.home().string()},
                             {"XDG_DATA_HOME", run.data_home().string()},
                             {"XDG_CONFIG_HOME", (run.home() / "config").string()},
                             {"XDG_RUNTIME_DIR", runtime.path().string()}},
                            run.data_home());
    const auto third_status = third.wait_for_exit(kWait);
    ASSERT_TRUE(third_status.has_value());
    EXPECT_EQ(third_status->code, 0) << third.stderr_text();
    const auto status = run.stop();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->code, 0);
  } else {
    const auto status = run.process().wait_for_exit(std::chrono::seconds(60));
    ASSERT_TRUE(status.has_value()) << "the start ran on beside the running instance";
    EXPECT_EQ(status->code, 1) << run.process().stderr_text();
    const std::string log = run.log_text();
    EXPECT_NE(log.find("ERROR"), std::string::npos) << log;
    EXPECT_NE(log.find("not running beside it"), std::string::npos) << log;
    EXPECT_EQ(log.find("Initializing Quorvel Go"), std::string::npos) << log;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, StartBesideARunningInstance,
                         ::testing::Values(HeldCase{"TheRunningInstanceEnds", HeldChannel::Ending},
                                           HeldCase{"TheRunningInstanceHangs", HeldChannel::Hanging}),
                         [](const auto& info) { return std::string(info.param.name); });

// A start that connects and then trickles its message, a byte now and then,
// is dropped once its time is up: the channel goes on to hear the next start.
TEST(InstanceChannel, ATricklingStartDoesNotKeepTheNextFromBeingHandedOver) {
  test::TempDir runtime;
  std::filesystem::permissions(runtime.path(), std::filesystem::perms::owner_all);
  RuntimeFolder folder(runtime.path());
  const platform::InstanceChannelName key{"com.quorvel.test", "trickle"};
  test::Mailbox<std::string> heard;
  auto first = platform::InstanceChannel::claim_or_forward(key, "first", [&](std::string m) { heard.push(m); });
  ASSERT_TRUE(first.has_value()) << first.error().message;
  ASSERT_NE(first->get(), nullptr);

  const int trickler = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_un addr = unix_address(platform::instance_channel_address(key).string(), false);
  ASSERT_EQ(::connect(trickler, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  std::atomic<bool> stop{false};
  // One byte a second for a minute, unless the channel drops it first.
  std::thread trickle([&] {
    for (int i = 0; i < 600 && !stop; ++i) {
      if (i % 10 == 0 && ::send(trickler, "x", 1, MSG_NOSIGNAL) != 1) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  auto second = platform::InstanceChannel::claim_or_forward(key, "second", [](std::string) {});
  stop = true;
  trickle.join();
  ::close(trickler);
  ASSERT_TRUE(second.has_value()) << second.error().message;
  EXPECT_EQ(second->get(), nullptr);
  EXPECT_EQ(heard.pop(), "second");
}

// Another local user where the channel lives. The test runs as root and acts
// as that user in a child process; without root no second user can be had.
struct OtherUser {
  uid_t uid;
  gid_t gid;
};

std::optional<OtherUser> other_user() {
  if (::geteuid() != 0) return std::nullopt;
  constexpr const char* kName = "quorvel-other";
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (const passwd* pw = ::getpwnam(kName)) return OtherUser{pw->pw_uid, pw->pw_gid};
    // Tests running side by side may add the user at the same moment; one
    // of them wins and the others find it on the next round.
    (void)platform::run_program("/usr/sbin/useradd",
                                {"--system", "--no-create-home", "--shell", "/usr/sbin/nologin", kName});
  }
  return std::nullopt;
}

// What the other user does before listening: plain system calls, prepared in
// full before the fork.
struct Step {
  enum Kind { MakeFolder, Link } kind;
  std::string path;
  std::string target;  // Link: what the link points to
};


// Listens as the other user at each address and counts what connections
// bring; the count comes back when the listener is stopped.
class ForeignListener {
 public:
  struct Count {
    int connections = 0;
    long bytes = 0;
  };

  ForeignListener(const OtherUser& user, const std::vector<Step>& steps, const std::vector<sockaddr_un>& addresses) {
    int ready[2], stop[2], report[2];
    if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(stop, O_CLOEXEC) != 0 || ::pipe2(report, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(stop[1]);
      ::close(report[0]);
      if (::setgroups(0, nullptr) != 0 || ::setgid(user.gid) != 0 || ::setuid(user.uid) != 0) ::_exit(2);
      ::umask(0);
      for (const auto& step : steps) {
        const int done = step.kind == Step::MakeFolder ? ::mkdir(step.path.c_str(), 0777)
                                                       : ::symlink(step.target.c_str(), step.path.c_str());
        if (done != 0) ::_exit(3);
      }
      std::vector<pollfd> fds{{stop[0], POLLIN, 0}};
      for (const auto& addr : addresses) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        const auto len = static_cast<socklen_t>(addr.sun_path[0] == '\0'
                                                    ? offsetof(sockaddr_un, sun_path) + 1 + std::strlen(addr.sun_path + 1)
                                                    : sizeof addr);
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), len) != 0 || ::listen(fd, 8) != 0) ::_exit(4);
        fds.push_back({fd, POLLIN, 0});
      }
      (void)!::write(ready[1], "R", 1);
      Count count;
      for (;;) {
        if (::poll(fds.data(), fds.size(), -1) < 0) continue;
        if (fds[0].revents != 0) break;
        for (std::size_t i = 1; i < fds.size(); ++i) {
          if (!(fds[i].revents & POLLIN)) continue;
          const int conn = ::accept(fds[i].fd, nullptr, nullptr);
          if (conn < 0) continue;
          ++count.connections;
          // Whatever arrives until the other end closes, or 10 s pass.
          pollfd in{conn, POLLIN, 0};
          char buf[4096];
          while (::poll(&in, 1, 10000) > 0) {
            const ssize_t n = ::read(conn, buf, sizeof buf);
            if (n <= 0) break;
            count.bytes += n;
          }
          ::close(conn);
        }
      }
      (void)!::write(report[1], &count, sizeof count);
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(report[1]);
    ::close(stop[0]);
    stop_ = stop[1];
    report_ = report[0];
    pollfd wait{ready[0], POLLIN, 0};
    char byte = 0;
    ready_ = ::poll(&wait, 1, 30000) == 1 && ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
  }

  ~ForeignListener() {
    if (pid_ > 0) {
      (void)stop();
    }
  }

  bool ready() const { return ready_; }

  std::optional<Count> stop() {
    if (pid_ <= 0) return std::nullopt;
    ::close(stop_);
    Count count;
    const bool got = ::read(report_, &count, sizeof count) == static_cast<ssize_t>(sizeof count);
    ::close(report_);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    return got ? std::optional<Count>(count) : std::nullopt;
  }

 private:
  pid_t pid_ = -1;
  int stop_ = -1, report_ = -1;
  bool ready_ = false;
};

struct ForeignChannel {
  const char* name;
  bool runtime_folder;  // XDG_RUNTIME_DIR set; else the temporary folder
  // The other user's own folder of the channel, or a link in its place.
  enum { OwnsTheFolder, LinksTheFolder, ListensBehindOurLock } plant;
};

void PrintTo(const ForeignChannel& c, std::ostream* out) { *out << c.name; }

class ChannelOfAnotherUser : public ::testing::TestWithParam<ForeignChannel> {};

// A later start never hands its arguments to a listener of another user; it
// runs on as a first instance and says why in the log.
TEST_P(ChannelOfAnotherUser, TheStartIsNotHandedOver) {
  const auto user = other_user();
  if (!user) GTEST_SKIP() << "no second user can be made here (not running as root)";
  const auto& c = GetParam();

  // A temporary folder as the system's is (open to all, sticky) and a runtime
  // folder of our own, both where the other user can reach them for now.
  test::TempDir base;
  std::filesystem::permissions(base.path(), std::filesystem::perms(0755));
  const auto temp = base.path() / "tmp";
  const auto runtime = base.path() / "runtime";
  std::filesystem::create_directory(temp);
  std::filesystem::permissions(temp, std::filesystem::perms(01777));
  std::filesystem::create_directory(runtime);
  std::filesystem::permissions(runtime, std::filesystem::perms(0755));

  test::AppRun run(QUORVEL_EXE_PATH, {{"NO_COLOR", "1"},
                                      {"TMPDIR", temp.string()},
                                      {"XDG_RUNTIME_DIR", c.runtime_folder ? std::optional(runtime.string())
                                                                           : std::nullopt}});
  std::filesystem::create_directories(run.data_home() / "quorvel-go");
  std::ofstream(run.data_home() / "quorvel-go" / "quorvel.db") << "db";

  // Where the program looks for its channel, under the same environment.
  const auto name = plugins::single_instance::channel_name("com.quorvel.go", run.data_home());
  ::setenv("TMPDIR", temp.c_str(), 1);
  if (c.runtime_folder) {
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  } else {
    ::unsetenv("XDG_RUNTIME_DIR");
  }
  const auto socket = platform::instance_channel_address(name);
  ::unsetenv("TMPDIR");
  ::unsetenv("XDG_RUNTIME_DIR");
  const auto folder = socket.parent_path();

  std::vector<Step> steps;
  switch (c.plant) {
    case ForeignChannel::OwnsTheFolder:
      steps.push_back({Step::MakeFolder, folder.string(), ""});
      break;
    case ForeignChannel::LinksTheFolder:
      steps.push_back({Step::MakeFolder, (temp / "elsewhere").string(), ""});
      steps.push_back({Step::Link, folder.string(), (temp / "elsewhere").string()});
      break;
    case ForeignChannel::ListensBehindOurLock:
      std::filesystem::create_directory(folder);
      std::filesystem::permissions(folder, std::filesystem::perms(0777));
      break;
  }
  // Also the abstract socket name that a channel without a file could have.
  const std::string abstract = "quorvel/com.quorvel.go/" + std::to_string(::geteuid()) + "/" + name.instance;
  ForeignListener listener(*user, steps, {unix_address(socket.string(), false), unix_address(abstract, true)});
  ASSERT_TRUE(listener.ready());

  int lock = -1;
  if (c.plant == ForeignChannel::ListensBehindOurLock) {
    // The folder is ours again and its lock is taken, as by a running
    // instance: only the listener is someone else's.
    auto lock_path = socket;
    lock_path.replace_extension(".lock");
    lock = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);
    std::filesystem::permissions(folder, std::filesystem::perms(0700));
    std::filesystem::permissions(runtime, std::filesystem::perms(0700));
  }

  run.start();
  EXPECT_TRUE(run.wait_for_log("Running without the single-instance channel: ")) << run.log_text();
  EXPECT_TRUE(run.wait_for_log("Initializing Quorvel Go")) << run.log_text();
  const auto count = listener.stop();
  ASSERT_TRUE(count.has_value());
  EXPECT_EQ(count->bytes, 0) << "the arguments went to another user";
  if (c.plant == ForeignChannel::ListensBehindOurLock) {
    EXPECT_GE(count->connections, 1) << "the start should have found the listener and refused it";
  }
  const auto status = run.stop();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->code, 0) << run.process().stderr_text();
  if (lock >= 0) ::close(lock);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChannelOfAnotherUser,
    ::testing::Values(ForeignChannel{"OwnsTheFolderInTheTemporaryFolder", false, ForeignChannel::OwnsTheFolder},
                      ForeignChannel{"LinksTheFolderInTheTemporaryFolder", false, ForeignChannel::LinksTheFolder},
                      ForeignChannel{"ListensInOurRuntimeFolder", true, ForeignChannel::ListensBehindOurLock}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qv
