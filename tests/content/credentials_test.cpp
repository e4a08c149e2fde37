#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "shell/credentials.hpp"
#include "shell/token_import.hpp"
#include "temp_home.hpp"
#include "../support/param_names.hpp"

namespace {

using qv::shell::import_claude_credentials;
using qv::shell::summarize_claude_credentials;

const char* kFirst = ".quorvel-go/claude_credentials.json";
const char* kSecond = ".local/share/quorvel-go/auth.json";
const char* kThird = ".claude/.credentials.json";

class CredentialCheck : public qv::test::TempHome {};

// Sets a file's modification time to `ms` milliseconds after 1970.
void set_mtime_ms(const std::filesystem::path& path, long long ms) {
  const auto sys = std::chrono::sys_time<std::chrono::milliseconds>(std::chrono::milliseconds(ms));
  std::filesystem::last_write_time(path, std::chrono::file_clock::from_sys(sys));
}

TEST_F(CredentialCheck, NullAccessUnderAnthropicGivesTheWholeRecord) {
  const auto path = write(kFirst, R"({"anthropic":{"access":null}})");
  set_mtime_ms(path, 1700000000123);
  const auto result = import_claude_credentials();
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(qv::shell::serialize_claude_import_result(*result),
            R"({"source":")" + path.string() +
                R"(","provider":"anthropic","format":"provider_auth","hasAccessToken":true,)"
                R"("hasRefreshToken":false,"expiresAt":null,"account":null,"tokenFields":["access"],)"
                R"("modifiedMs":"1700000000123"})");
}

TEST_F(CredentialCheck, CamelCaseAccessTokenAloneIsNoCredential) {
  const auto path = write(kFirst, R"({"accessToken":"v"})");
  const auto result = import_claude_credentials();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "No Claude credentials found in " + path.string());

  write(kFirst, R"({"accessToken":"v","token":"w"})");
  const auto with_token = import_claude_credentials();
  ASSERT_TRUE(with_token.has_value()) << with_token.error();
  EXPECT_TRUE(with_token->has_access_token);
  EXPECT_EQ(with_token->format, "claude_credentials");
  EXPECT_EQ(with_token->token_fields, (std::vector<std::string>{"accessToken", "token"}));
}

TEST_F(CredentialCheck, AuthFileWrittenByTheImportIsQuorvelAuth) {
  write("secrets/anthropic-long-lived-token.env", "ANTHROPIC_ACCESS_TOKEN=sk-ant-oat01-SECRETVALUE\n");
  write(kSecond, R"({"openai":{"email":"x@y","token":"t","expiry":5}})");
  ASSERT_TRUE(qv::shell::import_anthropic_long_lived_token().has_value());
  const auto written = nlohmann::json::parse(read(home() / kSecond));

  const auto result = import_claude_credentials();
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->source, (home() / kSecond).string());
  EXPECT_EQ(result->format, "quorvel_auth");
  EXPECT_TRUE(result->has_access_token);
  EXPECT_TRUE(result->has_refresh_token);
  EXPECT_EQ(result->expires_at, std::to_string(written["anthropic"]["expires"].get<long long>()));
  EXPECT_EQ(result->account, std::nullopt);
  EXPECT_EQ(result->token_fields, (std::vector<std::string>{"access", "expires", "refresh"}));
  EXPECT_TRUE(result->modified_ms.has_value());
  // Key names and flags only: the token never reaches the answer.
  EXPECT_EQ(qv::shell::serialize_claude_import_result(*result).find("SECRETVALUE"), std::string::npos);
}

TEST_F(CredentialCheck, FirstErrorIsReportedAndSecretsAreNotQuoted) {
  const auto first = write(kFirst, R"({"access": "sk-ant-SECRET)");
  write(kSecond, R"({"openai":{}})");
  const auto result = import_claude_credentials();
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().starts_with("Failed to parse " + first.string() + " as JSON: ")) << result.error();
  EXPECT_EQ(result.error().find("SECRET"), std::string::npos) << result.error();
}

TEST_F(CredentialCheck, ReadFailureEndsTheCheckAtOnce) {
  // What lies at a candidate's place and is no regular file ends the check
  // with its reason; a FIFO must not make it wait for a writer.
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> make;
  };
  const Case cases[] = {
      {"a folder", [](const auto& path) { std::filesystem::create_directories(path); }},
      {"a FIFO", [](const auto& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(home() / ".claude");
    write(kFirst, "not json");
    std::filesystem::create_directories((home() / kThird).parent_path());
    c.make(home() / kThird);
    write(".config/claude/claude_credentials.json", R"({"token":"t"})");
    const auto result = import_claude_credentials();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "Failed to read " + (home() / kThird).string() + ": not a regular file");
  }
}

