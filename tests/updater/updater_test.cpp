// The updater against a release feed served by a local HTTP server: key
// pairs and signatures come from Debian's `minisign` program, the good
// update archive from GNU tar; the updater installs into a temporary
// installation that the test then starts. Every refused update must leave
// that installation exactly as it was.

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <sodium.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "config/app_config.hpp"
#include "framework/app.hpp"
#include "framework/bridge.hpp"
#include "framework/window.hpp"
#include "framework/window_builder.hpp"
#include "../framework/memory_assets.hpp"
#include "support/archive_writer.hpp"
#include "support/page_call.hpp"
#include "support/page_script.hpp"
#include "platform/run_program.hpp"
#include "plugins/updater/install.hpp"
#include "plugins/updater/release_client.hpp"
#include "plugins/updater/updater.hpp"
#include "shell/app_context.hpp"
#include "support/test_process.hpp"
#include "support/update_release.hpp"

namespace qv::plugins::updater {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test::base64;
using test::FeedServer;
using test::KeyPair;
using test::make_key_pair;
using test::make_release;
using test::read_bytes;
using test::run_tool;
using test::sign;
using test::snapshot;
using test::write_bytes;

// An upper bound on a wait, not a delay: the waits return as soon as their answer is there, so a
// generous value costs time only when something hangs.
constexpr auto kWait = 60s;
// The space in the name takes a path with a blank through packing, installing and starting the
// program.
constexpr std::string_view kMainBinary = "Quorvel Go";

// Base64 decodes to fewer bytes than it has characters, so a buffer as long as the text is enough;
// the length sodium reports then cuts it to size. The result code is not looked at, so callers
// must pass valid Base64.
std::string unbase64(std::string_view text) {
  std::string out(text.size(), '\0');
  size_t length = 0;
  sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                    &length, nullptr, sodium_base64_VARIANT_ORIGINAL);
  out.resize(length);
  return out;
}

// A signature file with its key id replaced by another key's id: the ids
// then match although the signature is not that key's.
std::string with_key_id_of(const std::string& signature_base64, const KeyPair& key) {
  // The signature file is wrapped in Base64 as a whole, and its second line is Base64 again, so
  // two layers are opened here and closed again in reverse order at the end. The public-key file
  // has just the inner layer, on its second line.
  std::string text = unbase64(signature_base64);
  const auto key_line_start = read_bytes(key.public_file).find('\n') + 1;
  const std::string pub = read_bytes(key.public_file);
  const std::string key_bytes = unbase64(pub.substr(key_line_start, pub.find('\n', key_line_start) - key_line_start));
  const auto line_start = text.find('\n') + 1;
  const auto line_end = text.find('\n', line_start);
  std::string sig = unbase64(text.substr(line_start, line_end - line_start));
  // In minisign's format the signature line and the public-key line both decode to two bytes
  // naming the algorithm, then eight bytes of key id. Bytes 2 to 9 are therefore the id in both,
  // and the signature behind them stays as it was.
  sig.replace(2, 8, key_bytes.substr(2, 8));
  text.replace(line_start, line_end - line_start, base64(sig));
  return base64(text);
}

// Replaces the trusted comment of a signature file, keeping everything else.
std::string with_trusted_comment(const std::string& signature_base64, const std::string& comment) {
  std::string text = unbase64(signature_base64);
  // The leading newline matters: the first line of the file reads "untrusted comment: ", which
  // contains the searched words too. With the newline the search lands on the third line, and the
  // global signature after it, which covers the old comment, is left in place.
  const auto start = text.find("\ntrusted comment: ") + std::string("\ntrusted comment: ").size();
  text.replace(start, text.find('\n', start) - start, comment);
  return base64(text);
}

// One entry of a hand-made archive.
struct Entry : test::ArchiveItem {
  // The defaults describe an executable regular file, so a short table row is enough for a
  // program. A symbolic link gives its target in link_ with type AE_IFLNK; a regular type with a
  // target stands for a hard link.
  Entry(std::string name_, mode_t type_ = AE_IFREG, std::string content_ = {}, int perm_ = 0755,
        std::string link_ = {})
      : ArchiveItem{std::move(name_), type_, std::move(content_), perm_, std::move(link_)} {}
};

std::string make_archive(const std::vector<Entry>& entries) { return test::write_archive(entries); }

