#pragma once
// The JSON pieces under the shell's wire types: a writer for compact text with
// the minimal escaping, the descriptions of met values that the readers'
// "invalid type" texts quote, and a small pull reader of JSON text.
//
// The pull reader exists because the event payload readers must refuse input
// in reading order (the first problem met wins, before the rest of the text is
// looked at), tell a repeated key apart from the last one, and say where in the
// text they stopped. A parser that builds a whole tree first can do none of
// these.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

namespace qv::shell::wire {

// Appends `text` as a JSON string: quotation mark and reverse solidus
// escaped, \b \t \n \f \r for those controls, \u00xx for the other controls
// below U+0020, every other character as its UTF-8 bytes. Bytes that are not
// UTF-8 are written as U+FFFD so that the text stays valid JSON.
void append_string(std::string& out, std::string_view text);

// How a reader names a value it did not expect: null, boolean `true`,
// integer `5`, floating point `1.5`, string "x", sequence, map.
std::string describe(const nlohmann::json& value);

// A value as the pull reader saw it: scalars with their content, arrays and
// objects only by kind.
struct Met {
  enum class Kind { Null, Bool, Int, Uint, Float, String, Sequence, Map };
  Kind kind = Kind::Null;
  bool boolean = false;
  std::int64_t int_value = 0;
  std::uint64_t uint_value = 0;
  double float_value = 0;
  std::string text;
  // Byte offset that an error about this value points at: the last byte of
  // a scalar, the opening bracket of an array or object.
  std::size_t at = 0;
};
std::string describe(const Met& value);

// A refusal of the pull reader: the message and the byte offset it names.
struct ReadError {
  std::string message;
  std::size_t offset = 0;
};

// "<message> at line L column C": lines count from 1 at each line feed,
// columns count bytes from 1 on the line; an offset at the end of the text
// names the place just after its last byte.
std::string with_position(std::string_view text, const ReadError& error);

class TextReader {
 public:
  template <class T>
  using Result = std::expected<T, ReadError>;

  // Nested arrays and objects deeper than this are refused.
  static constexpr int kMaxDepth = 127;

  explicit TextReader(std::string_view text) : text_(text) {}

  void skip_ws();
  // The next byte, or -1 at the end of the text.
  int peek() const { return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : -1; }
  std::size_t pos() const { return pos_; }
  // A refusal that names the byte at which reading stopped (syntax errors).
  ReadError error_here(std::string message) const { return {std::move(message), pos_}; }
  // A refusal that names the last byte read (errors about what was read).
  ReadError error_last(std::string message) const { return {std::move(message), pos_ == 0 ? 0 : pos_ - 1}; }

  // At a value (after white space): reads a scalar in full; for an array or
  // an object consumes nothing and reports only its kind.
  Result<Met> read_scalar_or_peek();
  // Reads any value in full, arrays and objects included (within the nesting
  // limit), and reports its kind and, for scalars, its content.
  Result<Met> read_value();

  // Opens an array or object at the current byte, counting one level of
  // nesting; refuses the level past the limit.
  Result<void> open(char bracket);
  void close() { --depth_; }

  // Object members after the opening brace. `next_key` returns the next
  // member's key (unescaped) with the colon consumed, or nothing after
  // consuming the closing brace.
  Result<bool> next_key(bool first, std::string& key);
  // Array elements after the opening bracket: true when an element follows,
  // false after consuming the closing bracket.
  Result<bool> next_element(bool first);
  // After the last wanted element of an array: the closing bracket must come.
  Result<void> end_array();

  // Nothing but white space may follow the value.
  Result<void> end_of_text();

 private:
  Result<std::string> read_string();
  Result<Met> read_number();
  Result<void> read_ident(std::string_view rest);
  Result<void> skip_composite();

  std::string_view text_;
  std::size_t pos_ = 0;
  int depth_ = 0;
};

}  // namespace qv::shell::wire
