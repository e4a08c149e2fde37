#include "tools/embed-assets/embedder.hpp"

#include <brotli/encode.h>
#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <system_error>
#include <thread>

namespace qv::embed {
namespace fs = std::filesystem;

namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool iless(std::string_view a, std::string_view b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](char x, char y) { return lower(x) < lower(y); });
}

bool istarts_with(std::string_view text, std::size_t at, std::string_view prefix) {
  if (text.size() - std::min(at, text.size()) < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (lower(text[at + i]) != prefix[i]) return false;
  }
  return true;
}

std::size_t ifind(std::string_view text, std::string_view needle, std::size_t from) {
  for (std::size_t i = from; i + needle.size() <= text.size(); ++i) {
    if (istarts_with(text, i, needle)) return i;
  }
  return std::string_view::npos;
}

bool is_html_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::expected<std::string, std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected("cannot open " + path.string());
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::unexpected("cannot read " + path.string());
  return data;
}

// Reads the attributes of a start tag beginning after "<script"; returns the
// position after its ">" and whether a src attribute is present.
std::pair<std::size_t, bool> scan_script_tag(std::string_view html, std::size_t pos) {
  bool has_src = false;
  while (pos < html.size()) {
    const char c = html[pos];
    if (c == '>') return {pos + 1, has_src};
    if (is_html_space(c) || c == '/') {
      ++pos;
      continue;
    }
    const std::size_t name_start = pos;
    while (pos < html.size() && !is_html_space(html[pos]) && html[pos] != '=' && html[pos] != '>' &&
           html[pos] != '/') {
      ++pos;
    }
    const auto name = html.substr(name_start, pos - name_start);
    if (name.size() == 3 && istarts_with(name, 0, "src")) has_src = true;
    while (pos < html.size() && is_html_space(html[pos])) ++pos;
    if (pos < html.size() && html[pos] == '=') {
      ++pos;
      while (pos < html.size() && is_html_space(html[pos])) ++pos;
      if (pos < html.size() && (html[pos] == '"' || html[pos] == '\'')) {
        const std::size_t close = html.find(html[pos], pos + 1);
        pos = close == std::string_view::npos ? html.size() : close + 1;
      } else {
        while (pos < html.size() && !is_html_space(html[pos]) && html[pos] != '>') ++pos;
      }
    }
  }
  return {html.size(), has_src};
}

struct Compressed {
  std::string stored;
  std::size_t plain_size = 0;
  std::string error;
};

std::string kind_name() { return "::qv::framework::CspHashSource::Kind::Script"; }

}  // namespace

std::string normalize_crlf(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out.push_back(text[i]);
  }
  return out;
}

std::string sha256_hash_source(std::string_view text) {
  const std::string normalized = normalize_crlf(text);
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(normalized.data()), normalized.size());
  char base64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(base64, sizeof base64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(base64) + "'";
}

std::vector<std::string> inline_scripts(std::string_view html) {
  std::vector<std::string> scripts;
  std::size_t pos = 0;
  while (pos < html.size()) {
    const std::size_t lt = html.find('<', pos);
    if (lt == std::string_view::npos) break;
    if (html.compare(lt, 4, "<!--") == 0) {
      const std::size_t end = html.find("-->", lt + 4);
      pos = end == std::string_view::npos ? html.size() : end + 3;
      continue;
    }
    const std::size_t after_name = lt + 7;
    if (!istarts_with(html, lt, "<script") ||
        (after_name < html.size() && !is_html_space(html[after_name]) && html[after_name] != '>' &&
         html[after_name] != '/')) {
      pos = lt + 1;
      continue;
    }
    const auto [content_start, has_src] = scan_script_tag(html, after_name);
    // The element's text runs to the first "</script", whatever follows it.
    const std::size_t close = ifind(html, "</script", content_start);
    const std::size_t content_end = close == std::string_view::npos ? html.size() : close;
    if (!has_src) scripts.emplace_back(html.substr(content_start, content_end - content_start));
    pos = content_end;
  }
  return scripts;
}

std::expected<std::vector<InputFile>, std::string> collect_files(const fs::path& dir) {
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return std::unexpected("not a folder: " + dir.string());

  std::vector<InputFile> files;
  // Depth first, so that a folder's files and subfolders keep their place
  // among its other entries.
  auto walk = [&](auto& self, const fs::path& folder, const std::string& prefix) -> std::optional<std::string> {
    std::vector<fs::directory_entry> entries;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(*it);
    if (ec) return "cannot list " + folder.string() + ": " + ec.message();
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
      const std::string an = a.path().filename().string(), bn = b.path().filename().string();
      if (iless(an, bn)) return true;
      if (iless(bn, an)) return false;
      return an < bn;
    });
    for (const auto& entry : entries) {
      const std::string name = entry.path().filename().string();
      const std::string key = prefix + "/" + name;
      if (entry.is_directory(ec)) {
        if (auto error = self(self, entry.path(), key)) return error;
      } else if (entry.is_regular_file(ec)) {
        files.push_back({key, entry.path()});
      }
    }
    return std::nullopt;
  };
  if (auto error = walk(walk, dir, "")) return std::unexpected(*error);
  return files;
}

