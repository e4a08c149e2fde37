#include "framework/assets.hpp"

#include <array>

#include "framework/csp.hpp"
#include "framework/log_targets.hpp"
#include "framework/random_text.hpp"
#include "logging/log.hpp"
#include "util/text.hpp"

namespace qv::framework {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes %XX escapes; a "%" that does not start a valid escape stays as it
// is. The bytes are then read as UTF-8, invalid sequences replaced.
std::string percent_decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]);
      const int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        bytes.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    bytes.push_back(text[i]);
  }
  return util::utf8_lossy(bytes);
}

// "/" followed by the path's components; "/" and "\" both separate them and
// empty components (repeated separators) are skipped.
std::string key_from_path(std::string_view path) {
  std::string key;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/' || path[i] == '\\') {
      if (i > start) {
        key += '/';
        key.append(path.substr(start, i - start));
      }
      start = i + 1;
    }
  }
  return key.empty() ? "/" : key;
}

std::string_view extension_of(std::string_view key) {
  const auto slash = key.rfind('/');
  const auto dot = key.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  return key.substr(dot + 1);
}

// Replaces every occurrence of `marker` in `page` with a fresh nonce and
// returns the nonce sources, one per occurrence.
std::vector<std::string> replace_markers(std::string& page, std::string_view marker) {
  std::vector<std::string> sources;
  for (std::size_t at = page.find(marker); at != std::string::npos; at = page.find(marker, at)) {
    const std::string nonce = random_hex(16);
    page.replace(at, marker.size(), nonce);
    at += nonce.size();
    sources.push_back("'nonce-" + nonce + "'");
  }
  return sources;
}

// The keys that a request path is served from, in the order they are tried:
// the file itself, the page of that name, the folder's page, and the
// application's page as the fallback.
std::array<std::string, 4> candidate_keys(std::string_view request_path) {
  std::string_view path = request_path;
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::string decoded = percent_decode(path);
  std::string_view rest = decoded;
  if (rest.empty()) {
    rest = "index.html";
  } else if (rest.front() == '/') {
    rest.remove_prefix(1);
  }
  const std::string key = key_from_path(rest);
  return {key, key + ".html", key + "/index.html", "/index.html"};
}

// The main script bundle (240 KiB) decodes in 2.5 ms here (assets_bench):
// a file up to this size in about 5 ms, under a third of a frame.
constexpr std::size_t kInlineDecodeLimit = 512 * 1024;

}  // namespace

std::string mime_type_for(std::string_view key) {
  const std::string ext = util::ascii_lower(extension_of(key));
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 21> kTypes{{
      {"html", "text/html"},
      {"htm", "text/html"},
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"css", "text/css"},
      {"json", "application/json"},
      {"map", "application/json"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"ico", "image/x-icon"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},
      {"otf", "font/otf"},
      {"wasm", "application/wasm"},
      {"txt", "text/plain"},
      {"xml", "application/xml"},
  }};
  for (const auto& [e, type] : kTypes)
    if (e == ext) return std::string(type);
  return "application/octet-stream";
}

bool serve_inline(const Assets& assets, std::string_view request_path) {
  for (const auto& key : candidate_keys(request_path)) {
    if (const auto size = assets.plain_size(key)) return *size <= kInlineDecodeLimit;
  }
  return false;
}

std::optional<AssetResponse> serve_asset(const Assets& assets, const std::string* csp_policy,
                                         std::string_view request_path) {
  const std::array<std::string, 4> candidates = candidate_keys(request_path);
  std::optional<std::string> bytes;
  std::string served;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    bytes = assets.get(candidates[i]);
    if (bytes) {
      served = candidates[i];
      break;
    }
    if (i + 1 < candidates.size()) {
      log::debug(target::kProtocol, "asset not found, trying the next candidate",
                 {{"path", candidates[i]}, {"next", candidates[i + 1]}});
    }
  }
  if (!bytes) {
    log::error(target::kProtocol, "asset not found", {{"path", candidates.front()}});
    return std::nullopt;
  }

  AssetResponse response;
  response.key = served;
  response.mime_type = mime_type_for(served);
  if (served.ends_with(".html") && csp_policy) {
    std::string page = util::utf8_lossy(*bytes);
    auto policy = parse_csp(*csp_policy);
    const auto hashes = assets.csp_hashes(served);
    for (const auto kind : {CspHashSource::Kind::Script, CspHashSource::Kind::Style}) {
      const bool script = kind == CspHashSource::Kind::Script;
      std::vector<std::string> sources = replace_markers(page, script ? kScriptNonceMarker : kStyleNonceMarker);
      for (const auto& h : hashes)
        if (h.kind == kind) sources.push_back(h.text);
      extend_directive(policy, script ? "script-src" : "style-src", sources);
    }
    response.csp = format_csp(policy);
    response.bytes = std::move(page);
  } else {
    response.bytes = std::move(*bytes);
  }
  return response;
}

std::optional<AssetResponse> serve_asset(const std::shared_ptr<const Assets>& assets,
                                         const std::optional<std::string>& csp_policy, std::string_view request_path) {
  if (!assets) return std::nullopt;
  return serve_asset(*assets, csp_policy ? &*csp_policy : nullptr, request_path);
}

}  // namespace qv::framework
