// The JSON forms of the shared types: exact bytes written, and what the
// readers accept and refuse, with their texts.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "shell/types.hpp"

namespace qv::shell {
namespace {

using nlohmann::json;

TEST(WireWriters, ExactTexts) {
  struct Case {
    std::string got;
    std::string want;
  };
  // Comparing whole strings fixes the member order and the absence of spaces as well as the
  // values. An absent optional is written as null, while an empty string stays one: password gives
  // null in the first row and "" in the second. Step codes 0 and 1 have phases of their own; 2, 3
  // and 255 all give done.
  const std::vector<Case> cases = {
      {serialize_server_ready_data({"http://127.0.0.1:4096", std::nullopt, std::nullopt}),
       R"({"url":"http://127.0.0.1:4096","username":null,"password":null})"},
      {serialize_server_ready_data({"u", "quorvel", ""}), R"({"url":"u","username":"quorvel","password":""})"},
      {serialize_server_config({"http://h:1", "quorvel", "", "desktop-command"}),
       R"({"serverURL":"http://h:1","username":"quorvel","password":"","platform":"desktop-command"})"},
      {serialize_init_step(std::uint8_t{0}), R"({"phase":"server_waiting"})"},
      {serialize_init_step(std::uint8_t{1}), R"({"phase":"sqlite_waiting"})"},
      {serialize_init_step(std::uint8_t{2}), R"({"phase":"done"})"},
      {serialize_init_step(std::uint8_t{3}), R"({"phase":"done"})"},
      {serialize_init_step(std::uint8_t{255}), R"({"phase":"done"})"},
      {serialize_sqlite_migration_progress({SqliteMigrationProgress::InProgress{0}}),
       R"({"type":"InProgress","value":0})"},
      {serialize_sqlite_migration_progress({SqliteMigrationProgress::InProgress{42}}),
       R"({"type":"InProgress","value":42})"},
      {serialize_sqlite_migration_progress({SqliteMigrationProgress::InProgress{255}}),
       R"({"type":"InProgress","value":255})"},
      {serialize_sqlite_migration_progress({SqliteMigrationProgress::Done{}}), R"({"type":"Done"})"},
      {serialize_wsl_config({true}), R"({"enabled":true})"},
      {serialize_wsl_config({false}), R"({"enabled":false})"},
      {serialize_linux_display_backend(std::nullopt), "null"},
      {serialize_linux_display_backend(LinuxDisplayBackend::Wayland), R"("wayland")"},
      {serialize_linux_display_backend(LinuxDisplayBackend::Auto), R"("auto")"},
      {serialize_claude_import_result({"/h/.claude/.credentials.json", "anthropic", "claude-code", true, false,
                                       std::nullopt, "a@b", {}, "1700000000000"}),
       R"({"source":"/h/.claude/.credentials.json","provider":"anthropic","format":"claude-code",)"
       R"("hasAccessToken":true,"hasRefreshToken":false,"expiresAt":null,"account":"a@b","tokenFields":[],)"
       R"("modifiedMs":"1700000000000"})"},
      {serialize_claude_import_result({"s", "p", "f", false, true, "", std::nullopt, {"accessToken", "x"}, ""}),
       R"({"source":"s","provider":"p","format":"f","hasAccessToken":false,"hasRefreshToken":true,)"
       R"("expiresAt":"","account":null,"tokenFields":["accessToken","x"],"modifiedMs":""})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(WireWriters, MinimalStringEscaping) {
  // The second literal holds a two-byte, a three-byte and a four-byte UTF-8 character.
  const std::string raw = std::string("q\" b\\ s/ \b\t\n\f\r \x01\x1f\x7f ") + "\xc3\xa4\xe2\x82\xac\xf0\x9f\x98\x80";
  EXPECT_EQ(serialize_server_ready_data({raw, std::nullopt, std::nullopt}),
            "{\"url\":\"q\\\" b\\\\ s/ \\b\\t\\n\\f\\r \\u0001\\u001f\x7f \xc3\xa4\xe2\x82\xac\xf0\x9f\x98\x80\","
            "\"username\":null,\"password\":null}");
  // Bytes that are not UTF-8 become U+FFFD, so the answer stays valid JSON.
  EXPECT_EQ(serialize_wsl_config({true}), R"({"enabled":true})");
  // The literals are split because b is a hex digit and would be read as part of \xff. 0xff never
  // occurs in UTF-8, and 0xc3 starts a two-byte character that the end of the string cuts off.
  const std::string written = serialize_server_config({"a\xff" "b\xc3", "", "", ""});
  // 23 bytes reach the closing quote of the first value: 14 up to its opening quote, then a, three
  // bytes of U+FFFD, b, three more and the quote.
  EXPECT_EQ(written.substr(0, 23), "{\"serverURL\":\"a\xef\xbf\xbd" "b\xef\xbf\xbd\"");
  // Covers the members after the compared prefix as well.
  EXPECT_TRUE(json::accept(written));
}

TEST(WireReaders, EnumerationsFromParsedValues) {
  struct Case {
    const char* value;
    std::string want;  // the variant, or the error text
  };
  // Folds a result into one string, so that variants and error texts share a column in the table.
  // The error branch has to return first, since *r is valid only on success.
  const auto mode = [](const json& v) -> std::string {
    auto r = deserialize_wsl_path_mode_value(v);
    if (!r) return r.error();
    return *r == WslPathMode::Windows ? "Windows" : "Linux";
  };
  const auto backend = [](const json& v) -> std::string {
    auto r = deserialize_linux_display_backend_value(v);
    if (!r) return r.error();
    return *r == LinuxDisplayBackend::Wayland ? "Wayland" : "Auto";
  };
  // An enumeration may be a string or an object with one key and a null value, so {"linux":null}
  // gives Linux. An object with no key or with two is refused as a whole, even when both names are
  // valid. With a single key the name must be known and the value null. Names match exactly, with
  // no trimming and no change of case.
  const std::vector<Case> modes = {
      {R"("windows")", "Windows"},
      {R"("linux")", "Linux"},
      {R"({"linux":null})", "Linux"},
      {R"("Windows")", "unknown variant `Windows`, expected `windows` or `linux`"},
      {R"(" linux")", "unknown variant ` linux`, expected `windows` or `linux`"},
      {R"({"linux":1})", "invalid type: integer `1`, expected unit"},
      {R"({"mac":null})", "unknown variant `mac`, expected `windows` or `linux`"},
      {R"({})", "invalid value: map, expected map with a single key"},
      {R"({"linux":null,"windows":null})", "invalid value: map, expected map with a single key"},
      {R"(1)", "invalid type: integer `1`, expected string or map"},
      {R"(null)", "invalid type: null, expected string or map"},
      {R"(["linux"])", "invalid type: sequence, expected string or map"},
  };
  // These readers get a value that is already parsed, so their errors carry no line and column,
  // unlike those of the payload parsers below.
  for (const auto& c : modes) EXPECT_EQ(mode(json::parse(c.value)), c.want) << c.value;
  // The same rules hold for the backend; the variant names in the error text are its own.
  const std::vector<Case> backends = {
      {R"("wayland")", "Wayland"},
      {R"("auto")", "Auto"},
      {R"({"auto":null})", "Auto"},
      {R"("Wayland")", "unknown variant `Wayland`, expected `wayland` or `auto`"},
      {R"(true)", "invalid type: boolean `true`, expected string or map"},
  };
  for (const auto& c : backends) EXPECT_EQ(backend(json::parse(c.value)), c.want) << c.value;
}

TEST(WireReaders, WslConfigFromParsedValues) {
  struct Case {
    const char* value;
    std::string want;
  };
  const auto read = [](const json& v) -> std::string {
    auto r = deserialize_wsl_config_value(v);
    if (!r) return r.error();
    return r->enabled ? "enabled" : "disabled";
  };
  // The struct may come as an object or as an array in field order, so [true] means enabled.
  // Unknown keys are ignored, and Enabled does not count as enabled. The length reported for a
  // surplus is that of the whole array: [true,1,2] gives 3, whatever the types of the extra
  // elements. Strings and numbers are not converted to booleans.
  const std::vector<Case> cases = {
      {R"({"enabled":true,"other":1})", "enabled"},
      {R"({"enabled":false})", "disabled"},
      {R"([false])", "disabled"},
      {R"([true])", "enabled"},
      {R"({})", "missing field `enabled`"},
      {R"({"Enabled":true})", "missing field `enabled`"},
      {R"({"enabled":"true"})", "invalid type: string \"true\", expected a boolean"},
      {R"({"enabled":null})", "invalid type: null, expected a boolean"},
      {R"([])", "invalid length 0, expected struct WslConfig with 1 element"},
      {R"([1])", "invalid type: integer `1`, expected a boolean"},
      {R"([true,false])", "invalid length 2, expected fewer elements in array"},
      {R"([true,1,2])", "invalid length 3, expected fewer elements in array"},
      {R"("true")", "invalid type: string \"true\", expected struct WslConfig"},
      {R"(1.5)", "invalid type: floating point `1.5`, expected struct WslConfig"},
  };
  for (const auto& c : cases) EXPECT_EQ(read(json::parse(c.value)), c.want) << c.value;
}

// Takes the raw text and not a parsed value, because this parser reports positions and has to
// refuse malformed JSON itself.
std::string progress(std::string_view text) {
  auto r = parse_sqlite_migration_progress_payload(text);
  if (!r) return r.error();
  // get_if gives null when the state holds another alternative, and that case falls through to
  // Done.
  if (const auto* p = std::get_if<SqliteMigrationProgress::InProgress>(&r->state))
    return "InProgress " + std::to_string(p->value);
  return "Done";
}

TEST(WireReaders, MigrationProgressPayload) {
  struct Case {
    std::string text;
    std::string want;
  };
  // Ends the errors about the payload's overall shape. Errors about a member name what that member
  // expects instead.
  const std::string kTail = ", expected adjacently tagged enum SqliteMigrationProgress";
  // A refused scalar is normally reported at its last character: in
  // {"type":"InProgress","value":256} the 6 is column 32. A value that comes before the tag can
  // only be judged once the tag is known, so {"value":300,"type":"InProgress"} is refused where
  // the tag ends, also column 32. For the same reason the row with a value on either side of Done
  // fails on the first value, before the duplicate is reached. Other duplicates are reported at
  // the colon after the second key, before its value is read.
  const std::vector<Case> cases = {
      // Accepted forms.
      {R"({"type":"InProgress","value":42})", "InProgress 42"},
      {R"({"value":7,"type":"InProgress"})", "InProgress 7"},
      {R"({"type":"InProgress","value":0})", "InProgress 0"},
      {R"({"type":"InProgress","value":255})", "InProgress 255"},
      {R"({"type":"Done"})", "Done"},
      {R"({"type":"Done","value":null})", "Done"},
      {R"({"value":null,"type":"Done"})", "Done"},
      {R"(["Done",null])", "Done"},
      {R"(["InProgress",9])", "InProgress 9"},
      {" \t\r\n{ \"type\" : \"Done\" } \n", "Done"},
      {R"({"type":"Done","extra":[1,2]})", "Done"},
      {R"({"a":{"b":[{}]},"type":"InProgress","c":"x","value":3,"d":null})", "InProgress 3"},
      {R"({"\u0074ype":"Done"})", "Done"},
      // Refused: missing, duplicate and unknown members.
      {R"({"type":"InProgress"})", "missing field `value` at line 1 column 21"},
      {R"({})", "missing field `type` at line 1 column 2"},
      {R"({"other":1})", "missing field `type` at line 1 column 11"},
      {R"({"value":1})", "missing field `type` at line 1 column 11"},
      {R"({"type":"Done","type":"Done"})", "duplicate field `type` at line 1 column 22"},
      {R"({"type":"InProgress","value":1,"value":2})", "duplicate field `value` at line 1 column 39"},
      {R"({"type":"InProgress","value":1,"type":"Done"})", "duplicate field `type` at line 1 column 38"},
      {R"({"value":1,"value":2})", "duplicate field `value` at line 1 column 19"},
      {R"({"value":1,"type":"Done","value":2})", "invalid type: integer `1`, expected unit variant SqliteMigrationProgress::Done at line 1 column 24"},
      {R"({"type":"inProgress","value":1})", "unknown variant `inProgress`, expected `InProgress` or `Done` at line 1 column 20"},
      {R"({"type":1})", "invalid type: integer `1`, expected variant identifier at line 1 column 9"},
      {R"({"type":["Done"]})", "invalid type: sequence, expected variant identifier at line 1 column 9"},
      // Refused: the progress out of range or of another type.
      {R"({"type":"InProgress","value":256})", "invalid value: integer `256`, expected u8 at line 1 column 32"},
      {R"({"type":"InProgress","value":-1})", "invalid value: integer `-1`, expected u8 at line 1 column 31"},
      {R"({"type":"InProgress","value":1.0})", "invalid type: floating point `1.0`, expected u8 at line 1 column 32"},
      {R"({"type":"InProgress","value":"5"})", "invalid type: string \"5\", expected u8 at line 1 column 32"},
      {R"({"value":300,"type":"InProgress"})", "invalid value: integer `300`, expected u8 at line 1 column 32"},
      {R"({"type":"Done","value":{}})", "invalid type: map, expected unit variant SqliteMigrationProgress::Done at line 1 column 24"},
      // Array form.
      {R"([])", "invalid length 0" + kTail + " at line 1 column 2"},
      {R"(["Done"])", "invalid length 1" + kTail + " at line 1 column 8"},
      {R"(["Done",null,1])", "trailing characters at line 1 column 14"},
      {R"(["Done",null,])", "trailing comma at line 1 column 14"},
      {R"(["Done",1])", "invalid type: integer `1`, expected unit variant SqliteMigrationProgress::Done at line 1 column 9"},
      // Other values.
      {R"("Done")", "invalid type: string \"Done\"" + kTail + " at line 1 column 6"},
      {"null", "invalid type: null" + kTail + " at line 1 column 4"},
      {"12", "invalid type: integer `12`" + kTail + " at line 1 column 2"},
      {"false", "invalid type: boolean `false`" + kTail + " at line 1 column 5"},
      // Text-level refusals.
      {"", "EOF while parsing a value at line 1 column 1"},
      {"  \n ", "EOF while parsing a value at line 2 column 2"},
      {R"({"type":"Done"} x)", "trailing characters at line 1 column 17"},
      {R"({"type":"Done"}{})", "trailing characters at line 1 column 16"},
      {"{\"type\":\"Done\"", "EOF while parsing an object at line 1 column 15"},
      {"{\"type\"\n:\"Done\",}", "trailing comma at line 2 column 9"},
      {R"({"type" "Done"})", "expected `:` at line 1 column 9"},
      {R"({"type":"Done" "x":1})", "expected `,` or `}` at line 1 column 16"},
      {R"({type:"Done"})", "key must be a string at line 1 column 2"},
      {R"({"x":nul})", "expected ident at line 1 column 9"},
      {R"({"x":01,"type":"Done"})", "invalid number at line 1 column 7"},
      {"{\"x\":\"a\x01\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 8"},
      {R"({"x":"\q"})", "invalid escape at line 1 column 8"},
      {R"({"x":"\ud800"})", "lone leading surrogate in hex escape at line 1 column 13"},
      {"{\"x\":\"\xff\"}", "invalid unicode code point at line 1 column 7"},
      {"{\"x\":1e999}", "number out of range at line 1 column 6"},
  };
  for (const auto& c : cases) EXPECT_EQ(progress(c.text), c.want) << c.text;
}

TEST(WireReaders, MigrationProgressNestingLimit) {
  // The payload object is level 1; a skipped member may nest 126 more.
  const auto nested = [](int levels) {
    // The text before the brackets has 19 characters, so the 127th opening bracket stands in
    // column 19 + 127 = 146, where the refusal below is reported.
    return R"({"type":"Done","x":)" + std::string(levels, '[') + std::string(levels, ']') + "}";
  };
  EXPECT_EQ(progress(nested(126)), "Done");
  // With the payload object this makes 128 levels, one more than accepted, and the bracket that
  // opens the last level is refused.
  EXPECT_EQ(progress(nested(127)), "recursion limit exceeded at line 1 column 146");
  // In the array form the first element is the tag, so the second bracket is refused for its type
  // and the depth behind it plays no part.
  EXPECT_EQ(progress(std::string(127, '[') + std::string(127, ']')),
            "invalid type: sequence, expected variant identifier at line 1 column 2");
  // 128 brackets that are never closed give the same error: parsing stops at column 2 and reaches
  // neither the depth limit nor the end of the input.
  EXPECT_EQ(progress(std::string(128, '[')), "invalid type: sequence, expected variant identifier at line 1 column 2");
  // Content read before the tag nests the same way.
  EXPECT_EQ(progress(R"({"value":)" + std::string(127, '[')),
            "recursion limit exceeded at line 1 column 136");
}

TEST(WireReaders, LoadingWindowCompletePayload) {
  struct Case {
    std::string text;
    std::string want;
  };
  // A unit struct has no content to show, so success is folded into a plain ok.
  const auto read = [](std::string_view text) -> std::string {
    auto r = parse_loading_window_complete_payload(text);
    return r ? "ok" : r.error();
  };
  const std::string kTail = ", expected unit struct LoadingWindowComplete";
  // A map or sequence is refused at its opening character, while a scalar is read first and
  // reported at its last: the empty string at column 2. A broken literal is reported at the first
  // wrong character, so nil fails at column 2, and nul, which is cut short, at column 4, one past
  // its end. After a complete null the first character that is not whitespace is refused: column 5
  // in nullx, column 6 in null null.
  const std::vector<Case> cases = {
      {"null", "ok"},
      {" null ", "ok"},
      {"\r\n\tnull\n", "ok"},
      {"{}", "invalid type: map" + kTail + " at line 1 column 1"},
      {"[]", "invalid type: sequence" + kTail + " at line 1 column 1"},
      {"nul", "EOF while parsing a value at line 1 column 4"},
      {"nil", "expected ident at line 1 column 2"},
      {"nullx", "trailing characters at line 1 column 5"},
      {"null null", "trailing characters at line 1 column 6"},
      {"", "EOF while parsing a value at line 1 column 1"},
      {"   ", "EOF while parsing a value at line 1 column 4"},
      {"\"\"", "invalid type: string \"\"" + kTail + " at line 1 column 2"},
      {"0", "invalid type: integer `0`" + kTail + " at line 1 column 1"},
      {"x", "expected value at line 1 column 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(read(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace qv::shell
