#pragma once
// How a web view reaches the network: the proxies of the environment, with
// the loopback hosts always reached directly, so that the local server (and
// the password sent to it) never goes through a proxy.

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace qv::framework {

struct ProxyPlan {
  // False: use the system's proxy settings as they are (no proxy variable is
  // set in the environment).
  bool custom = false;
  std::string default_proxy;  // empty for none
  std::vector<std::pair<std::string, std::string>> scheme_proxies;  // scheme, proxy URI
  std::vector<std::string> ignore_hosts;
};

// `getenv` reads one environment variable (null when unset).
ProxyPlan make_proxy_plan(const std::function<const char*(const char*)>& getenv);

}  // namespace qv::framework
