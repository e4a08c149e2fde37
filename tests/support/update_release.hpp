#pragma once
// Releases for the updater's tests: minisign key pairs and signatures made by
// Debian's `minisign` program, release archives packed with GNU tar, a
// snapshot of an installation folder to tell whether anything changed, and
// the release feed with its files served on a loopback port.

#include <gtest/gtest.h>
#include <httplib.h>
#include <sodium.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/run_program.hpp"
#include "plugins/updater/release_client.hpp"

namespace qv::test {

inline std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_bytes(const std::filesystem::path& path, std::string_view bytes,
                        std::filesystem::perms perms = std::filesystem::perms::owner_read |
                                                       std::filesystem::perms::owner_write) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  std::filesystem::permissions(path, perms);
}

inline std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

// Runs a program that must succeed; its output.
inline platform::ProgramOutput run_tool(const std::string& program, const std::vector<std::string>& args,
                                        const std::optional<std::filesystem::path>& cwd = std::nullopt) {
  platform::ProgramOptions options;
  options.working_dir = cwd;
  auto out = platform::run_program(program, args, options);
  EXPECT_TRUE(out) << program << ": " << (out ? "" : out.error());
  if (!out) return {};
  EXPECT_TRUE(out->success()) << program << " failed: " << out->stderr_bytes;
  return *out;
}

// A minisign key pair made by the minisign program, without a password.
struct KeyPair {
  std::filesystem::path public_file;
  std::filesystem::path secret_file;
  std::string public_base64() const { return base64(read_bytes(public_file)); }
};

inline KeyPair make_key_pair(const std::filesystem::path& folder, const std::string& name) {
  KeyPair pair{folder / (name + ".pub"), folder / (name + ".key")};
  run_tool("minisign", {"-G", "-W", "-f", "-p", pair.public_file.string(), "-s", pair.secret_file.string()});
  return pair;
}

// The trusted comment that scripts/release.sh signs with a release, and
// that the updater compares with the feed.
inline std::string release_comment(const std::string& version,
                                   std::string_view target = plugins::updater::current_target()) {
  return "Quorvel Go " + version + " " + std::string(target);
}

// The Base64 of the signature file that minisign writes for `file`, with
// `trusted_comment`.
inline std::string sign(const KeyPair& key, const std::filesystem::path& file, const std::string& trusted_comment,
                        bool legacy = false) {
  const auto sig = file.string() + ".minisig";
  std::vector<std::string> args = {"-S", "-s", key.secret_file.string(), "-m", file.string(), "-x", sig,
                                   "-t", trusted_comment};
  if (legacy) args.insert(args.begin() + 1, "-l");
  run_tool("minisign", args);
  return base64(read_bytes(sig));
}

// A release folder "app-<version>" in `folder`, packed with GNU tar into
// "quorvel-go-<version>.tar.gz" there: the programs print their version.
// Returns the archive's bytes.
inline std::string make_release(const std::filesystem::path& folder, const std::string& version,
                                const std::string& main_binary) {
  namespace fs = std::filesystem;
  const auto app = folder / ("app-" + version);
  const auto exec = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec;
  write_bytes(app / main_binary, "#!/bin/sh\necho \"Quorvel Go " + version + "\"\n", exec);
  write_bytes(app / "quorvel-cli", "#!/bin/sh\necho \"quorvel-cli " + version + "\"\n", exec);
  write_bytes(app / "quorvel-unit-init", "#!/bin/sh\n", exec);
  write_bytes(app / "resources" / "notes.txt", "release " + version + "\n");
  const auto archive = folder / ("quorvel-go-" + version + ".tar.gz");
  run_tool("tar", {"-czf", archive.string(), "-C", app.string(), "."});
  return read_bytes(archive);
}