// Fixture for the whole update path. The two key pairs are made once for the suite; the temporary
// directory, the feed server, the 4.2.1 installation and the application are new for each test. A
// test usually sets what the server offers, sends plugin commands as the page would, and then
// compares the installation with the snapshot taken in SetUp.
class UpdaterTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // libsodium must be initialised before its other functions are used. It returns 1 when that
    // has already happened, so the check is for "not negative" and not for zero.
    ASSERT_GE(sodium_init(), 0);
    keys_dir_ = new test::TempDir();
    trusted_ = new KeyPair(make_key_pair(keys_dir_->path(), "trusted"));
    other_ = new KeyPair(make_key_pair(keys_dir_->path(), "other"));
  }
  static void TearDownTestSuite() {
    delete trusted_;
    delete other_;
    delete keys_dir_;
  }

  void SetUp() override {
    installation_ = tmp_.path() / "Quorvel Go install";
    make_release(tmp_.path(), "4.2.1", std::string(kMainBinary));
    // The release is made under its own folder name and then renamed, so the installation's name
    // differs from the one inside the archives and nothing can depend on the two being equal.
    fs::rename(tmp_.path() / "app-4.2.1", installation_);
    before_ = snapshot(installation_);
    // Besides returning the archive's bytes, this leaves the folder app-4.3.0 and the archive file
    // in the temporary directory. The signatures are made over that file, and the interruption
    // test takes that folder as its picture of a finished update.
    good_ = make_release(tmp_.path(), "4.3.0", std::string(kMainBinary));
    good_file_ = tmp_.path() / "quorvel-go-4.3.0.tar.gz";
    server_.set_file(good_);
  }

  // The updater for the temporary installation, and a context (version
  // 4.2.1) whose updater reads the test's feed and `pubkey_base64`, the
  // trusted key when that is empty.
  std::pair<framework::Builder, framework::Context> updater_app(const std::string& pubkey_base64 = "") {
    framework::Builder builder;
    Options options;
    options.installation = installation_;
    builder.plugin(make_plugin(options));
    framework::Context context;
    context.main_binary_name = std::string(kMainBinary);
    context.package.version = *util::parse_semver("4.2.1");
    // The permission table compiled into the program is used, so the commands pass the same access
    // check as in the application; the restart command, which it does not grant, is refused by it
    // in a later test.
    context.permissions = shell::compiled_permission_table();
    context.plugin_settings = {
        {"updater",
         {{"endpoints", {server_.url("/feed.json")}},
          {"pubkey", pubkey_base64.empty() ? trusted_->public_base64() : pubkey_base64}}}};
    return {std::move(builder), std::move(context)};
  }

  // An application whose updater reads the test's feed and key and updates
  // the temporary installation.
  framework::App& app(const std::string& pubkey_base64 = "") {
    auto [builder, context] = updater_app(pubkey_base64);
    auto built = builder.build(std::move(context));
    // An ASSERT cannot be used here, because it returns without a value and this function has to
    // return a reference.
    EXPECT_TRUE(built) << (built ? "" : built.error());
    // By now the new application is already built, and emplace ends an earlier one only at this
    // point. A test that means "closed, then started again" has to call app_.reset() before app().
    app_.emplace(std::move(*built));
    return *app_;
  }

  // Calls a plugin command as the page "main" would; its answer to come.
  std::future<framework::InvokeResult> start_call(const std::string& command,
                                                  nlohmann::json args = nlohmann::json::object()) {
    // The application is started on first use with the trusted key. A test that needs another key
    // must call app() with it before its first command, since an application that exists is kept.
    if (!app_) app();
    return test::start_page_call(app_->handle(), "plugin:updater|" + command, std::move(args));
  }

  // Calls a plugin command as the page "main" would and waits for its answer.
  framework::InvokeResult call(const std::string& command, nlohmann::json args = nlohmann::json::object()) {
    auto answer = start_call(command, std::move(args));
    // A timeout becomes an ordinary failed result, so a lost answer shows up as an error text in
    // the test's own checks and does not block the run.
    if (answer.wait_for(kWait) != std::future_status::ready) return {false, "no answer in time"};
    return answer.get();
  }

  // Checks, then downloads and installs; the error text of the first step
  // that failed, or none.
  std::optional<std::string> update_all() {
    const auto checked = call("check");
    // The prefix tells a failed check from a failed download or installation, whose text is
    // returned bare. Tests that expect a download error compare from the first character, so a
    // check that fails early cannot pass for it.
    if (!checked.ok) return "check: " + checked.body;
    const auto found = nlohmann::json::parse(checked.body);
    if (found.is_null()) return "check: no update";
    // The rid from the check's answer ties this call to the update found there. The channel
    // argument needs its prefix: a plain "channel" is refused in the test of the commands'
    // arguments.
    const auto done = call("download_and_install", {{"rid", found["rid"]}, {"onEvent", "__CHANNEL__:1"}});
    if (!done.ok) return done.body;
    return std::nullopt;
  }

  // Looks at the installation itself and at its parent, because the updater's journal, staged
  // folder and set-aside folder lie beside the installation and not in it.
  void expect_installation_untouched() {
    EXPECT_EQ(snapshot(installation_), before_);
    expect_nothing_hidden_beside();
  }

  // The updater's own names begin with a dot, so the release folders and archives that the tests
  // put in the same directory do not count. A test that places a hidden file here itself must
  // remove it before calling this.
  void expect_nothing_hidden_beside() {
    for (const auto& entry : fs::directory_iterator(tmp_.path()))
      EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << "left behind: " << entry.path();
  }

  // The installation of 4.2.1 again, as SetUp made it.
  void reset_installation() {
    fs::remove_all(installation_);
    fs::remove_all(tmp_.path() / "app-4.2.1");
    make_release(tmp_.path(), "4.2.1", std::string(kMainBinary));
    fs::rename(tmp_.path() / "app-4.2.1", installation_);
    // Later comparisons use before_ for the rebuilt folder too, which holds only if building the
    // same version twice gives the same snapshot.
    ASSERT_EQ(snapshot(installation_), before_);
  }

  // The programs that install_archive is told to insist on; an archive that lacks the main
  // program, or has it without its executable bit or as a link, is refused.
  std::vector<std::string> required() const { return {std::string(kMainBinary), "quorvel-cli"}; }

  static test::TempDir* keys_dir_;
  static KeyPair* trusted_;
  static KeyPair* other_;
  // Members are destroyed in reverse order of declaration: the application ends first, then the
  // server it talks to, and last the directory that holds its installation. Moving this line below
  // app_ would take the files away under a running application.
  test::TempDir tmp_;
  FeedServer server_;
  std::optional<framework::App> app_;
  fs::path installation_;
  std::map<std::string, std::string> before_;
  std::string good_;
  fs::path good_file_;
  // The updater compares the version and target named in this signed comment with what the feed
  // offers, so a signature meant to be accepted has to carry exactly this text.
  const std::string good_comment_ = test::release_comment("4.3.0");
};

test::TempDir* UpdaterTest::keys_dir_ = nullptr;
KeyPair* UpdaterTest::trusted_ = nullptr;
KeyPair* UpdaterTest::other_ = nullptr;

// Having nothing to install is a successful answer with the JSON text null, not an error. The
// comparison follows semantic versioning: 4.2.1-rc.1 comes before 4.2.1, and 4.2.1+build.7 ranks
// equal to it because build metadata does not count. The last row offers a newer version, but for
// another target.
TEST_F(UpdaterTest, NoUpdateIsNull) {
  const std::string signature = sign(*trusted_, good_file_, good_comment_);
  const auto entry = [&](const std::string& version, const std::string& target) {
    return nlohmann::json{{"version", version},
                          {"platforms", {{target, {{"url", server_.url("/release.tar.gz")}, {"signature", signature}}}}}}
        .dump();
  };
  struct Case {
    std::string name;
    int status;
    std::string body;
  };
  const Case cases[] = {
      {"204 answer", 204, ""},
      {"same version", 200, entry("4.2.1", std::string(current_target()))},
      {"same version with a v", 200, entry("v4.2.1", std::string(current_target()))},
      {"older version", 200, entry("4.1.9", std::string(current_target()))},
      {"older than a pre-release-free current", 200, entry("4.2.1-rc.1", std::string(current_target()))},
      {"same version with build metadata", 200, entry("4.2.1+build.7", std::string(current_target()))},
      {"no entry for this target", 200, entry("5.0.0", "windows-x86_64")},
  };
  for (const auto& c : cases) {
    // One application serves the whole table, so the rows also show that the feed is read anew at
    // each check and that no earlier answer is reused.
    server_.set_feed(c.status, c.body);
    const auto answer = call("check");
    EXPECT_TRUE(answer.ok) << c.name << ": " << answer.body;
    EXPECT_EQ(answer.body, "null") << c.name;
  }
}

