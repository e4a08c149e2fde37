#pragma once
// The asset table of the embedded web interface: the compiled-in record that
// the asset embedder (tools/embed-assets) writes from the web build, and the
// `Assets` implementation that answers lookups from it.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "framework/assets.hpp"

namespace qv::framework {

// One file of the web build, brotli-compressed. All views point into the
// executable's read-only data.
struct EmbeddedFile {
  std::string_view key;     // "/" + the path below the build folder, "/" separated
  std::string_view stored;  // the brotli stream
  std::size_t plain_size;   // the file's size before compression, a hint for decoding
};

struct EmbeddedHashSource {
  CspHashSource::Kind kind;
  std::string_view text;  // e.g. 'sha256-...'
};

// The hash sources of the inline scripts of one HTML page.
struct EmbeddedPageHashes {
  std::string_view page;
  std::span<const EmbeddedHashSource> sources;
};

// The record as the embedder writes it: the files in table order, the hash
// sources of every script file of the build, and the per-page hash sources.
struct EmbeddedAssetRecord {
  std::span<const EmbeddedFile> files;
  std::span<const EmbeddedHashSource> global_hashes;
  std::span<const EmbeddedPageHashes> page_hashes;
};

// Decodes a complete brotli stream; nullopt when it is malformed, truncated or
// followed by stray bytes. `size_hint` only sizes the first buffer.
std::optional<std::string> brotli_decode(std::string_view stored, std::size_t size_hint);

class AssetTable final : public Assets {
 public:
  explicit AssetTable(EmbeddedAssetRecord record);

  // Decodes anew on every call and caches nothing, so concurrent requests
  // share no mutable state.
  std::optional<std::string> get(std::string_view key) const override;
  std::vector<CspHashSource> csp_hashes(std::string_view page) const override;
  std::vector<std::string> keys() const override;
  std::optional<std::size_t> plain_size(std::string_view key) const override;

  const EmbeddedAssetRecord& record() const { return record_; }

 private:
  EmbeddedAssetRecord record_;
  // Key -> position in record_.files; keys are exact, case included.
  std::unordered_map<std::string_view, std::size_t> index_;
};

// The web interface's own table. It is defined by the source that the
// embedder generates from web/dist, which only the executable (and the tests
// that check the real table) link.
EmbeddedAssetRecord embedded_asset_record();

}  // namespace qv::framework
