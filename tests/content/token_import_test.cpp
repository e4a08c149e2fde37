#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "shell/token_import.hpp"
#include "temp_home.hpp"
#include "../support/param_names.hpp"

namespace {

using qv::shell::import_anthropic_long_lived_token;
using qv::shell::parse_token_line;

const char* kTokenFile = "secrets/anthropic-long-lived-token.env";
const char* kAuthFile = ".local/share/quorvel-go/auth.json";

struct LineCase {
  const char* name;
  const char* line;
  std::optional<std::string> token;
};

class TokenLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(TokenLine, Parses) { EXPECT_EQ(parse_token_line(GetParam().line), GetParam().token); }

QV_PRINT_CASES_BY_NAME(LineCase)
INSTANTIATE_TEST_SUITE_P(
    Cases, TokenLine,
    ::testing::Values(LineCase{"Plain", "ANTHROPIC_ACCESS_TOKEN=sk-a", "sk-a"},
                      LineCase{"DoubleQuotesAndCarriageReturn", "ANTHROPIC_ACCESS_TOKEN=\"sk-a\"\r", "sk-a"},
                      LineCase{"SurroundingBlanks", " \u00a0ANTHROPIC_ACCESS_TOKEN='sk-a' \t", "sk-a"},
                      LineCase{"InnerQuotesAndSpacesStay", "ANTHROPIC_ACCESS_TOKEN=\"sk 'a\"b\"", "sk 'a\"b"},
                      LineCase{"SingleAroundDouble", "ANTHROPIC_ACCESS_TOKEN='\"sk-a\"'", "\"sk-a\""},
                      LineCase{"EmptyValue", "ANTHROPIC_ACCESS_TOKEN=", std::nullopt},
                      LineCase{"OnlyQuotes", "ANTHROPIC_ACCESS_TOKEN=\"\"''", std::nullopt},
                      LineCase{"Export", "export ANTHROPIC_ACCESS_TOKEN=sk-a", std::nullopt},
                      LineCase{"Comment", "#ANTHROPIC_ACCESS_TOKEN=sk-a", std::nullopt},
                      LineCase{"LowerCaseKey", "anthropic_access_token=sk-a", std::nullopt},
                      LineCase{"SpaceBeforeEquals", "ANTHROPIC_ACCESS_TOKEN =sk-a", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

class TokenImport : public qv::test::TempHome {
 protected:
  nlohmann::json auth() const { return nlohmann::json::parse(read(home() / kAuthFile)); }
};

long long now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

TEST_F(TokenImport, WritesTheEntryIntoANewAuthFile) {
  write(kTokenFile, "# mine\nANTHROPIC_ACCESS_TOKEN=\nANTHROPIC_ACCESS_TOKEN=\"sk-ant-oat01-abc\"\r\n"
                    "ANTHROPIC_ACCESS_TOKEN=sk-later\n");
  const long long before = now_ms();
  const auto result = import_anthropic_long_lived_token();
  const long long after = now_ms();
  ASSERT_TRUE(result.has_value()) << result.error();

  const std::string text = read(home() / kAuthFile);
  const auto json = nlohmann::json::parse(text);
  ASSERT_EQ(json.size(), 1u);
  const auto& entry = json["anthropic"];
  // 365 days of 24 hours, not one calendar year.
  const long long expires = entry["expires"].get<long long>();
  EXPECT_GE(expires, before + 31'536'000'000LL);
  EXPECT_LE(expires, after + 31'536'000'000LL);
  EXPECT_EQ(text, "{\n  \"anthropic\": {\n    \"access\": \"sk-ant-oat01-abc\",\n    \"expires\": " +
                      std::to_string(expires) +
                      ",\n    \"refresh\": \"jnplcqm-dbyn-udpvi-rb-ohofhjm\",\n    \"type\": \"oauth\"\n  }\n}");

  struct stat st{};
  ASSERT_EQ(::stat((home() / kAuthFile).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(TokenImport, KeepsOtherProvidersAndReplacesTheOldEntry) {
  write(kTokenFile, "ANTHROPIC_ACCESS_TOKEN=sk-new");
  write(kAuthFile, R"({"openai":{"type":"api","key":"k","nested":{"b":1,"a":[1,2]}},)"
                   R"("anthropic":{"type":"api","key":"old"}})",
        std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
            std::filesystem::perms::group_read | std::filesystem::perms::others_read);
  ASSERT_TRUE(import_anthropic_long_lived_token().has_value());
  const auto json = auth();
  EXPECT_EQ(json["openai"], nlohmann::json::parse(R"({"type":"api","key":"k","nested":{"b":1,"a":[1,2]}})"));
  EXPECT_EQ(json["anthropic"]["access"], "sk-new");
  EXPECT_FALSE(json["anthropic"].contains("key"));

  struct stat st{};
  ASSERT_EQ(::stat((home() / kAuthFile).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home() / ".local/share/quorvel-go"),
                          std::filesystem::directory_iterator()),
            1);
}

struct FailureCase {
  const char* name;
  std::optional<std::string> token_file;  // none: no token file at all
  std::string error;
};

class TokenImportFailure : public TokenImport, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(TokenImportFailure, LeavesTheAuthFileUntouched) {
  const auto& c = GetParam();
  if (c.token_file) write(kTokenFile, *c.token_file);
  const std::string original = R"({"openai":{"key":"k"}})";
  write(kAuthFile, original);
  const auto result = import_anthropic_long_lived_token();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), c.error);
  EXPECT_EQ(read(home() / kAuthFile), original);
}

const std::string kMissingFile =
    "Datei `~/secrets/anthropic-long-lived-token.env` nicht gefunden. Erstelle die Datei mit Inhalt "
    "`ANTHROPIC_ACCESS_TOKEN=\"sk-ant-oat01-...\"` (Token aus dem Anthropic-Konsolen-OAuth-Flow oder dem "
    "Billing-Proxy auf dem VPS).";
const std::string kMissingLine =
    "Kein `ANTHROPIC_ACCESS_TOKEN` in der Datei gefunden. Erwartet: `ANTHROPIC_ACCESS_TOKEN=\"sk-ant-oat01-...\"`.";
std::string wrong_form(const std::string& excerpt) {
  return "Token hat ein unerwartetes Format (erwartet `sk-ant-...`). Gefunden: `" + excerpt + "\u2026`";
}

QV_PRINT_CASES_BY_NAME(FailureCase)
INSTANTIATE_TEST_SUITE_P(
    Cases, TokenImportFailure,
    ::testing::Values(
        FailureCase{"NoTokenFile", std::nullopt, kMissingFile},
        FailureCase{"NoTokenLine", "export ANTHROPIC_ACCESS_TOKEN=sk-a\nANTHROPIC_ACCESS_TOKEN=''\n", kMissingLine},
        FailureCase{"SingleAroundDouble", "ANTHROPIC_ACCESS_TOKEN='\"sk-ant-oat01-abcdef'",
                    wrong_form("\"sk-ant-oat0")},
        FailureCase{"LeadingSpace", "ANTHROPIC_ACCESS_TOKEN= sk-ant-oat01-abcdef", wrong_form(" sk-ant-oat0")},
        FailureCase{"TwoCharacters", "ANTHROPIC_ACCESS_TOKEN=sk", wrong_form("sk")},
        // The cut after 12 bytes falls inside the two-byte "ä": it moves back.
        FailureCase{"CutAtCharacterBoundary", "ANTHROPIC_ACCESS_TOKEN=abcdefghijkäl", wrong_form("abcdefghijk")},
        FailureCase{"TokenFileNotUtf8", std::string("ANTHROPIC_ACCESS_TOKEN=sk-\xff"),
                    "Datei konnte nicht gelesen werden: stream did not contain valid UTF-8"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TokenImportMessages, HaveTheirLengths) {
  EXPECT_EQ(kMissingFile.size(), 220u);
  EXPECT_EQ(kMissingLine.size(), 107u);
}

TEST_F(TokenImport, AuthFileThatIsNoObjectIsLeftAlone) {
  write(kTokenFile, "ANTHROPIC_ACCESS_TOKEN=sk-ant-oat01-abc");
  for (const std::string& original : {std::string(R"(["openai"])"), std::string(R"({"openai":)")}) {
    write(kAuthFile, original);
    const auto result = import_anthropic_long_lived_token();
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().starts_with("auth.json")) << result.error();
    EXPECT_TRUE(result.error().find("nicht verändert") != std::string::npos) << result.error();
    EXPECT_EQ(read(home() / kAuthFile), original);
  }
}

TEST_F(TokenImport, FolderThatCannotBeCreated) {
  write(kTokenFile, "ANTHROPIC_ACCESS_TOKEN=sk-ant-oat01-abc");
  write(".local/share", "a file where the folder should be");
  const auto result = import_anthropic_long_lived_token();
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().starts_with("Verzeichnis konnte nicht erstellt werden: ")) << result.error();
}

// An auth file that is a symbolic link (kept with the user's dotfiles): the
// file it points to gets the new content, the link stays a link.
struct LinkCase {
  const char* name;
  const char* link_text;  // what auth.json points to
  const char* final_file;  // relative to the home: the file that is written
  bool target_exists;
};

void PrintTo(const LinkCase& c, std::ostream* out) { *out << c.name; }

class TokenImportThroughALink : public TokenImport, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(TokenImportThroughALink, ReplacesTheTargetAndKeepsTheLink) {
  const auto& c = GetParam();
  write(kTokenFile, "ANTHROPIC_ACCESS_TOKEN=sk-ant-oat01-abc");
  std::filesystem::create_directories(home() / "dotfiles");
  if (c.target_exists) write(c.final_file, R"({"openai":{"key":"k"}})");
  // A chain: dotfiles/current is itself a link to dotfiles/auth.json.
  std::filesystem::create_symlink("auth.json", home() / "dotfiles" / "current");
  const auto link = home() / kAuthFile;
  std::filesystem::create_directories(link.parent_path());
  std::string text = c.link_text;
  if (text.starts_with("HOME/")) text = (home() / text.substr(5)).string();
  std::filesystem::create_symlink(text, link);

  const auto result = import_anthropic_long_lived_token();
  ASSERT_TRUE(result.has_value()) << result.error();
  ASSERT_TRUE(std::filesystem::is_symlink(std::filesystem::symlink_status(link)));
  EXPECT_EQ(std::filesystem::read_symlink(link).string(), text);
  const auto written = nlohmann::json::parse(read(home() / c.final_file));
  EXPECT_EQ(written["anthropic"]["access"], "sk-ant-oat01-abc");
  if (c.target_exists) {
    EXPECT_EQ(written["openai"]["key"], "k");
  }
  struct stat st{};
  ASSERT_EQ(::stat((home() / c.final_file).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TokenImportThroughALink,
    ::testing::Values(LinkCase{"Absolute", "HOME/dotfiles/auth.json", "dotfiles/auth.json", true},
                      LinkCase{"Relative", "../../../dotfiles/auth.json", "dotfiles/auth.json", true},
                      LinkCase{"Chain", "HOME/dotfiles/current", "dotfiles/auth.json", true},
                      LinkCase{"ToAFileNotYetThere", "../../../dotfiles/auth.json", "dotfiles/auth.json", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TokenImport, LinkLoopIsAnErrorAndChangesNothing) {
  write(kTokenFile, "ANTHROPIC_ACCESS_TOKEN=sk-ant-oat01-abc");
  const auto link = home() / kAuthFile;
  std::filesystem::create_directories(link.parent_path());
  std::filesystem::create_symlink("other.json", link);
  std::filesystem::create_symlink("auth.json", link.parent_path() / "other.json");
  const auto result = import_anthropic_long_lived_token();
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().starts_with("auth.json konnte nicht geschrieben werden: ")) << result.error();
  EXPECT_EQ(std::filesystem::read_symlink(link), "other.json");
  EXPECT_EQ(std::filesystem::read_symlink(link.parent_path() / "other.json"), "auth.json");
}

}  // namespace