TEST_F(UpdaterTest, MalformedFeedsAreClearErrors) {
  const std::string target(current_target());
  const auto platforms = nlohmann::json{{target, {{"url", server_.url("/release.tar.gz")}, {"signature", "x"}}}};
  struct Case {
    int status;
    std::string body;
    std::string error;
  };
  // A row breaks one thing and leaves the fields around it usable, so the message has to name that
  // very thing. In the row without "platforms", for example, the version is valid and newer, which
  // takes the check as far as the missing object.
  const Case cases[] = {
      {200, "{not json", "the release feed is not valid JSON"},
      {200, "[1,2]", "the release feed is not a JSON object"},
      {200, nlohmann::json{{"platforms", platforms}}.dump(), "the release feed has no \"version\" text"},
      {200, nlohmann::json{{"version", "4.3"}, {"platforms", platforms}}.dump(),
       "the release feed's version is not a semantic version"},
      {200, nlohmann::json{{"version", "4.3.0"}, {"pub_date", "yesterday"}, {"platforms", platforms}}.dump(),
       "the release feed's \"pub_date\" is not an RFC 3339 date"},
      {200, nlohmann::json{{"version", "4.3.0"}, {"notes", 7}, {"platforms", platforms}}.dump(),
       "the release feed's \"notes\" is not a text"},
      {200, nlohmann::json{{"version", "4.3.0"}}.dump(), "the release feed has no \"platforms\" object"},
      {200, nlohmann::json{{"version", "4.3.0"}, {"platforms", {{target, "x"}}}}.dump(),
       "the release feed's entry for " + target + " is not an object"},
      {200, nlohmann::json{{"version", "4.3.0"}, {"platforms", {{target, {{"signature", "x"}}}}}}.dump(),
       "the release feed's entry for " + target + " has no \"url\""},
      {404, "missing", "the release feed answered with status 404"},
      {500, "", "the release feed answered with status 500"},
  };
  for (const auto& c : cases) {
    server_.set_feed(c.status, c.body);
    const auto answer = call("check");
    EXPECT_FALSE(answer.ok) << c.body;
    // Only the beginning is compared, so a message may go on with details after the expected text.
    EXPECT_TRUE(answer.body.starts_with(c.error)) << c.body << " -> " << answer.body;
  }
}

// Follows the good path one command at a time, unlike update_all, so that the state between the
// steps can be looked at. The same rid links the check, the download and the installation.
TEST_F(UpdaterTest, AnUpdateIsDownloadedVerifiedInstalledAndStarts) {
  server_.offer("4.3.0", sign(*trusted_, good_file_, good_comment_));
  const auto checked = call("check");
  ASSERT_TRUE(checked.ok) << checked.body;
  const auto found = nlohmann::json::parse(checked.body);
  EXPECT_EQ(found["version"], "4.3.0");
  EXPECT_EQ(found["currentVersion"], "4.2.1");
  EXPECT_EQ(found["body"], "Fixes and improvements.");
  EXPECT_EQ(found["date"], "2026-12-01T10:00:00Z");

  // Installing before downloading is refused and changes nothing.
  const auto early = call("install", {{"rid", found["rid"]}});
  EXPECT_FALSE(early.ok);
  EXPECT_EQ(early.body, "the update has not been downloaded yet");
  expect_installation_untouched();

  const auto downloaded = call("download", {{"rid", found["rid"]}, {"onEvent", "__CHANNEL__:4"}});
  ASSERT_TRUE(downloaded.ok) << downloaded.body;
  // A finished download alone changes nothing in the installation and leaves no hidden entry
  // beside it; the folder is replaced by the install command.
  expect_installation_untouched();
  const auto installed = call("install", {{"rid", found["rid"]}});
  ASSERT_TRUE(installed.ok) << installed.body;

  // Starting the programs checks more than their bytes: it fails as well when the executable bits
  // were lost on the way.
  const auto started = run_tool((installation_ / kMainBinary).string(), {});
  EXPECT_EQ(started.stdout_bytes, "Quorvel Go 4.3.0\n");
  EXPECT_EQ(run_tool((installation_ / "quorvel-cli").string(), {}).stdout_bytes, "quorvel-cli 4.3.0\n");
  EXPECT_EQ(read_bytes(installation_ / "resources" / "notes.txt"), "release 4.3.0\n");
  for (const auto& entry : fs::directory_iterator(tmp_.path()))
    EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << "left behind: " << entry.path();
}

TEST_F(UpdaterTest, DownloadReportsStartedChunksAndFinished) {
  server_.offer("4.3.0", sign(*trusted_, good_file_, good_comment_));
  auto settings = read_settings({{"endpoints", {server_.url("/feed.json")}}, {"pubkey", trusted_->public_base64()}});
  ASSERT_TRUE(settings) << settings.error();
  auto release = check_feed(settings->endpoint, *util::parse_semver("4.2.1"), current_target());
  // The result has two layers: the outer one is false when the feed could not be used, the inner
  // one when it offers nothing newer. Both must hold before the release may be taken out with two
  // stars.
  ASSERT_TRUE(release && *release);
  std::vector<std::string> events;
  std::uint64_t total = 0;
  std::optional<std::uint64_t> announced;
  DownloadProgress progress{
      [&](std::optional<std::uint64_t> length) { events.push_back("Started"), announced = length; },
      [&](std::uint64_t chunk) {
        // Neighbouring chunks are folded into one entry, because their number depends on how the
        // transfer is cut up. Five chunks still give Started, Progress, Finished, while a chunk
        // after the end would add a fourth entry. The look at the last event relies on Started
        // having come first.
        if (events.back() != "Progress") events.push_back("Progress");
        total += chunk;
      },
      [&] { events.push_back("Finished"); },
  };
  auto bytes = download_verified(**release, settings->key, progress);
  ASSERT_TRUE(bytes) << bytes.error();
  EXPECT_EQ(*bytes, good_);
  EXPECT_EQ(events, (std::vector<std::string>{"Started", "Progress", "Finished"}));
  // The announced length and the sum of the chunks are checked separately: the first comes from
  // the start of the transfer, the second from what was really received.
  EXPECT_EQ(announced, good_.size());
  EXPECT_EQ(total, good_.size());
}

