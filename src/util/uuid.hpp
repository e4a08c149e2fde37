#pragma once
// Random version-4 UUIDs, written as 36 characters of lower-case hexadecimal
// digits in groups of 8-4-4-4-12.

#include <string>

namespace qv::util {

// Drawn from the system's cryptographic random source.
std::string uuid_v4();

}  // namespace qv::util
