/*
 * Reads a proxy exception variable, splits its value into hosts, appends the missing loopback
 * hosts and writes the list back. Existing entries keep their order and spelling, so a second pass
 * over the result changes nothing.
 */
#include "shell/lib/no_proxy.hpp"

#include "platform/environment.hpp"
#include "shell/lib/fatal.hpp"
#include "util/text.hpp"

namespace qv::shell {
namespace {

constexpr std::string_view kLoopbackHosts[] = {"127.0.0.1", "localhost", "::1"};

}  // namespace

std::vector<std::string> collect_no_proxy_entries(std::string_view value) {
  std::vector<std::string> entries;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = value.find(',', start);
    const std::string_view piece =
        util::trim_unicode(value.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (!piece.empty()) entries.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    // After a trailing comma, start equals the length of value; substr still accepts that and
    // yields an empty piece, which is dropped.
    start = comma + 1;
  }
  return entries;
}

// With "a.com, ,LOCALHOST" the blank entry goes, LOCALHOST counts as localhost, and only the two
// numeric hosts are appended. An empty value yields all three loopback hosts.
std::string loopback_no_proxy_value(std::string_view current) {
  std::vector<std::string> entries = collect_no_proxy_entries(current);
  for (std::string_view host : kLoopbackHosts) {
    bool present = false;
    for (const auto& e : entries) present = present || util::ascii_iequals(e, host);
    if (!present) entries.emplace_back(host);
  }
  std::string joined;
  for (const auto& e : entries) {
    if (!joined.empty()) joined += ',';
    joined += e;
  }
  return joined;
}

void add_loopback_no_proxy(const char* variable) {
  const std::optional<std::string> raw = platform::env_var(variable);
  // A value that is not valid UTF-8 counts as empty.
  std::string_view current = raw ? std::string_view(*raw) : std::string_view();
  if (!util::is_valid_utf8(current)) current = {};
  const std::string value = loopback_no_proxy_value(current);
  if (!platform::set_env_var(variable, value)) die(std::string("failed to set ") + variable);
}

}  // namespace qv::shell