TEST_F(UpdaterTest, FeedAndDownloadAreBoundedInSize) {
  server_.offer("4.3.0", sign(*trusted_, good_file_, good_comment_));
  auto settings = read_settings({{"endpoints", {server_.url("/feed.json")}}, {"pubkey", trusted_->public_base64()}});
  ASSERT_TRUE(settings) << settings.error();
  Limits small;
  // Any feed with an address and a signature is longer than this, so the reading stops at the
  // limit before the content matters.
  small.max_feed_bytes = 64;
  const auto feed = check_feed(settings->endpoint, *util::parse_semver("4.2.1"), current_target(), small);
  ASSERT_FALSE(feed);
  EXPECT_EQ(feed.error(), "the release feed could not be read: the release feed is too large");

  // Read again with the default limits, since the download below needs a release that was found.
  auto release = check_feed(settings->endpoint, *util::parse_semver("4.2.1"), current_target());
  ASSERT_TRUE(release && *release);
  // One byte less than the archive has, which makes this the tightest limit that must refuse it.
  small.max_download_bytes = good_.size() - 1;
  bool started = false;
  const auto bytes = download_verified(**release, settings->key, {[&](auto) { started = true; }, {}, {}}, small);
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error(), "the download failed: the download is larger than the updater accepts");
  // The refusal comes before the start is reported, so a page is not told of a download that never
  // begins.
  EXPECT_FALSE(started);
}

TEST_F(UpdaterTest, RefusedUpdatesInstallNothing) {
  const std::string good_signature = sign(*trusted_, good_file_, good_comment_);
  const std::string other_signature = sign(*other_, good_file_, good_comment_);
  std::string tampered = good_;
  // Flips a single bit and keeps the length, so a comparison of sizes would not notice the change.
  tampered[tampered.size() / 2] ^= 0x01;
  const auto legacy_file = tmp_.path() / "legacy.tar.gz";
  write_bytes(legacy_file, good_);
  const std::string legacy_signature = sign(*trusted_, legacy_file, good_comment_, true);

  struct Case {
    std::string name;
    std::string file;
    std::string signature;
    std::string error;
    std::string path;
  };
  const std::string plain = "/release.tar.gz";
  // The rows fail at different layers: the key's id, the signature over the file, the global
  // signature over the trusted comment, the encoding, and the transfer itself. The other key's
  // signature is stopped by its id; with the trusted id written into it, it passes that comparison
  // and must then fail on the signature itself.
  const Case cases[] = {
      {"tampered file", tampered, good_signature, "the update's signature does not match the downloaded file", plain},
      {"truncated download", good_.substr(0, good_.size() / 2), good_signature,
       "the update's signature does not match the downloaded file", plain},
      {"key-id mismatch", good_, other_signature, "the update is signed with key ", plain},
      {"wrong key under the trusted key's id", good_, with_key_id_of(other_signature, *trusted_),
       "the update's signature does not match the downloaded file", plain},
      {"legacy signature", good_, legacy_signature,
       "the update carries a legacy (not prehashed) minisign signature, which is refused", plain},
      {"altered trusted comment", good_, with_trusted_comment(good_signature, "quorvel test release 2"),
       "the update's signature has an invalid trusted comment (global signature)", plain},
      {"signature not Base64", good_, "%%%", "the update's signature is not valid Base64", plain},
      {"signature of another file type", good_, base64("hello\nworld\n"),
       "the update's signature is not a minisign signature file", plain},
      {"short signature line", good_, base64("untrusted comment: x\nRUQo\ntrusted comment: x\nAAAA\n"),
       "the update's signature has a malformed signature line", plain},
      {"download cut off halfway", good_, good_signature, "the download failed: ", "/cut.tar.gz"},
  };
  for (const auto& c : cases) {
    server_.set_file(c.file);
    server_.offer("4.3.0", c.signature, c.path);
    const auto error = update_all();
    ASSERT_TRUE(error) << c.name << " was installed";
    EXPECT_TRUE(error->starts_with(c.error)) << c.name << ": " << *error;
    // Checked after each row and not once at the end, because the rows share one installation and
    // a late check could not tell which of them changed it.
    expect_installation_untouched();
  }
}

TEST_F(UpdaterTest, OnlyHttpsOrLoopbackAddressesAreFetched) {
  struct Case {
    std::string url;
    bool allowed;
  };
  const Case cases[] = {
      {"https://releases.example.com/feed.json", true}, {"http://127.0.0.1:9/feed.json", true},
      {"http://localhost:9/feed.json", true},           {"http://[::1]:9/feed.json", true},
      {"http://releases.example.com/feed.json", false}, {"ftp://127.0.0.1/feed.json", false},
      {"file:///etc/passwd", false},                    {"not a url", false},
  };
  for (const auto& c : cases) {
    const auto options = request_for(c.url);
    EXPECT_EQ(options.has_value(), c.allowed) << c.url;
    if (options) {
      // Among the allowed rows plain HTTP means a loopback address. Such a request has to go past
      // a configured proxy, while the HTTPS request leaves the proxy settings in force.
      EXPECT_EQ(options->no_proxy, c.url.starts_with("http://")) << c.url;
    }
  }
  // A plain-HTTP download address in a feed is refused as well.
  server_.offer("4.3.0", sign(*trusted_, good_file_, good_comment_));
  // The feed is written by hand because offer() takes a path on the test server, and this row
  // needs an address on another host.
  nlohmann::json feed = nlohmann::json::parse(R"({"version":"4.3.0","platforms":{}})");
  feed["platforms"][std::string(current_target())] = {{"url", "http://example.com/x.tar.gz"},
                                                      {"signature", sign(*trusted_, good_file_, good_comment_)}};
  server_.set_feed(200, feed.dump());
  const auto error = update_all();
  ASSERT_TRUE(error);
  // The text carries no "check: " in front, so the check accepted the feed and the address was
  // refused at the download step.
  EXPECT_EQ(*error, "the address http://example.com/x.tar.gz is refused: updates come over HTTPS");
  expect_installation_untouched();
}

