#pragma once
// Unpredictable texts (nonces, bridge tokens) from the operating system's
// random source.

#include <string>

namespace qv::framework {

// `bytes` random bytes written as lower-case hex.
std::string random_hex(std::size_t bytes);

}  // namespace qv::framework
