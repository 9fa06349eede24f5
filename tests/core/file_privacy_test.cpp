// The start-up warning about a debug log or journal file that other users can read.
#include "file_privacy.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace ztx {
namespace {

namespace fs = std::filesystem;

class FilePrivacy : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep parallel runs and neighbouring tests out of each
    // other's directory.
    dir_ = fs::temp_directory_path() /
           ("ztx-file-privacy-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The mode is set with chmod because the mode of a newly created file depends on the umask. The
  // temporary stream closes at the end of its statement, so the text is written before the mode
  // changes.
  fs::path file_with_mode(const std::string& name, mode_t mode) {
    const fs::path path = dir_ / name;
    std::ofstream(path) << "orders\n";
    EXPECT_EQ(::chmod(path.c_str(), mode), 0);
    return path;
  }
  static mode_t mode_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0);
    // The mask drops the file type bits: a regular file's 0100644 becomes 0644.
    return info.st_mode & 07777;
  }

  fs::path dir_;
};

TEST_F(FilePrivacy, WarnsAboutAFileOthersCanReadAndLeavesItsModeAlone) {
  const fs::path log = file_with_mode("debug.log", 0644);
  EXPECT_EQ(readable_by_others_warning(log),
            "warning: " + log.string() + " is readable by other users (chmod 600 " + log.string() +
                ")");

  ::testing::internal::CaptureStderr();
  // Standard error must be captured before the call. The printed text is the same warning plus one
  // newline.
  warn_if_readable_by_others(log);
  const std::string printed = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(printed, *readable_by_others_warning(log) + "\n");
  EXPECT_EQ(mode_of(log), 0644u);
}

TEST_F(FilePrivacy, SaysNothingAboutPrivateOrGroupReadableOrMissingFiles) {
  const fs::path mine = file_with_mode("orders.db", 0600);
  // 0640 lets the group read but gives others nothing, so it stays silent. A missing path gives no
  // warning either, rather than an error.
  const fs::path group = file_with_mode("group.db", 0640);
  EXPECT_EQ(readable_by_others_warning(mine), std::nullopt);
  EXPECT_EQ(readable_by_others_warning(group), std::nullopt);
  EXPECT_EQ(readable_by_others_warning(dir_ / "not-there.db"), std::nullopt);

  ::testing::internal::CaptureStderr();
  warn_if_readable_by_others(mine);
  warn_if_readable_by_others(dir_ / "not-there.db");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(FilePrivacy, FollowsALinkToTheFileThatHoldsTheData) {
  // 0604 lets others read but not the group, so the warning cannot come from the group bits.
  const fs::path target = file_with_mode("real.log", 0604);
  const fs::path link = dir_ / "link.log";
  fs::create_symlink(target, link);
  EXPECT_NE(readable_by_others_warning(link), std::nullopt);
}

}  // namespace
}  // namespace ztx