TEST_F(UpdaterTest, ArchivesThatLeaveTheirFolderOrLackTheProgramAreRefused) {
  const std::vector<std::string> required = {std::string(kMainBinary), "quorvel-cli"};
  const Entry program{std::string(kMainBinary), AE_IFREG, "#!/bin/sh\n"};
  const Entry server{"quorvel-cli", AE_IFREG, "#!/bin/sh\n"};
  struct Case {
    std::string name;
    std::vector<Entry> entries;
    std::string error;
  };
  // Two link rows traced: a/b points to "..", which from folder a is the top folder, so a/b/.. is
  // the parent of the top, though read as text it is just a. In lib/top/lib/top/.. both visits to
  // lib/top lead back to the top, and the last step leaves it. The row with the later link has the
  // same links in another order, so a verdict given while reading entry by entry would miss it.
  const Case cases[] = {
      {"absolute path", {program, server, {"/tmp/evil", AE_IFREG, "x"}}, "the update holds an absolute path"},
      {"parent path", {program, server, {"lib/../../evil", AE_IFREG, "x"}}, "the update holds a path that leaves"},
      {"link out of the folder", {program, server, {"lib/out", AE_IFLNK, "", 0777, "../../etc"}},
       "the update holds a link that leaves its folder"},
      {"absolute link", {program, server, {"out", AE_IFLNK, "", 0777, "/etc/passwd"}},
       "the update holds a link that leaves its folder"},
      // Each link alone stays inside when read as text; through the first,
      // the second climbs to the installation's parent.
      {"link through an earlier link",
       {program, server, {"a/b", AE_IFLNK, "", 0777, ".."}, {"c", AE_IFLNK, "", 0777, "a/b/.."}},
       "the update holds a link that leaves its folder: c"},
      {"link through a later link",
       {program, server, {"a", AE_IFDIR, "", 0755}, {"c", AE_IFLNK, "", 0777, "a/b/.."}, {"a/b", AE_IFLNK, "", 0777, ".."}},
       "the update holds a link that leaves its folder: c"},
      {"link through a link twice",
       {program, server, {"lib/top", AE_IFLNK, "", 0777, ".."}, {"d", AE_IFLNK, "", 0777, "lib/top/lib/top/.."}},
       "the update holds a link that leaves its folder: d"},
      {"links in a loop",
       {program, server, {"x", AE_IFLNK, "", 0777, "y"}, {"y", AE_IFLNK, "", 0777, "x"}},
       "the update holds a link that leaves its folder"},
      {"hard link", {program, server, {"copy", AE_IFREG, "", 0644, "/etc/passwd"}}, "the update holds a hard link"},
      {"device", {program, server, {"dev", AE_IFCHR, ""}}, "the update holds a special file"},
      {"fifo", {program, server, {"pipe", AE_IFIFO, ""}}, "the update holds a special file"},
      {"no program", {server}, "the update has no Quorvel Go"},
      {"program not executable", {{std::string(kMainBinary), AE_IFREG, "x", 0644}, server},
       "the update's Quorvel Go is not executable"},
      {"program is a link", {{std::string(kMainBinary), AE_IFLNK, "", 0777, "quorvel-cli"}, server},
       "the update has no Quorvel Go"},
      {"too large", {program, server, {"big", AE_IFREG, std::string(4096, 'x')}},
       "the update unpacks to more than its size limit"},
  };
  for (const auto& c : cases) {
    // The limits are small so that the row with a 4096-byte file exceeds them without a large
    // archive; the other rows stay below and fail for their own reasons.
    const auto done = install_archive(make_archive(c.entries), installation_, required, {1024, 100});
    ASSERT_FALSE(done) << c.name;
    EXPECT_TRUE(done.error().starts_with(c.error)) << c.name << ": " << done.error();
    expect_installation_untouched();
  }
  const auto not_an_archive = install_archive("plain text", installation_, required);
  ASSERT_FALSE(not_an_archive);
  expect_installation_untouched();

  // Links inside the folder are kept as they are.
  const auto done = install_archive(
      make_archive({program, server, {"lib/real", AE_IFREG, "r"}, {"lib/alias", AE_IFLNK, "", 0777, "../lib/real"}}),
      installation_, required);
  ASSERT_TRUE(done) << done.error();
  // The link is resolved from lib, so ../lib/real goes up to the installation folder and back
  // down, and never leaves it.
  EXPECT_EQ(read_bytes(installation_ / "lib" / "alias"), "r");
}

TEST_F(UpdaterTest, AFolderTheUserCannotWriteIsAClearError) {
  // Root writes everywhere, so the installation runs as an ordinary user.
  const auto parent = tmp_.path() / "locked";
  fs::create_directories(parent);
  const auto installation = parent / "app";
  fs::rename(installation_, installation);
  // An ordinary user must be able to pass through the temporary directory to reach the folder
  // under test; otherwise the error would come from here.
  chmod(tmp_.path().c_str(), 0755);
  // Replacing the installation means creating and renaming entries in its parent, so taking the
  // write permission from the parent is enough to make the update impossible.
  chmod(parent.c_str(), 0555);
  const auto before = snapshot(installation);
  const uid_t user = getuid() == 0 ? 65534 : getuid();

  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  // Giving up root cannot be undone within a process, so a child does it and sends the outcome
  // back through the pipe. The test process keeps its rights for the clean-up.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(pipe_fds[0]);
    // The group has to change first: once the user id is no longer root's, setgid would be
    // refused.
    if (getuid() == 0 && (setgid(65534) != 0 || setuid(user) != 0)) _exit(3);
    const auto done = install_archive(good_, installation, {std::string(kMainBinary), "quorvel-cli"});
    const std::string text = done ? "installed" : done.error();
    (void)!write(pipe_fds[1], text.data(), text.size());
    // Ends the child at once, without destructors or the rest of the test run. A normal return
    // would let the child delete the temporary directory that the parent still uses.
    _exit(0);
  }
  // As long as the parent holds its own write end open, the loop below would wait for more data
  // after the child has ended.
  close(pipe_fds[1]);
  std::string text;
  char buffer[512];
  for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
  close(pipe_fds[0]);
  int status = 0;
  // The pipe is read to its end before this wait, so the child cannot be stuck writing while the
  // parent waits for it to finish.
  waitpid(child, &status, 0);
  // Restored before the first check that can end the test, because the temporary directory could
  // not be emptied afterwards.
  chmod(parent.c_str(), 0755);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(text, "the installation folder " + installation.string() + " cannot be written: Permission denied");
  EXPECT_EQ(snapshot(installation), before);
}

TEST_F(UpdaterTest, CommandsNeedAnUpdateAndAChannel) {
  server_.offer("4.3.0", sign(*trusted_, good_file_, good_comment_));
  const auto rid = nlohmann::json::parse(call("check").body)["rid"];
  struct Case {
    std::string command;
    nlohmann::json args;
    std::string error;
  };
  // A missing rid and a rid given as text share one message, while a number that no check has
  // handed out gets another. The last two rows use a valid rid, so the channel is what they fail
  // on.
  const Case cases[] = {
      {"download", {{"rid", 999}, {"onEvent", "__CHANNEL__:1"}}, "no update with this id"},
      {"install", nlohmann::json::object(), "the updater expects the update's \"rid\""},
      {"install", {{"rid", "1"}}, "the updater expects the update's \"rid\""},
      {"download", {{"rid", rid}}, "the updater expects a channel under \"onEvent\""},
      {"download_and_install", {{"rid", rid}, {"onEvent", "channel"}}, "the updater expects a channel under \"onEvent\""},
  };
  for (const auto& c : cases) {
    const auto answer = call(c.command, c.args);
    EXPECT_FALSE(answer.ok) << c.command;
    EXPECT_EQ(answer.body, c.error) << c.command << " " << c.args.dump();
  }
  // A name the table does not grant is refused before any plugin sees it.
  EXPECT_EQ(call("restart").body, "Command plugin:updater|restart not allowed by ACL");
  expect_installation_untouched();
}

