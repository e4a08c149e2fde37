#pragma once
// Text helpers shared by every part of the program.

#include <string>
#include <string_view>

namespace qv::util {

// True for the code points with the Unicode White_Space property.
bool is_unicode_space(char32_t c);

// Removes Unicode white space (carriage return and no-break space included)
// from both ends of UTF-8 text.
std::string_view trim_unicode(std::string_view text);

// Equal ignoring ASCII case: only A to Z fold to a to z; lengths must match.
bool ascii_iequals(std::string_view a, std::string_view b);
std::string ascii_lower(std::string_view text);

// Appends the UTF-8 form of one code point.
void append_utf8(std::string& out, char32_t code_point);

// Decodes bytes as UTF-8, replacing each invalid sequence with U+FFFD.
std::string utf8_lossy(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);

}  // namespace qv::util
