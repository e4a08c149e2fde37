// The updater on Windows: the release feed and the download over WinHTTP
// from a loopback HTTP server of the test, and the installation of signed
// zip and tar archives into a folder. Key pairs and signatures are made at
// test time with libsodium in minisign's format (Debian's minisign program
// does not run under Wine); the Linux tests check that format against the
// minisign program itself.

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "framework/app.hpp"
#include "framework/app_core.hpp"
#include "framework/bridge.hpp"
#include "framework/window_backend.hpp"
#include "loopback.hpp"
#include "platform/http_get.hpp"
#include "platform/path_text.hpp"
#include "platform/run_program.hpp"
#include "plugins/updater/install.hpp"
#include "plugins/updater/release_client.hpp"
#include "plugins/updater/updater.hpp"
#include "test_folders.hpp"
#include "../support/archive_writer.hpp"
#include "../support/http_download.hpp"
#include "../support/loopback_http_server.hpp"
#include "../support/page_call.hpp"

namespace qv::plugins::updater {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

std::string bytes_of(const unsigned char* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// A minisign key pair: the public-key file's Base64, as the settings carry
// it, and what signing needs.
struct KeyPair {
  std::string key_id;
  unsigned char secret[crypto_sign_SECRETKEYBYTES];
  std::string public_base64;

  KeyPair() {
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    crypto_sign_keypair(pk, secret);
    key_id.resize(8);
    randombytes_buf(key_id.data(), key_id.size());
    public_base64 = base64("untrusted comment: minisign public key\n" +
                           base64("Ed" + key_id + bytes_of(pk, sizeof pk)) + "\n");
  }

  // The Base64 of the prehashed signature file of `file`.
  std::string sign(std::string_view file, const std::string& trusted_comment) const {
    unsigned char hash[64];
    crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(file.data()), file.size(), nullptr, 0);
    unsigned char signature[crypto_sign_BYTES];
    crypto_sign_detached(signature, nullptr, hash, sizeof hash, secret);
    const std::string global_input = bytes_of(signature, sizeof signature) + trusted_comment;
    unsigned char global[crypto_sign_BYTES];
    crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char*>(global_input.data()),
                         global_input.size(), secret);
    return base64("untrusted comment: signature from minisign secret key\n" +
                  base64("ED" + key_id + bytes_of(signature, sizeof signature)) + "\ntrusted comment: " +
                  trusted_comment + "\n" + base64(bytes_of(global, sizeof global)) + "\n");
  }
};

std::string comment_for(const std::string& version) {
  return "Quorvel Go " + version + " " + std::string(current_target());
}

// One entry of a test archive.
struct Entry : test::ArchiveItem {
  Entry(std::string name_, std::string content_, unsigned type_ = AE_IFREG, std::string link_ = {})
      : ArchiveItem{std::move(name_), type_, std::move(content_), 0755, std::move(link_)} {}
};

using Format = test::ArchiveFormat;

std::string make_archive(const std::vector<Entry>& entries, Format format = Format::Zip) {
  return test::write_archive(entries, format);
}

// A release of `version`: the two programs and a resource.
std::vector<Entry> release_entries(const std::string& version) {
  return {{"Quorvel Go.exe", "program " + version},
          {"quorvel-cli.exe", "server " + version},
          {"resources/", "", AE_IFDIR},
          {"resources/notes.txt", "release " + version}};
}

const std::vector<std::string> kRequired = {program_file_name("Quorvel Go"), program_file_name("quorvel-cli")};

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The tree below a folder, path -> content, to tell whether anything changed.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
  std::map<std::string, std::string> tree;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const auto rel = entry.path().lexically_relative(folder).generic_string();
    tree[rel] = entry.is_regular_file() ? read_bytes(entry.path()) : "<dir>";
  }
  return tree;
}

using Server = test::LoopbackHttpServer;

// Sends data until the client goes away or the server stops.
void endless(SOCKET conn, const std::atomic<bool>& stopping, bool announce_length) {
  Server::send_all(conn, std::string("HTTP/1.1 200 OK\r\n") +
                             (announce_length ? "Content-Length: 99999999999\r\n" : "") + "Connection: close\r\n\r\n");
  const std::string block(64 * 1024, 'x');
  while (!stopping && Server::send_all(conn, block)) {
  }
}