// The plugin's page interface in a real web view: the update found by
// check(), its progress through a page channel, the installation.
TEST_F(UpdaterTest, ThePageInterfaceDownloadsWithProgressAndInstalls) {
  server_.offer("4.3.0", sign(*trusted_, good_file_, good_comment_));
  auto [builder, context] = updater_app();
  context.global_bridge = true;
  context.csp = "default-src 'self'; script-src 'self'";
  context.assets = std::make_shared<test::MemoryAssets>(std::map<std::string, std::string>{
      {"/index.html", "<!doctype html><html><head><meta charset=\"utf-8\"></head><body>updater</body></html>"}});
  auto built = builder.build(std::move(context));
  ASSERT_TRUE(built) << built.error();
  const framework::AppHandle handle = built->handle();
  // Keeps the web view's stored data inside the temporary directory, apart from other runs.
  const auto data_dir = tmp_.path() / "webview-data";

  std::optional<nlohmann::json> result;
  std::string error;
  // The test's own thread is taken by the event loop in run_return, and building the window and
  // running page scripts wait for work done by that loop. They therefore run on a second thread;
  // calling them here would leave both sides waiting.
  std::thread worker([&] {
    auto window = framework::WindowBuilder(handle, "main", "/").inner_size(320, 240).data_directory(data_dir).build();
    if (!window) {
      error = window.error();
    } else {
      // Scripts run before the page has loaded are lost with the blank page.
      test::eventually(
          [&] {
            auto page = test::run_page_script(handle, **window,
                                              "return document.readyState === 'complete' && document.body.textContent;",
                                              5s);
            return page && *page == "updater";
          },
          kWait);
      // The script first waits for the bridge object, at most 500 times 10 ms, or about 5 seconds.
      // It then sums the chunk lengths and reports the first and last event apart from the middle
      // ones, so the checks below do not depend on the number of chunks.
      auto answer = test::run_page_script(handle, **window, R"(
        for (let i = 0; i < 500 && !(window.__QUORVEL_BRIDGE__ && window.__QUORVEL_BRIDGE__.updater); ++i)
          await new Promise((r) => setTimeout(r, 10));
        const update = await window.__QUORVEL_BRIDGE__.updater.check();
        const events = [];
        await update.downloadAndInstall((e) => events.push(e));
        const progress = events.filter((e) => e.event === 'Progress');
        return {
          version: update.version,
          currentVersion: update.currentVersion,
          body: update.body,
          first: events[0],
          last: events[events.length - 1],
          progressOnly: events.slice(1, -1).every((e) => e.event === 'Progress'),
          received: progress.reduce((sum, e) => sum + e.data.chunkLength, 0),
        };
      )", kWait);
      if (answer) {
        result = *answer;
      } else {
        error = answer.error();
      }
    }
    // Reached on the failing paths too. Without it run_return would not come back, and a window
    // that could not be built would hang the test.
    handle.exit(0);
  });
  built->run_return(nullptr);
  // The worker writes result and error without a lock, so they may be read only after this join.
  worker.join();

  ASSERT_TRUE(result) << error;
  EXPECT_EQ((*result)["version"], "4.3.0");
  EXPECT_EQ((*result)["currentVersion"], "4.2.1");
  EXPECT_EQ((*result)["body"], "Fixes and improvements.");
  EXPECT_EQ((*result)["first"], (nlohmann::json{{"event", "Started"}, {"data", {{"contentLength", good_.size()}}}}));
  EXPECT_EQ((*result)["last"], (nlohmann::json{{"event", "Finished"}}));
  EXPECT_EQ((*result)["progressOnly"], true);
  EXPECT_EQ((*result)["received"], good_.size());
  EXPECT_EQ(run_tool((installation_ / kMainBinary).string(), {}).stdout_bytes, "Quorvel Go 4.3.0\n");
}

// The archive asks for write permission for the group and for others, and the installation must
// drop exactly those bits: 0777 and 0775 become 0755, and 0666 becomes 0644.
TEST_F(UpdaterTest, NobodyButTheOwnerMayWriteTheInstalledFiles) {
  const auto done = install_archive(make_archive({{std::string(kMainBinary), AE_IFREG, "#!/bin/sh\n", 0777},
                                                  {"quorvel-cli", AE_IFREG, "#!/bin/sh\n", 0775},
                                                  {"shared", AE_IFDIR, "", 0777},
                                                  {"shared/data", AE_IFREG, "x", 0666}}),
                                    installation_, required());
  ASSERT_TRUE(done) << done.error();
  const std::map<std::string, mode_t> expected = {
      {std::string(kMainBinary), 0755}, {"quorvel-cli", 0755}, {"shared", 0755}, {"shared/data", 0644}};
  for (const auto& [name, mode] : expected) {
    struct stat info{};
    ASSERT_EQ(lstat((installation_ / name).c_str(), &info), 0) << name;
    // The mask keeps the set-id and sticky bits as well as the nine permission bits, so an
    // unexpected extra bit fails the comparison too.
    EXPECT_EQ(info.st_mode & 07777, mode) << name;
  }
}

