// The shell's settings in the key-value store file, through the four bodies.

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "plugins/store/store.hpp"
#include "shell/server.hpp"
#include "test_support.hpp"

namespace qv::shell {
namespace {

// Checks that the shell's two settings, the WSL switch and the default server URL, survive the
// trip through their JSON file. The fixture plants or parses that file directly, while the tests
// go through the getters and setters, so each side is checked against the other. Every test builds
// its own app on the fixture's temporary home. A second app on the same home stands in for a
// restart, since it has to take its values from disk.
class Settings : public ::testing::Test {
 protected:
  test::TempHome home;
  std::filesystem::path file() const { return home.data() / "com.quorvel.go" / "quorvel-command.settings.dat"; }
  // The folder is made first because an ofstream creates a missing file but not missing parents.
  // Existing content is truncated.
  void write_file(const std::string& text) const {
    std::filesystem::create_directories(file().parent_path());
    std::ofstream(file()) << text;
  }
  // A missing or empty file gives empty text, on which parse throws, so the test fails instead of
  // comparing against nothing.
  nlohmann::json read_file() const {
    std::ifstream in(file());
    std::stringstream text;
    text << in.rdbuf();
    return nlohmann::json::parse(text.str());
  }
};

TEST_F(Settings, WithoutAFileTheDefaultsAreAnswered) {
  auto app = test::make_app();
  EXPECT_FALSE(get_wsl_config(app)->enabled);
  // The star unwraps the call's result; what is compared is the optional inside it, where nullopt
  // means no URL is set.
  EXPECT_EQ(*get_default_server_url(app), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(file()));  // reads never write
}

TEST_F(Settings, ValuesOfAnotherTypeReadAsDefaults) {
  for (const char* text : {R"({"wslEnabled":"true","defaultServerUrl":5})", R"({"wslEnabled":1,"defaultServerUrl":{}})",
                           R"({"wslEnabled":null,"defaultServerUrl":null})", "not json", "[true]"}) {
    SCOPED_TRACE(text);
    write_file(text);
    auto app = test::make_app();  // a fresh run loads the file anew
    EXPECT_FALSE(get_wsl_config(app)->enabled);
    EXPECT_EQ(*get_default_server_url(app), std::nullopt);
  }
}

TEST_F(Settings, ValuesSetAreSeenInTheSameRunAndAfterARestart) {
  // Neither setter knows the "language" key, so finding it again below shows that a save keeps
  // foreign keys.
  write_file(R"({"language":"de"})");
  {
    auto app = test::make_app();
    ASSERT_TRUE(set_wsl_config(app, true));
    ASSERT_TRUE(set_default_server_url(app, std::string()));
    EXPECT_TRUE(get_wsl_config(app)->enabled);
    EXPECT_EQ(*get_default_server_url(app), std::optional<std::string>(""));  // empty, not null
  }
  EXPECT_EQ(read_file(), nlohmann::json::parse(R"({"language":"de","wslEnabled":true,"defaultServerUrl":""})"));
  auto restarted = test::make_app();
  EXPECT_TRUE(get_wsl_config(restarted)->enabled);
  ASSERT_TRUE(set_default_server_url(restarted, std::nullopt));
  EXPECT_EQ(*get_default_server_url(restarted), std::nullopt);
  // Unsetting the URL removes its key instead of writing null. The app is still alive here, so the
  // setter must have saved before it returned.
  EXPECT_EQ(read_file(), nlohmann::json::parse(R"({"language":"de","wslEnabled":true})"));
}

TEST_F(Settings, AFailedSaveIsReportedAndTheValueStaysInMemory) {
  auto app = test::make_app();
  ASSERT_TRUE(get_wsl_config(app));  // loads the (empty) store
  // A file where the data folder should be: the folder cannot be made.
  std::filesystem::remove_all(home.data());
  std::ofstream(home.data()) << "in the way";
  auto saved = set_wsl_config(app, true);
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().starts_with("Failed to save settings: ")) << saved.error();
  EXPECT_TRUE(get_wsl_config(app)->enabled);
}

TEST_F(Settings, TheStoreCannotBeOpenedWithoutADataFolder) {
  ::unsetenv("XDG_DATA_HOME");
  ::unsetenv("HOME");
  // As root the password database still names a home folder; the failure
  // path is only reachable for a user without one.
  auto app = test::make_app();
  auto config = get_wsl_config(app);
  if (config) GTEST_SKIP() << "this user has a home folder in the password database";
  EXPECT_TRUE(config.error().starts_with("Failed to open settings store: "));
}

TEST_F(Settings, SaveReplacesTheFileWithoutLeavingTemporaryFiles) {
  auto app = test::make_app();
  // Twenty saves go to one path; the last has i = 19, hence the port expected at the end.
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(set_default_server_url(app, "http://127.0.0.1:" + std::to_string(i)));
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(file().parent_path())) {
    (void)entry;
    ++files;
  }
  // A temporary file left beside the settings file would raise this count above one.
  EXPECT_EQ(files, 1u);
  EXPECT_EQ(read_file()["defaultServerUrl"], "http://127.0.0.1:19");
}

}  // namespace
}  // namespace qv::shell