// Sends the head and a little of the body, then nothing until the server
// stops.
void silent(SOCKET conn, const std::atomic<bool>& stopping) {
  Server::send_all(conn, "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nConnection: close\r\n\r\nsome bytes");
  while (!stopping) std::this_thread::sleep_for(20ms);
}

class WinUpdater : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_GE(sodium_init(), 0); }

  void SetUp() override { installation_ = tmp_.path() / L"Quorvel Go"; }

  // The folder holds release 4.2.1, made by hand.
  void make_installation() {
    fs::create_directories(installation_ / "resources");
    std::ofstream(installation_ / "Quorvel Go.exe", std::ios::binary) << "program 4.2.1";
    std::ofstream(installation_ / "quorvel-cli.exe", std::ios::binary) << "server 4.2.1";
    std::ofstream(installation_ / "resources" / "notes.txt", std::ios::binary) << "release 4.2.1";
  }

  // Nothing of an installation under way is left beside the installation.
  void expect_nothing_beside() {
    for (const auto& entry : fs::directory_iterator(tmp_.path()))
      EXPECT_EQ(entry.path().filename(), installation_.filename()) << "left behind: " << entry.path().string();
  }

  std::string installed_version() { return read_bytes(installation_ / "resources" / "notes.txt"); }

  test::TempDir tmp_{L"qv-updater-"};
  fs::path installation_;
};

TEST_F(WinUpdater, TheFeedListsThisBuildAsWindows) { EXPECT_EQ(current_target(), "windows-x86_64"); }

// The feed and the release come over WinHTTP from the loopback server; the
// download verifies against the key and reports its progress.
TEST_F(WinUpdater, AFeedsReleaseIsDownloadedAndVerified) {
  Server server;
  const KeyPair key;
  const std::string file = make_archive(release_entries("4.3.0"));
  const nlohmann::json feed = {
      {"version", "4.3.0"},
      {"platforms",
       {{"windows-x86_64", {{"url", server.url("/release.zip")}, {"signature", key.sign(file, comment_for("4.3.0"))}}},
        {"linux-x86_64", {{"url", "https://example.invalid/x.tar.gz"}, {"signature", "x"}}}}}};
  server.serve_bytes("/feed.json", feed.dump());
  server.serve_bytes("/release.zip", file);
  server.serve_bytes("/none.json", "", 204);

  auto found = check_feed(server.url("/feed.json"), *util::parse_semver("4.2.1"), current_target());
  ASSERT_TRUE(found) << found.error();
  ASSERT_TRUE(*found);
  EXPECT_EQ((*found)->url, server.url("/release.zip"));
  auto none = check_feed(server.url("/none.json"), *util::parse_semver("4.2.1"), current_target());
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(*none);

  const auto settings = read_settings({{"endpoints", {server.url("/feed.json")}}, {"pubkey", key.public_base64}});
  ASSERT_TRUE(settings) << settings.error();
  std::optional<std::uint64_t> announced;
  std::uint64_t chunks = 0;
  bool finished = false;
  DownloadProgress progress{[&](std::optional<std::uint64_t> length) { announced = length; },
                            [&](std::uint64_t chunk) { chunks += chunk; }, [&] { finished = true; }};
  auto bytes = download_verified(**found, settings->key, progress);
  ASSERT_TRUE(bytes) << bytes.error();
  EXPECT_EQ(*bytes, file);
  EXPECT_EQ(announced, file.size());
  EXPECT_EQ(chunks, file.size());
  EXPECT_TRUE(finished);

  // Another key's signature, or a file other than the signed one, is refused.
  Release forged = **found;
  forged.signature = KeyPair().sign(file, comment_for("4.3.0"));
  EXPECT_FALSE(download_verified(forged, settings->key, {}));
  server.serve_bytes("/release.zip", file + "x");
  EXPECT_FALSE(download_verified(**found, settings->key, {}));
}