// A crash or kill during an installation, stood for by a child process that
// ends at one of its steps; then the application starts again (or installs
// again). The installation path holds the old or the new folder, complete,
// and nothing is left beside it.
TEST_F(UpdaterTest, AnInterruptedInstallationIsFinishedByTheNextStartOrInstallation) {
  const auto new_tree = snapshot(tmp_.path() / "app-4.3.0");
  struct Case {
    std::string step;
    bool without_exchange;
    bool then_install;  // else a new start
    std::string left;   // "old" or "new"
  };
  // Up to "swapping" nothing has been moved, so the old folder stays. From "between renames" on,
  // the old folder has left its place and recovery goes forward to the new one. That step exists
  // only when the swap is made of two renames; with an exchange the path is never empty, hence no
  // such row with without_exchange false.
  const Case cases[] = {
      {"unpacking", false, false, "old"},     {"swapping", true, false, "old"},
      {"between renames", true, false, "new"}, {"between renames", true, true, "new"},
      {"swapped", true, false, "new"},        {"swapped", false, false, "new"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step + (c.without_exchange ? ", two renames" : ", exchange") +
                 (c.then_install ? ", then an installation" : ", then a start"));
    reset_installation();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      InstallHooks hooks;
      hooks.without_exchange = c.without_exchange;
      hooks.at = [&](std::string_view step) {
        // Ending inside the hook skips the installer's own clean-up, just as a kill would, and
        // leaves the disk as it is at this step.
        if (step == c.step) _exit(0);
      };
      (void)install_archive(good_, installation_, required(), {}, hooks);
      _exit(1);  // the step never came
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Code 0 means that the child ended at the wanted step. If a step were renamed, the
    // installation would run through, the child would end with 1, and the row would fail here and
    // not test nothing.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_TRUE(fs::exists(tmp_.path() / ".Quorvel Go install.update-journal"));
    // Makes sure that this row really starts from an empty installation path, the state the
    // recovery has to deal with.
    if (c.step == "between renames") {
      ASSERT_FALSE(fs::exists(installation_));
    }

    if (c.then_install) {
      // The second installation has to settle the first one before it begins its own. It brings
      // the same release, so the expected folder is the new one.
      const auto done = install_archive(good_, installation_, required());
      ASSERT_TRUE(done) << done.error();
    } else {
      // The old application must be gone before the next one is built, because recovery happens
      // while an application starts.
      app_.reset();
      app();
    }
    EXPECT_EQ(snapshot(installation_), c.left == "old" ? before_ : new_tree);
    expect_nothing_hidden_beside();
  }
}

TEST_F(UpdaterTest, LeftoversAndDamagedJournalsBesideTheInstallation) {
  // Folders that an interrupted installation of an earlier build left (it
  // kept no journal) go at the next start, read-only folders inside them
  // too; other hidden files stay.
  const auto staged = tmp_.path() / ".Quorvel Go install.update-Ab12Cd";
  const auto aside = tmp_.path() / ".Quorvel Go install.old-xY9z00";
  write_bytes(staged / "locked" / "file", "x");
  write_bytes(aside / "file", "y");
  // Deleting a file needs write permission on the folder around it, so the clean-up has to give
  // that back before it can empty this one.
  chmod((staged / "locked").c_str(), 0555);
  write_bytes(tmp_.path() / ".other", "kept");
  app();
  EXPECT_FALSE(fs::exists(staged));
  EXPECT_FALSE(fs::exists(aside));
  EXPECT_TRUE(fs::exists(tmp_.path() / ".other"));
  // Removed by the test itself, since the check that follows reports any hidden entry beside the
  // installation.
  fs::remove(tmp_.path() / ".other");
  expect_installation_untouched();

  // A journal that names anything but the updater's own folders leads
  // nowhere: nothing is removed or moved, and no installation begins.
  const auto victim = tmp_.path() / "victim";
  write_bytes(victim / "file", "v");
  const auto journal = tmp_.path() / ".Quorvel Go install.update-journal";
  // In order: a staged path that climbs out, a set-aside folder with a foreign name, a swap
  // without a set-aside folder, JSON that breaks off, and thousands of open brackets that would
  // lead a parser into deep nesting.
  const std::vector<std::string> journals = {
      R"({"step":"staging","staged":"../victim","aside":null})",
      R"({"step":"swapping","staged":".Quorvel Go install.update-Ab12Cd","aside":"victim"})",
      R"({"step":"swapping","staged":".Quorvel Go install.update-Ab12Cd","aside":null})",
      R"({"step":)",
      std::string(8192, '['),
  };
  for (const auto& text : journals) {
    SCOPED_TRACE(text.substr(0, 80));
    write_bytes(journal, text);
    app_.reset();
    // The application must still start with such a journal; app() checks that it could be built.
    // The refusal comes with the next installation.
    app();
    const auto done = install_archive(good_, installation_, required());
    ASSERT_FALSE(done);
    EXPECT_TRUE(done.error().starts_with("the update journal " + journal.string())) << done.error();
    EXPECT_EQ(read_bytes(victim / "file"), "v");
    // The snapshot is compared directly because the journal is still there, and the helper would
    // count it as something left behind.
    EXPECT_EQ(snapshot(installation_), before_);
  }
  fs::remove(journal);
  // A folder where the journal would be is no journal either.
  fs::create_directory(journal);
  const auto done = install_archive(good_, installation_, required());
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "the update journal " + journal.string() + " cannot be read: not a regular file");
  EXPECT_EQ(snapshot(installation_), before_);
}

// The trusted comment, signed with the file, names the release's version
// and target: an older signed release offered as a newer one is refused.
TEST_F(UpdaterTest, AReleaseIsInstalledOnlyAsTheVersionAndTargetItsSignatureNames) {
  // 4.2.5 is newer than the installed 4.2.1 and is signed with the trusted key, so neither the
  // version check nor the signature over the file stops it; the signed comment alone shows that it
  // is not the offered 4.3.0.
  make_release(tmp_.path(), "4.2.5", std::string(kMainBinary));
  const auto older_file = tmp_.path() / "quorvel-go-4.2.5.tar.gz";
  const std::string target(current_target());
  struct Case {
    std::string name;
    std::string file;
    std::string signature;
    std::string error;
  };
  // The comment has to match as a whole: the version is compared exactly, so 4.3.0-rc.1 does not
  // pass for 4.3.0, and a word added after a correct comment means that no release is named.
  const Case cases[] = {
      {"an older release offered as newer", read_bytes(older_file),
       sign(*trusted_, older_file, test::release_comment("4.2.5")),
       "the update's signature is for release 4.2.5 (" + target + "), but the feed offers it as 4.3.0 (" + target + ")"},
      {"another target's release", good_, sign(*trusted_, good_file_, test::release_comment("4.3.0", "windows-x86_64")),
       "the update's signature is for release 4.3.0 (windows-x86_64), but the feed offers it as 4.3.0 (" + target + ")"},
      {"a pre-release of the offered version", good_, sign(*trusted_, good_file_, test::release_comment("4.3.0-rc.1")),
       "the update's signature is for release 4.3.0-rc.1 (" + target + "), but the feed offers it as 4.3.0 (" + target +
           ")"},
      {"no release named", good_, sign(*trusted_, good_file_, "quorvel test release"),
       "the update's signature does not name the release it belongs to (trusted comment \"quorvel test release\")"},
      {"more than a release named", good_, sign(*trusted_, good_file_, good_comment_ + " extra"),
       "the update's signature does not name the release it belongs to"},
  };
  for (const auto& c : cases) {
    server_.set_file(c.file);
    server_.offer("4.3.0", c.signature);
    const auto error = update_all();
    ASSERT_TRUE(error) << c.name << " was installed";
    EXPECT_TRUE(error->starts_with(c.error)) << c.name << ": " << *error;
    expect_installation_untouched();
  }
}

