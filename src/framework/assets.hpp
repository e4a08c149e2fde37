#pragma once
// The embedded web interface: the files of the web build, compiled into the
// executable, and the rules by which a page request of the application's own
// origin is answered from them.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::framework {

struct CspHashSource {
  enum class Kind { Script, Style };
  Kind kind;
  std::string text;  // e.g. 'sha256-...'
};

// The asset table: exact-match lookups of stored (compressed) files.
class Assets {
 public:
  virtual ~Assets() = default;
  // The file's bytes, decoded anew on every call; nullopt when the key is
  // absent or its stream does not decode.
  virtual std::optional<std::string> get(std::string_view key) const = 0;
  // The global hash sources followed by those of `page`.
  virtual std::vector<CspHashSource> csp_hashes(std::string_view page) const = 0;
  // Every key, in table order.
  virtual std::vector<std::string> keys() const = 0;
  // The file's size before compression; nullopt when the key is absent or
  // the table does not know it.
  virtual std::optional<std::size_t> plain_size(std::string_view /*key*/) const { return std::nullopt; }
};

struct AssetResponse {
  std::string key;        // the key that was served, e.g. "/index.html"
  std::string bytes;      // the body
  std::string mime_type;  // from the file's kind
  std::optional<std::string> csp;  // for HTML pages when a policy is configured
};

// The content type of a file, from the extension of its key.
std::string mime_type_for(std::string_view key);

// Answers a request path of the application's own origin; nullopt when
// nothing, not even the fallback page, is there.
std::optional<AssetResponse> serve_asset(const Assets& assets, const std::string* csp_policy,
                                         std::string_view request_path);
// The same with a context's table and policy, either of which may be absent:
// without a table nothing is served.
std::optional<AssetResponse> serve_asset(const std::shared_ptr<const Assets>& assets,
                                         const std::optional<std::string>& csp_policy, std::string_view request_path);

// Whether answering `request_path` is quick enough for the thread that draws:
// the file it is served from is known and decodes in a few milliseconds.
// A request answered there is ready at once, where a trip to a worker and
// back costs the page as much as the decoding itself; larger files go to a
// worker, so that drawing never waits on them.
bool serve_inline(const Assets& assets, std::string_view request_path);

}  // namespace qv::framework