// A body that never ends stops at the size limit; one that stops coming,
// a cut one and a redirect to plain HTTP end in an error.
TEST_F(WinUpdater, DownloadsAreBoundedInSizeTimeAndAddress) {
  Server server;
  server.route("/endless", [](SOCKET c, const std::atomic<bool>& s) { endless(c, s, false); });
  server.route("/endless-announced", [](SOCKET c, const std::atomic<bool>& s) { endless(c, s, true); });
  server.route("/silent", silent);
  server.route("/cut", [](SOCKET conn, const std::atomic<bool>&) {
    Server::send_all(conn, "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nConnection: close\r\n\r\nonly this");
  });
  server.serve_bytes("/to-http", "", 302, "Location: " + server.url("/file") + "\r\n");
  server.serve_bytes("/file", "the file");

  const KeyPair key;
  const auto settings = read_settings({{"endpoints", {server.url("/feed.json")}}, {"pubkey", key.public_base64}});
  ASSERT_TRUE(settings);
  Limits limits;
  limits.max_download_bytes = 1 << 20;
  limits.max_feed_bytes = 1 << 16;
  for (const char* path : {"/endless", "/endless-announced"}) {
    Release release{*util::parse_semver("4.3.0"), std::nullopt, std::nullopt, std::string(current_target()),
                    server.url(path), key.sign("x", comment_for("4.3.0"))};
    const auto bytes = download_verified(release, settings->key, {}, limits);
    ASSERT_FALSE(bytes) << path;
    EXPECT_NE(bytes.error().find("the download is larger than the updater accepts"), std::string::npos)
        << path << ": " << bytes.error();
  }
  const auto feed = check_feed(server.url("/endless"), *util::parse_semver("4.2.1"), current_target(), limits);
  ASSERT_FALSE(feed);
  EXPECT_NE(feed.error().find("the release feed is too large"), std::string::npos) << feed.error();

  const test::RefusedDownload cases[] = {
      {"stalled body", server.url("/silent"), "http", 2s, 0ms},
      {"whole transfer too long", server.url("/silent"), "http", 60s, 2000ms},
      {"cut body", server.url("/cut"), "http", 30s, 0ms},
      {"redirect to plain HTTP", server.url("/to-http"), "http", 30s, 0ms},
      {"plain HTTP where only HTTPS is allowed", server.url("/file"), "https", 30s, 0ms},
  };
  for (const auto& c : cases) (void)test::expect_refused(c);
  // The same address is read when its protocol is allowed.
  platform::HttpStreamOptions plain;
  plain.url = server.url("/file");
  plain.protocols = "http";
  std::string body;
  const auto head = test::download(plain, body);
  ASSERT_TRUE(head) << head.error();
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(body, "the file");
}

// The plugin on the Win32 backend: a page's check, then its download and
// installation of the release, which needs the programs under their
// Windows names.
TEST_F(WinUpdater, ThePluginChecksDownloadsAndInstalls) {
  make_installation();
  Server server;
  const KeyPair key;
  const std::string file = make_archive(release_entries("4.3.0"), Format::TarGz);
  const nlohmann::json feed = {
      {"version", "4.3.0"},
      {"platforms",
       {{"windows-x86_64",
         {{"url", server.url("/release.tar.gz")}, {"signature", key.sign(file, comment_for("4.3.0"))}}}}}};
  server.serve_bytes("/feed.json", feed.dump());
  server.serve_bytes("/release.tar.gz", file);

  framework::Builder builder;
  Options options;
  options.installation = installation_;
  builder.plugin(make_plugin(options));
  framework::Context context;
  context.main_binary_name = "Quorvel Go";
  context.package.version = *util::parse_semver("4.2.1");
  for (const char* command : {"check", "download_and_install"}) {
    framework::CommandGrant grant;
    grant.windows = {"main"};
    context.permissions.allowed[std::string("plugin:updater|") + command].push_back(grant);
  }
  context.plugin_settings = {
      {"updater", {{"endpoints", {server.url("/feed.json")}}, {"pubkey", key.public_base64}}}};
  auto built = builder.build(std::move(context));
  ASSERT_TRUE(built) << built.error();
  framework::App app = std::move(*built);

  const auto call = [&](const std::string& command, nlohmann::json args) -> framework::InvokeResult {
    auto answer = test::start_page_call(app.handle(), "plugin:updater|" + command, std::move(args));
    if (answer.wait_for(60s) != std::future_status::ready) return {false, "no answer in time"};
    return answer.get();
  };
  const auto checked = call("check", nlohmann::json::object());
  ASSERT_TRUE(checked.ok) << checked.body;
  const auto found = nlohmann::json::parse(checked.body);
  ASSERT_TRUE(found.is_object()) << checked.body;
  EXPECT_EQ(found["version"], "4.3.0");
  const auto done = call("download_and_install", {{"rid", found["rid"]}, {"onEvent", "__CHANNEL__:1"}});
  ASSERT_TRUE(done.ok) << done.body;
  EXPECT_EQ(installed_version(), "release 4.3.0");
  expect_nothing_beside();

  app.handle().core().shutting_down.store(true);
  app.handle().core().window_backend->shutdown();
}

