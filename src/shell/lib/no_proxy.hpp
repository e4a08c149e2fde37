#pragma once
// Keeps loopback traffic away from proxies: the loopback hosts are appended to
// NO_PROXY and no_proxy before anything else in the process runs, so every
// HTTP client made later, and the server process, which inherits the
// environment, reach 127.0.0.1 directly.

#include <string>
#include <string_view>
#include <vector>

namespace qv::shell {

// The trimmed, non-empty entries of a comma-separated host list.
std::vector<std::string> collect_no_proxy_entries(std::string_view value);

// The value the variable gets: its entries, then every loopback host that no
// entry names (ASCII case ignored), joined with "," and no blanks.
std::string loopback_no_proxy_value(std::string_view current);

// Rewrites the variable; a failure to set it ends the process.
void add_loopback_no_proxy(const char* variable);

}  // namespace qv::shell
