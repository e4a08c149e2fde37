/*
 * Answers asset lookups from a record of compiled-in brotli streams. Construction indexes the
 * record's keys by position; each lookup turns a key into a position and reads that file's entry,
 * and fetching a file also decodes its stream into a new string. The record and the index only
 * view the embedder's data, so that data must outlive the table.
 */
#include "framework/asset_table.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>

namespace qv::framework {

std::optional<std::string> brotli_decode(std::string_view stored, std::size_t size_hint) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!decoder) return std::nullopt;

  std::string out;
  // The extra byte keeps the buffer from being empty, because doubling a size of 0 would never
  // grow it. An exact hint of 1000 gives 1001 bytes, enough for the whole file without growing.
  out.resize(std::max<std::size_t>(size_hint, stored.size()) + 1);
  std::size_t produced = 0;
  auto next_in = reinterpret_cast<const std::uint8_t*>(stored.data());
  std::size_t available_in = stored.size();
  for (;;) {
    std::size_t available_out = out.size() - produced;
    // Computed afresh on each pass, since growing the string may move its bytes.
    auto next_out = reinterpret_cast<std::uint8_t*>(out.data()) + produced;
    const auto result =
        BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    produced = out.size() - available_out;
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // Bytes after the end of the stream mean the stored data is not
        // what the embedder wrote; treat it like any other broken stream.
        if (available_in != 0) return std::nullopt;
        out.resize(produced);
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        out.resize(out.size() * 2);
        break;
      // The whole stream is offered from the first call, so no further input can follow.
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:  // the stream is cut short
      case BROTLI_DECODER_RESULT_ERROR:
      default:
        return std::nullopt;
    }
  }
}

AssetTable::AssetTable(EmbeddedAssetRecord record) : record_(record) {
  index_.reserve(record_.files.size());
  // With a duplicate key, emplace keeps the position of the first file.
  for (std::size_t i = 0; i < record_.files.size(); ++i) index_.emplace(record_.files[i].key, i);
}

std::optional<std::string> AssetTable::get(std::string_view key) const {
  const auto it = index_.find(key);
  if (it == index_.end()) return std::nullopt;
  const EmbeddedFile& file = record_.files[it->second];
  return brotli_decode(file.stored, file.plain_size);
}

std::optional<std::size_t> AssetTable::plain_size(std::string_view key) const {
  const auto it = index_.find(key);
  if (it == index_.end()) return std::nullopt;
  return record_.files[it->second].plain_size;
}

std::vector<CspHashSource> AssetTable::csp_hashes(std::string_view page) const {
  std::vector<CspHashSource> sources;
  for (const auto& hash : record_.global_hashes) sources.push_back({hash.kind, std::string(hash.text)});
  for (const auto& entry : record_.page_hashes) {
    if (entry.page != page) continue;
    for (const auto& hash : entry.sources) sources.push_back({hash.kind, std::string(hash.text)});
    // The first entry for the page is the one used; a page without an entry gets the global
    // sources alone.
    break;
  }
  return sources;
}

std::vector<std::string> AssetTable::keys() const {
  std::vector<std::string> keys;
  keys.reserve(record_.files.size());
  for (const auto& file : record_.files) keys.emplace_back(file.key);
  return keys;
}

}  // namespace qv::framework
