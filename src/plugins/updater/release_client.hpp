#pragma once
// The network half of the updater: reading the release feed and downloading
// a release, each bounded in size and time, and the download verified
// against the updater's minisign key before anyone may install it.
//
// Addresses must use HTTPS; plain HTTP is accepted only for a loopback host
// (a feed served on this machine), and then without any proxy.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "plugins/updater/feed.hpp"
#include "plugins/updater/minisign.hpp"
#include "platform/http_get.hpp"
#include "util/semver.hpp"

namespace qv::plugins::updater {

// The updater's settings from the application context:
// {"endpoints": [one URL], "pubkey": Base64 of a minisign public-key file}.
struct Settings {
  std::string endpoint;
  PublicKey key;
};
std::expected<Settings, std::string> read_settings(const nlohmann::json& settings);

// The request options for `url`, or why the address is refused.
std::expected<platform::HttpStreamOptions, std::string> request_for(std::string_view url);

struct Limits {
  std::uint64_t max_feed_bytes = 1 << 20;
  std::uint64_t max_download_bytes = 512ull << 20;  // held in memory until installed
  std::chrono::milliseconds feed_timeout{30'000};
  std::chrono::milliseconds download_timeout{60 * 60'000};
};

// The feed's release for `target` when it is newer than `current`; none on
// a 204 answer, an older or equal version or no entry for the target.
std::expected<std::optional<Release>, std::string> check_feed(std::string_view endpoint, const util::SemVer& current,
                                                              std::string_view target, const Limits& limits = {});

// What a download reports while it runs.
struct DownloadProgress {
  std::function<void(std::optional<std::uint64_t> content_length)> started;
  std::function<void(std::uint64_t chunk_length)> chunk;
  std::function<void()> finished;
  // When set, the download stops at its next piece once this turns true.
  const std::atomic<bool>* abandon = nullptr;
};

// The trusted comment that the signature of a release carries, as
// scripts/release.sh writes it: "Quorvel Go <version> <target>". Signed
// together with the signature, it ties the file to the version and target
// that it was released as, so that an older signed file cannot be offered
// as a newer release.
std::expected<void, std::string> check_release_comment(std::string_view trusted_comment, const Release& release);

// Downloads the release's file and returns its bytes only when the
// release's signature verifies against `key` and names the release's
// version and target. A signature that cannot be the key's is refused before
// anything is fetched.
std::expected<std::string, std::string> download_verified(const Release& release, const PublicKey& key,
                                                          const DownloadProgress& progress, const Limits& limits = {});

// The target this build updates: "<os>-<arch>", e.g. "linux-x86_64".
std::string_view current_target();

}  // namespace qv::plugins::updater
