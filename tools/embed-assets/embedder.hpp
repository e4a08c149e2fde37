#pragma once
// The asset embedder: turns the web build's output folder into a C++ source
// that defines the asset table (every file brotli-compressed, the script hash
// sources for the content security policy, the inline-script hashes of every
// HTML page).

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace qv::embed {

// Every CR LF pair replaced by LF; a lone CR stays.
std::string normalize_crlf(std::string_view text);

// "'sha256-" + Base64 (standard alphabet, padded) of the SHA-256 digest of
// `text` after CR LF normalisation + "'".
std::string sha256_hash_source(std::string_view text);

// The texts of the inline scripts of an HTML page: every <script> element
// without a src attribute, outside comments, in document order.
std::vector<std::string> inline_scripts(std::string_view html);

struct InputFile {
  std::string key;  // "/" + the relative path, "/" separated
  std::filesystem::path path;
};

// The regular files below `dir`, depth first, the entries of each folder in
// the order of their names compared without regard to ASCII case.
std::expected<std::vector<InputFile>, std::string> collect_files(const std::filesystem::path& dir);

std::expected<std::string, std::string> brotli_encode(std::string_view data, int quality);

struct Options {
  // The fully qualified name of the generated function that returns the
  // record, e.g. "qv::framework::embedded_asset_record".
  std::string function = "qv::framework::embedded_asset_record";
  // Brotli quality for files up to `large_file_bytes`, and for larger ones.
  // The maximum quality on megabyte-sized bundles and source maps costs tens
  // of seconds per build for a few percent of size.
  int quality = 11;
  int large_quality = 9;
  std::size_t large_file_bytes = 512 * 1024;
  unsigned threads = 4;
};

// Reads `dir` and renders the generated C++ source.
std::expected<std::string, std::string> generate_table_source(const std::filesystem::path& dir,
                                                              const Options& options);

// A C++ string literal holding exactly `bytes`, split over lines.
std::string cpp_string_literal(std::string_view bytes);

}  // namespace qv::embed