// The tree below a folder, path -> content (links as "-> target"), to tell
// whether anything changed.
inline std::map<std::string, std::string> snapshot(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> tree;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const auto rel = fs::relative(entry.path(), folder).string();
    if (entry.is_symlink()) {
      tree[rel] = "-> " + fs::read_symlink(entry.path()).string();
    } else if (entry.is_regular_file()) {
      tree[rel] = read_bytes(entry.path()) + "|" + std::to_string(static_cast<int>(entry.status().permissions()));
    } else {
      tree[rel] = "<dir>";
    }
  }
  return tree;
}

// The release feed and its files, served on a loopback port.
class FeedServer {
 public:
  FeedServer() {
    server_.Get("/feed.json", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      ++feed_requests_;
      res.status = feed_status_;
      if (feed_status_ != 204) res.set_content(feed_, "application/json");
    });
    server_.Get("/release.tar.gz", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      ++file_requests_;
      res.set_content(file_, "application/gzip");
    });
    // Announces the whole file, sends half of it and closes the connection.
    server_.Get("/cut.tar.gz", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      const std::string file = file_;
      res.set_content_provider(file.size(), "application/gzip",
                               [file](size_t offset, size_t, httplib::DataSink& sink) {
                                 if (offset > 0) return false;
                                 sink.write(file.data(), file.size() / 2);
                                 return true;
                               });
    });
    // Sends the first half of the file, then waits for release_slow().
    server_.Get("/slow.tar.gz", [this](const httplib::Request&, httplib::Response& res) {
      std::string file;
      {
        std::lock_guard lock(mutex_);
        file = file_;
      }
      res.set_content_provider(file.size(), "application/gzip",
                               [this, file](size_t offset, size_t, httplib::DataSink& sink) {
                                 if (offset == 0) {
                                   sink.write(file.data(), file.size() / 2);
                                   std::lock_guard lock(mutex_);
                                   slow_half_sent_ = true;
                                   changed_.notify_all();
                                   return true;
                                 }
                                 std::unique_lock lock(mutex_);
                                 changed_.wait(lock, [&] { return slow_released_; });
                                 lock.unlock();
                                 sink.write(file.data() + offset, file.size() - offset);
                                 return true;
                               });
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~FeedServer() {
    release_slow();
    server_.stop();
    thread_.join();
  }
  FeedServer(const FeedServer&) = delete;
  FeedServer& operator=(const FeedServer&) = delete;

  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  void set_feed(int status, std::string body) {
    std::lock_guard lock(mutex_);
    feed_status_ = status;
    feed_ = std::move(body);
  }
  void set_file(std::string bytes) {
    std::lock_guard lock(mutex_);
    file_ = std::move(bytes);
  }
  // A feed offering `version` for this build's target.
  void offer(const std::string& version, const std::string& signature, const std::string& path = "/release.tar.gz") {
    nlohmann::json feed = {{"version", "v" + version},
                           {"notes", "Fixes and improvements."},
                           {"pub_date", "2026-12-01T10:00:00Z"},
                           {"platforms",
                            {{std::string(plugins::updater::current_target()),
                              {{"url", url(path)}, {"signature", signature}}},
                             {"windows-x86_64", {{"url", "https://example.invalid/x.zip"}, {"signature", "x"}}}}}};
    set_feed(200, feed.dump());
  }
  // How often the feed and the release file were asked for.
  int feed_requests() const {
    std::lock_guard lock(mutex_);
    return feed_requests_;
  }
  int file_requests() const {
    std::lock_guard lock(mutex_);
    return file_requests_;
  }
  // Whether "/slow.tar.gz" has sent its first half, waiting up to `bound`.
  bool wait_slow_half_sent(std::chrono::milliseconds bound) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, bound, [&] { return slow_half_sent_; });
  }
  void release_slow() {
    std::lock_guard lock(mutex_);
    slow_released_ = true;
    changed_.notify_all();
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  int feed_status_ = 200;
  std::string feed_;
  std::string file_;
  int feed_requests_ = 0;
  int file_requests_ = 0;
  std::condition_variable changed_;
  bool slow_half_sent_ = false;
  bool slow_released_ = false;
};

}  // namespace qv::test
