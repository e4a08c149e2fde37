/*
 * Runs read_regular_file against real file-system objects in a directory made for each test. A
 * result holds either the bytes or a failure with a kind and a message, and both sides are
 * checked. Symbolic links are judged by their target: the link to a plain file is read, the link
 * to a device is refused.
 */
#include "platform/regular_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace qv::platform {
namespace {

namespace fs = std::filesystem;

class RegularFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep test programs that run at the same time out of each
    // other's directories.
    dir_ = fs::temp_directory_path() / ("qv-regular-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(RegularFile, ReadsARegularFileAndRefusesEverythingElse) {
  std::ofstream(dir_ / "ok") << "{\"a\":1}";
  fs::create_directory(dir_ / "folder");
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir_ / "zero");
  fs::create_symlink(dir_ / "ok", dir_ / "link-to-ok");

  EXPECT_EQ(read_regular_file(dir_ / "ok").value(), "{\"a\":1}");
  EXPECT_EQ(read_regular_file(dir_ / "link-to-ok").value(), "{\"a\":1}");

  const struct {
    const char* name;
    ReadFailure kind;
  } refused[] = {
      {"missing", ReadFailure::Missing},
      {"folder", ReadFailure::NotRegular},
      {"fifo", ReadFailure::NotRegular},  // would block a plain open forever
      {"zero", ReadFailure::NotRegular},  // would never end
  };
  for (const auto& c : refused) {
    auto result = read_regular_file(dir_ / c.name);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().kind, c.kind) << c.name;
    EXPECT_FALSE(result.error().message.empty()) << c.name;
  }
}

TEST_F(RegularFile, RefusesAFileLargerThanTheLimit) {
  std::ofstream(dir_ / "big") << std::string(1025, 'x');
  // The limit is inclusive: 1025 bytes pass with a limit of 1025 and are refused with 1024.
  EXPECT_EQ(read_regular_file(dir_ / "big", 1025).value().size(), 1025u);
  auto refused = read_regular_file(dir_ / "big", 1024);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ReadFailure::TooLarge);
}

}  // namespace
}  // namespace qv::platform