std::string format_name(const ::testing::TestParamInfo<Format>& info) {
  return info.param == Format::Zip ? "Zip" : "TarGz";
}

class WinInstall : public WinUpdater, public ::testing::WithParamInterface<Format> {};

// A signed release in either format replaces the installation and leaves
// nothing beside it.
TEST_P(WinInstall, AReleaseReplacesTheInstallation) {
  make_installation();
  const auto installed = install_archive(make_archive(release_entries("4.3.0"), GetParam()), installation_, kRequired);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(installed_version(), "release 4.3.0");
  EXPECT_EQ(read_bytes(installation_ / "Quorvel Go.exe"), "program 4.3.0");
  expect_nothing_beside();
}

INSTANTIATE_TEST_SUITE_P(Formats, WinInstall, ::testing::Values(Format::Zip, Format::TarGz), format_name);

// An installation cut off at each of its steps (here: an exception from
// the step, which leaves the folders as a crash would) is finished or
// undone by the recovery at the next start.
TEST_F(WinUpdater, AnInterruptedInstallationIsRecovered) {
  struct Case {
    const char* step;
    Recovery recovery;
    const char* version;
  };
  const Case cases[] = {
      {"unpacking", Recovery::Cleaned, "release 4.2.1"},
      {"swapping", Recovery::KeptOld, "release 4.2.1"},
      {"between renames", Recovery::KeptNew, "release 4.3.0"},
      {"swapped", Recovery::KeptNew, "release 4.3.0"},
  };
  for (const auto& c : cases) {
    fs::remove_all(installation_);
    make_installation();
    InstallHooks hooks;
    hooks.at = [&](std::string_view step) {
      if (step == c.step) throw std::runtime_error("cut off");
    };
    EXPECT_THROW((void)install_archive(make_archive(release_entries("4.3.0")), installation_, kRequired, {}, hooks),
                 std::runtime_error)
        << c.step;
    EXPECT_TRUE(fs::exists(tmp_.path() / L".Quorvel Go.update-journal")) << c.step;
    const auto recovered = recover_installation(installation_);
    ASSERT_TRUE(recovered) << c.step << ": " << recovered.error();
    EXPECT_EQ(*recovered, c.recovery) << c.step;
    EXPECT_EQ(installed_version(), c.version) << c.step;
    expect_nothing_beside();
  }
}

// A program that installs an update of its own installation cannot remove
// its old folder while it runs: the swap leaves that folder with the
// journal, and the next start's recovery removes it.
TEST_F(WinUpdater, TheOldFolderOfTheRunningProgramGoesAtTheNextStart) {
  constexpr const char* kArchive = "QUORVEL_TEST_INSTALL_ARCHIVE";
  if (const char* archive = std::getenv(kArchive)) {
    // The copy inside the installation: it updates its own installation.
    const auto folder = installation_folder();
    ASSERT_TRUE(folder) << folder.error();
    const auto installed =
        install_archive(read_bytes(platform::path_from_utf8(archive)), *folder, kRequired);
    ASSERT_TRUE(installed) << installed.error();
    return;
  }
  make_installation();
  const auto runner = installation_ / "runner.exe";
  fs::copy_file(test::own_folder() / "updater_win32_tests.exe", runner);
  const auto archive = tmp_.path() / "update.zip";
  std::ofstream(archive, std::ios::binary) << make_archive(release_entries("4.3.0"));
  platform::ProgramOptions options;
  options.extra_env = {{kArchive, platform::path_to_utf8(archive)}};
  const auto out = platform::run_program(
      platform::path_to_utf8(runner),
      {"--gtest_filter=WinUpdater.TheOldFolderOfTheRunningProgramGoesAtTheNextStart"}, options);
  ASSERT_TRUE(out) << out.error();
  ASSERT_TRUE(out->success()) << out->stdout_bytes;
  fs::remove(archive);

  EXPECT_EQ(installed_version(), "release 4.3.0");
  std::vector<std::string> beside;
  for (const auto& entry : fs::directory_iterator(tmp_.path())) beside.push_back(entry.path().filename().string());
  std::sort(beside.begin(), beside.end());
  ASSERT_EQ(beside.size(), 3u);
  EXPECT_EQ(beside[0], ".Quorvel Go.old-" + beside[0].substr(beside[0].size() - 6));
  EXPECT_EQ(beside[1], ".Quorvel Go.update-journal");
  // The running program's folder is whole until it has ended.
  EXPECT_TRUE(fs::exists(tmp_.path() / beside[0] / "runner.exe"));
  EXPECT_EQ(read_bytes(tmp_.path() / beside[0] / "resources" / "notes.txt"), "release 4.2.1");
  EXPECT_EQ(read_bytes(tmp_.path() / beside[0] / "quorvel-cli.exe"), "server 4.2.1");

  const auto recovered = recover_installation(installation_);
  ASSERT_TRUE(recovered) << recovered.error();
  EXPECT_EQ(*recovered, Recovery::KeptNew);
  EXPECT_EQ(installed_version(), "release 4.3.0");
  expect_nothing_beside();
}