std::expected<std::string, std::string> brotli_encode(std::string_view data, int quality) {
  std::string out(BrotliEncoderMaxCompressedSize(data.size()), '\0');
  if (out.empty()) return std::unexpected(std::string("file too large to compress"));
  std::size_t size = out.size();
  const int window = data.size() > (1u << 22) ? BROTLI_MAX_WINDOW_BITS : BROTLI_DEFAULT_WINDOW;
  if (!BrotliEncoderCompress(quality, window, BROTLI_MODE_GENERIC, data.size(),
                             reinterpret_cast<const std::uint8_t*>(data.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    return std::unexpected(std::string("brotli compression failed"));
  }
  out.resize(size);
  return out;
}

std::string cpp_string_literal(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 3 + 16);
  out += '"';
  std::size_t line = 0;
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    // Printable ASCII goes as it is; everything else as a three-digit octal
    // escape, which can never swallow a following digit.
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
      out += static_cast<char>(c);
      ++line;
    } else {
      out += '\\';
      out += static_cast<char>('0' + ((c >> 6) & 7));
      out += static_cast<char>('0' + ((c >> 3) & 7));
      out += static_cast<char>('0' + (c & 7));
      line += 4;
    }
    if (line >= 120) {
      out += "\"\n    \"";
      line = 0;
    }
  }
  out += '"';
  return out;
}

std::expected<std::string, std::string> generate_table_source(const fs::path& dir, const Options& options) {
  if (sodium_init() < 0) return std::unexpected(std::string("libsodium failed to initialise"));
  const auto files = collect_files(dir);
  if (!files) return std::unexpected(files.error());

  const auto separator = options.function.rfind("::");
  const std::string ns = separator == std::string::npos ? "" : options.function.substr(0, separator);
  const std::string function =
      separator == std::string::npos ? options.function : options.function.substr(separator + 2);
  if (function.empty()) return std::unexpected("no function name in " + options.function);

  // Compression dominates the run time, so the files are spread over a few
  // threads; the result does not depend on the order they finish in.
  std::vector<Compressed> compressed(files->size());
  std::vector<std::string> plain(files->size());
  for (std::size_t i = 0; i < files->size(); ++i) {
    auto data = read_file((*files)[i].path);
    if (!data) return std::unexpected(data.error());
    plain[i] = std::move(*data);
  }
  std::atomic<std::size_t> next{0};
  auto worker = [&] {
    for (std::size_t i = next++; i < plain.size(); i = next++) {
      const int quality = plain[i].size() > options.large_file_bytes ? options.large_quality : options.quality;
      auto stored = brotli_encode(plain[i], quality);
      compressed[i].plain_size = plain[i].size();
      if (stored) {
        compressed[i].stored = std::move(*stored);
      } else {
        compressed[i].error = (*files)[i].key + ": " + stored.error();
      }
    }
  };
  std::vector<std::jthread> workers;
  for (unsigned t = 1; t < std::max(1u, options.threads); ++t) workers.emplace_back(worker);
  worker();
  workers.clear();
  for (const auto& c : compressed) {
    if (!c.error.empty()) return std::unexpected(c.error);
  }

  // The global hash sources: one per script file, in the walk order of the
  // files, which compares names without regard to case.
  std::vector<std::string> global_hashes;
  struct PageHashes {
    std::string page;
    std::vector<std::string> hashes;
  };
  std::vector<PageHashes> pages;
  for (std::size_t i = 0; i < files->size(); ++i) {
    const std::string& key = (*files)[i].key;
    if (ends_with(key, ".js")) global_hashes.push_back(sha256_hash_source(plain[i]));
    if (ends_with(key, ".html")) {
      PageHashes page{key, {}};
      for (const auto& script : inline_scripts(plain[i])) page.hashes.push_back(sha256_hash_source(script));
      pages.push_back(std::move(page));
    }
  }

  std::ostringstream out;
  out << "// Generated by embed-assets from the web build; do not edit.\n"
         "#include \"framework/asset_table.hpp\"\n\n"
         "namespace {\n\n";
  for (std::size_t i = 0; i < compressed.size(); ++i) {
    out << "constexpr char kStored" << i << "[] =\n    " << cpp_string_literal(compressed[i].stored) << ";\n\n";
  }
  out << "constexpr ::qv::framework::EmbeddedFile kFiles[] = {\n";
  for (std::size_t i = 0; i < compressed.size(); ++i) {
    out << "    {" << cpp_string_literal((*files)[i].key) << ", {kStored" << i << ", sizeof kStored" << i
        << " - 1}, " << compressed[i].plain_size << "u},\n";
  }
  if (compressed.empty()) out << "    {{}, {}, 0u},\n";  // an array cannot be empty; the span below skips it
  out << "};\n\n";

  auto hash_array = [&](const std::string& name, const std::vector<std::string>& hashes) {
    out << "constexpr ::qv::framework::EmbeddedHashSource " << name << "[] = {\n";
    for (const auto& hash : hashes) out << "    {" << kind_name() << ", " << cpp_string_literal(hash) << "},\n";
    if (hashes.empty()) out << "    {" << kind_name() << ", {}},\n";
    out << "};\n\n";
  };
  hash_array("kGlobalHashes", global_hashes);
  for (std::size_t i = 0; i < pages.size(); ++i) hash_array("kPageHashes" + std::to_string(i), pages[i].hashes);
  out << "constexpr ::qv::framework::EmbeddedPageHashes kPages[] = {\n";
  for (std::size_t i = 0; i < pages.size(); ++i) {
    out << "    {" << cpp_string_literal(pages[i].page) << ", {kPageHashes" << i << ", "
        << pages[i].hashes.size() << "u}},\n";
  }
  if (pages.empty()) out << "    {{}, {}},\n";
  out << "};\n\n"
         "}  // namespace\n\n";

  if (!ns.empty()) out << "namespace " << ns << " {\n\n";
  out << "::qv::framework::EmbeddedAssetRecord " << function << "() {\n"
      << "  return {{kFiles, " << compressed.size() << "u}, {kGlobalHashes, " << global_hashes.size()
      << "u}, {kPages, " << pages.size() << "u}};\n"
      << "}\n";
  if (!ns.empty()) out << "\n}  // namespace " << ns << "\n";
  return out.str();
}

}  // namespace qv::embed
