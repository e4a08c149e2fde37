/*
 * Builds the proxy settings from environment variables, reading them only through the given
 * function.
 */
#include "framework/proxy_plan.hpp"

#include <algorithm>

#include "util/text.hpp"

namespace qv::framework {
namespace {

// The lower-case name wins; an unset or empty one falls through to the upper-case name.
std::string first_set(const std::function<const char*(const char*)>& getenv, const char* lower, const char* upper) {
  for (const char* name : {lower, upper}) {
    const char* value = getenv(name);
    if (value && *value) return std::string(util::trim_unicode(value));
  }
  return {};
}

}  // namespace

ProxyPlan make_proxy_plan(const std::function<const char*(const char*)>& getenv) {
  ProxyPlan plan;
  plan.default_proxy = first_set(getenv, "all_proxy", "ALL_PROXY");
  if (auto http = first_set(getenv, "http_proxy", "HTTP_PROXY"); !http.empty()) plan.scheme_proxies.emplace_back("http", http);
  if (auto https = first_set(getenv, "https_proxy", "HTTPS_PROXY"); !https.empty())
    plan.scheme_proxies.emplace_back("https", https);
  plan.custom = !plan.default_proxy.empty() || !plan.scheme_proxies.empty();
  // Without any proxy, no_proxy is not read and ignore_hosts stays empty.
  if (!plan.custom) return plan;

  plan.ignore_hosts = {"localhost", "127.0.0.0/8", "::1"};
  const std::string no_proxy = first_set(getenv, "no_proxy", "NO_PROXY");
  std::size_t start = 0;
  // For "a,,b" the passes take "a", an empty entry that is skipped, then "b", where find gives
  // npos, min clamps it to 4 and start becomes 5, ending the loop.
  while (start <= no_proxy.size()) {
    const std::size_t end = std::min(no_proxy.find(',', start), no_proxy.size());
    const std::string host(util::trim_unicode(std::string_view(no_proxy).substr(start, end - start)));
    if (!host.empty() && std::ranges::find(plan.ignore_hosts, host) == plan.ignore_hosts.end())
      plan.ignore_hosts.push_back(host);
    start = end + 1;
  }
  return plan;
}

}  // namespace qv::framework