// Archives that would write outside their folder, hold links, special
// names or lack a program change nothing.
TEST_F(WinUpdater, HostileArchivesAreRefused) {
  struct Case {
    const char* name;
    std::vector<Entry> extra;
    std::string error;
  };
  const Case cases[] = {
      {"parent path", {{"../evil.txt", "x"}}, "the update holds a path that leaves its folder"},
      {"parent path inside", {{"resources/../../evil.txt", "x"}}, "the update holds a path that leaves its folder"},
      {"absolute path", {{"/evil.txt", "x"}}, "the update holds an absolute path"},
      {"drive path", {{"C:/evil.txt", "x"}}, "the update holds a name this system cannot hold"},
      // libarchive reads backslashes as separators here.
      {"backslashes", {{"..\\..\\evil.txt", "x"}}, "the update holds a path that leaves its folder"},
      {"stream of a file", {{"Quorvel Go.exe:hidden", "x"}}, "the update holds a name this system cannot hold"},
      {"device name", {{"resources/nul.txt", "x"}}, "the update holds a name this system cannot hold"},
      {"link out of the tree", {{"resources/out", "", AE_IFLNK, "../../.."}}, "the update holds a link"},
      {"link inside the tree", {{"resources/in", "", AE_IFLNK, "notes.txt"}}, "the update holds a link"},
      {"hard link", {{"resources/hard", "", AE_IFREG, "../../evil.txt"}}, "the update holds a hard link"},
  };
  make_installation();
  const auto before = snapshot(installation_);
  for (const auto& c : cases) {
    for (const Format format : {Format::Zip, Format::TarGz}) {
      if (format == Format::Zip && (c.extra[0].type != AE_IFREG || !c.extra[0].link.empty())) continue;
      auto entries = release_entries("4.3.0");
      entries.insert(entries.end(), c.extra.begin(), c.extra.end());
      const auto installed = install_archive(make_archive(entries, format), installation_, kRequired);
      ASSERT_FALSE(installed) << c.name;
      EXPECT_TRUE(installed.error().starts_with(c.error)) << c.name << ": " << installed.error();
      EXPECT_EQ(snapshot(installation_), before) << c.name;
      expect_nothing_beside();
      EXPECT_FALSE(fs::exists(tmp_.path().parent_path() / "evil.txt")) << c.name;
    }
  }
  const auto without_server = install_archive(
      make_archive({{"Quorvel Go.exe", "program"}, {"resources/notes.txt", "x"}}), installation_, kRequired);
  ASSERT_FALSE(without_server);
  EXPECT_EQ(without_server.error(), "the update has no quorvel-cli.exe");
  const auto not_an_archive = install_archive("not an archive", installation_, kRequired);
  ASSERT_FALSE(not_an_archive);
  EXPECT_TRUE(not_an_archive.error().starts_with("the update is not a zip or gzip'd tar archive")) << not_an_archive.error();
  EXPECT_EQ(snapshot(installation_), before);
  expect_nothing_beside();
}

}  // namespace
}  // namespace qv::plugins::updater
