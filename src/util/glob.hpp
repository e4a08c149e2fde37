#pragma once
// Glob matching of whole texts: "*" stands for any run of characters (also
// none, also "/"), "?" for exactly one byte; every other byte stands for
// itself. Case-sensitive.

#include <string_view>

namespace qv::util {

bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace qv::util