TEST_F(UpdaterTest, ASignatureThatCannotBeTheKeysCostsNoDownload) {
  const auto legacy_file = tmp_.path() / "legacy.tar.gz";
  write_bytes(legacy_file, good_);
  struct Case {
    std::string name;
    std::string signature;
    std::string error;
  };
  const Case cases[] = {
      {"another key", sign(*other_, good_file_, good_comment_), "the update is signed with key "},
      {"legacy signature", sign(*trusted_, legacy_file, good_comment_, true),
       "the update carries a legacy (not prehashed) minisign signature"},
  };
  for (const auto& c : cases) {
    server_.offer("4.3.0", c.signature);
    const auto error = update_all();
    ASSERT_TRUE(error) << c.name << " was installed";
    EXPECT_TRUE(error->starts_with(c.error)) << c.name << ": " << *error;
    // The key id and the legacy mark can be read from the signature in the feed, so these refusals
    // need no byte of the archive. The same signatures sent with a full download would end in the
    // same messages, which is why the requests are counted.
    EXPECT_EQ(server_.file_requests(), 0) << c.name;
    expect_installation_untouched();
  }
}

// The application ends while a download runs: the download's thread must
// not use the plugin that is gone; it stops, answers and installs nothing.
TEST_F(UpdaterTest, EndingTheApplicationDuringADownloadAbandonsIt) {
  server_.offer("4.3.0", sign(*trusted_, good_file_, good_comment_), "/slow.tar.gz");
  const auto checked = call("check");
  ASSERT_TRUE(checked.ok) << checked.body;
  const auto rid = nlohmann::json::parse(checked.body)["rid"];
  // Started without waiting, because the answer can come only after the steps below.
  auto answer = start_call("download_and_install", {{"rid", rid}, {"onEvent", "__CHANNEL__:1"}});
  // Waits until half of the file is out, so that the application surely ends during the transfer
  // and not before it.
  ASSERT_TRUE(server_.wait_slow_half_sent(kWait));
  app_.reset();
  // The rest is sent only after the application is gone. In the other order the download could
  // finish first, and the test would no longer cover the case it is for.
  server_.release_slow();
  ASSERT_EQ(answer.wait_for(kWait), std::future_status::ready);
  const auto result = answer.get();
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.body, "the update was abandoned: the application is closing");
  expect_installation_untouched();
}

// A program started from the staged or set-aside folder of an interrupted
// installation (the installation path may be empty then) belongs to that
// installation, so that its start finishes the swap. The test starts copies
// of this test program from such folders; a copy only prints what it finds.
TEST(InstallationFolder, IsTheInterruptedInstallationWhenStartedBesideIt) {
  constexpr const char* kPrint = "QUORVEL_TEST_PRINT_INSTALLATION";
  const auto folder = installation_folder();
  ASSERT_TRUE(folder) << folder.error();
  // A started copy runs this same test and leaves here. Without the variable as a marker it would
  // go on to start copies of its own, and those would do the same.
  if (std::getenv(kPrint) != nullptr) {
    std::cout << "installation: " << folder->string() << "\n";
    return;
  }
  const auto self = fs::read_symlink("/proc/self/exe");
  EXPECT_EQ(*folder, self.parent_path());

  test::TempDir tmp;
  const auto journal = tmp.path() / ".app.update-journal";
  struct Case {
    std::string folder;
    bool journal;
    bool belongs_to_app;
  };
  // Both signs are needed: a name of the updater's pattern and a journal beside it. Without the
  // journal, or with five characters at the end in place of six, the folder counts as an
  // installation of its own.
  const Case cases[] = {
      {".app.old-Ab12Cd", true, true},
      {".app.update-Ab12Cd", true, true},
      {".app.old-Ab12Cd", false, false},
      {".app.old-Ab12C", true, false},
      {"app", true, false},
  };
  ::setenv(kPrint, "1", 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder + (c.journal ? " with a journal" : " without a journal"));
    const auto copy_folder = tmp.path() / c.folder;
    fs::create_directories(copy_folder);
    const auto copy = copy_folder / "program";
    std::error_code ec;
    // A symbolic link would not do, since /proc/self/exe would lead back to the original program's
    // folder. A hard link keeps the new path; across file systems it cannot be made, and the file
    // is copied.
    fs::create_hard_link(self, copy, ec);
    if (ec) fs::copy_file(self, copy);
    if (c.journal) write_bytes(journal, "{}");
    const auto out = run_tool(copy.string(), {"--gtest_filter=InstallationFolder.IsTheInterruptedInstallationWhenStartedBesideIt"});
    const auto expected = c.belongs_to_app ? tmp.path() / "app" : copy_folder;
    // Searched for and not compared whole, because the test framework prints its own lines around
    // it. The newline at the end keeps a longer path from matching.
    EXPECT_NE(out.stdout_bytes.find("installation: " + expected.string() + "\n"), std::string::npos) << out.stdout_bytes;
    fs::remove_all(copy_folder);
    // The rows share this journal path, so a journal left here would change the row that expects
    // none.
    fs::remove(journal);
  }
  ::unsetenv(kPrint);
}

TEST(UpdaterSettings, TheCompiledSettingsNameAnHttpsFeedAndAMinisignKey) {
  const auto config = nlohmann::json::parse(config::kAppJson);
  const auto settings = read_settings(config.at("plugins").at("updater"));
  ASSERT_TRUE(settings) << settings.error();
  EXPECT_TRUE(request_for(settings->endpoint)) << settings->endpoint;
  // Asked separately, because request_for also accepts plain HTTP to a loopback address, which
  // would be of no use in a released program.
  EXPECT_TRUE(settings->endpoint.starts_with("https://"));
}

TEST_F(UpdaterTest, BrokenSettingsAreReportedOnCheck) {
  // The application is still built with a key that cannot be read; the error waits until a check
  // is asked for. This call comes first because call() would otherwise start an application with
  // the trusted key.
  app("bm90IGEga2V5");  // "not a key"
  const auto answer = call("check");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.body, "the updater's public key is not a minisign public-key file");
}

}  // namespace
}  // namespace qv::plugins::updater