TEST_F(CredentialCheck, LaterCandidateAnswersAfterEarlierFailures) {
  write(kFirst, "[");
  write(kSecond, "{}");
  const auto path = write(kThird, R"({"claudeAiOauth":{"refreshToken":"r","refresh_token":"r"}})");
  const auto result = import_claude_credentials();
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->source, path.string());
  EXPECT_FALSE(result->has_access_token);
  EXPECT_TRUE(result->has_refresh_token);
  EXPECT_EQ(result->token_fields, (std::vector<std::string>{"refreshToken", "refresh_token"}));
}

TEST_F(CredentialCheck, NoCandidateAtAll) {
  const auto result = import_claude_credentials();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(),
            "No Claude credentials found. Checked ~/.quorvel-go/claude_credentials.json, "
            "~/.local/share/quorvel-go/auth.json, ~/.claude/.credentials.json, and "
            "~/.config/claude/claude_credentials.json");
  EXPECT_EQ(result.error().size(), 186u);
}

TEST_F(CredentialCheck, DeepNestingIsAParseErrorNotACrash) {
  const auto path = write(kFirst, std::string(200000, '[') + std::string(200000, ']'));
  const auto result = import_claude_credentials();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Failed to parse " + path.string() + " as JSON: recursion limit exceeded");
}

// The summary of one parsed value; the path plays a part only for `format`.
struct SummaryCase {
  const char* name;
  const char* json;
  bool found;
  std::optional<std::string> expires_at;
  std::optional<std::string> account;
  std::vector<std::string> token_fields;
  const char* format = "claude_credentials";
};

class Summary : public ::testing::TestWithParam<SummaryCase> {};

TEST_P(Summary, ReadsTheRoot) {
  const auto& c = GetParam();
  const auto result = summarize_claude_credentials("/nowhere/creds.json", nlohmann::json::parse(c.json));
  ASSERT_EQ(result.has_value(), c.found);
  if (!result) return;
  EXPECT_EQ(result->expires_at, c.expires_at);
  EXPECT_EQ(result->account, c.account);
  EXPECT_EQ(result->token_fields, c.token_fields);
  EXPECT_EQ(result->format, c.format);
  EXPECT_EQ(result->provider, "anthropic");
  EXPECT_FALSE(result->modified_ms.has_value());  // no such file
}

QV_PRINT_CASES_BY_NAME(SummaryCase)
INSTANTIATE_TEST_SUITE_P(
    Cases, Summary,
    ::testing::Values(
        // The root is the text under "anthropic"; "claude" is not looked at.
        SummaryCase{"RootOfWrongType", R"({"anthropic":"x","claude":{"token":"t"}})", false, {}, {}, {}},
        SummaryCase{"ClaudeRoot", R"({"claude":{"OAUTH_Access_Token":"t","login":"me"}})", true, {}, "me",
                    {"OAUTH_Access_Token"}},
        SummaryCase{"CredentialsRoot", R"({"credentials":[{"x":1},{"Refresh":"r","expiry":3}]})", true, "3", {},
                    {"Refresh"}},
        SummaryCase{"KeyOrderDecides", R"({"email":"e","account":"a","token":"t"})", true, {}, "a", {"token"}},
        SummaryCase{"DepthFirst", R"({"a":{"expires":1},"expires":2,"token":"t"})", true, "1", {},
                    {"expires", "token"}},
        SummaryCase{"ObjectUnderMatchingKeyIsNotSearched", R"({"expires":{"expiry":9},"expiry":7,"token":"t"})",
                    true, "7", {}, {"expires", "token"}},
        SummaryCase{"BooleanAndEmptyText", R"({"token":"t","expires_at":true,"username":""})", true, "true", "",
                    {"token"}},
        SummaryCase{"RepeatedFieldsOnce", R"({"Token":"t","x":{"Token":1,"access":2}})", true, {}, {},
                    {"Token", "access"}},
        SummaryCase{"AnthropicTopLevelIsProviderAuth", R"({"anthropic":{"refresh":"r"},"token":"x"})", true, {}, {},
                    {"refresh"}, "provider_auth"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
