#include "platform/atomic_write.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "support/file_size_limit.h"
#include "support/temp_home.h"

namespace tallowick {
namespace {
namespace fs = std::filesystem;
using testing::entry_names;
using testing::HermeticHome;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

TEST(WriteFileAtomically, CreatesAndReplacesLeavingNoTemporaryFile) {
  TempDir dir;
  fs::path target = dir / "state.json";
  ASSERT_TRUE(write_file_atomically(target, "first"));
  EXPECT_EQ(read_file(target), "first");
  ASSERT_TRUE(write_file_atomically(target, std::string("second\0bytes", 12)));
  EXPECT_EQ(read_file(target), std::string("second\0bytes", 12));
  EXPECT_EQ(entry_names(dir.path()), std::vector<std::string>{"state.json"});
}

TEST(WriteFileAtomically, RelativeTargetWithoutFolderUsesTheCurrentFolder) {
  HermeticHome home;
  ASSERT_TRUE(write_file_atomically("plain.txt", "x"));
  EXPECT_EQ(read_file(home.work() / "plain.txt"), "x");
}

TEST(WriteFileAtomically, MissingFolderFailsAndCreatesNothing) {
  TempDir dir;
  fs::path target = dir / "absent" / "state.json";
  auto status = write_file_atomically(target, "x");
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().full_text(), "failed to create secure temp file in " +
                                            (dir / "absent").string() +
                                            ": No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(dir / "absent"));
}

TEST(WriteFileAtomically, FailedWriteLeavesTargetAndNoTemporaryFile) {
  TempDir dir;
  fs::path target = dir / "state.json";
  write_file(target, "old");
  Status status;
  {
    testing::FileSizeLimit four_bytes(4);
    status = write_file_atomically(target, "new content");
  }
  ASSERT_FALSE(status);
  // The cause names the temporary file: <dir>/.tallowick-XXXXXX.tmp
  const std::string text = status.error().full_text();
  const std::string head = "failed to write temporary content for " + target.string() +
                           ": File too large (os error 27) at path " + dir.path().string() +
                           "/.tallowick-";
  ASSERT_EQ(text.size(), head.size() + 10) << text;
  EXPECT_EQ(text.substr(0, head.size()), head);
  EXPECT_EQ(text.substr(head.size() + 6), ".tmp");
  EXPECT_EQ(read_file(target), "old");
  EXPECT_EQ(entry_names(dir.path()), std::vector<std::string>{"state.json"});
}

TEST(WriteFileAtomically, FailedReplaceLeavesTargetAndNoTemporaryFile) {
  TempDir dir;
  fs::path target = dir / "occupied";
  fs::create_directories(target / "child");  // rename cannot replace a non-empty folder
  auto status = write_file_atomically(target, "x");
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(), "failed to replace " + target.string());
  EXPECT_EQ(entry_names(dir.path()), std::vector<std::string>{"occupied"});
}

TEST(ReplaceFileContents, OptionsKeepPermissionsAndWriteThroughALink) {
  TempDir dir;
  const fs::path real = dir / "real.toml";
  const fs::path link = dir / "link.toml";
  write_file(real, "old");
  fs::permissions(real, fs::perms(0640));
  fs::create_symlink(real, link);

  ASSERT_TRUE(
      replace_file_contents(link, "kept", {.keep_permissions = true, .through_symlink = true}));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(read_file(real), "kept");
  EXPECT_EQ(fs::status(real).permissions(), fs::perms(0640));

  // Without the options the link itself is replaced by a plain file.
  ASSERT_TRUE(replace_file_contents(link, "plain", {}));
  EXPECT_FALSE(fs::is_symlink(link));
  EXPECT_EQ(read_file(link), "plain");
  EXPECT_EQ(read_file(real), "kept");
  EXPECT_EQ(entry_names(dir.path()), (std::vector<std::string>{"link.toml", "real.toml"}));
}

TEST(ReplaceFileContents, FailuresCarryTheSystemTextOnly) {
  TempDir dir;
  auto missing = replace_file_contents(dir / "absent" / "x", "x", {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().chain(),
            std::vector<std::string>{"No such file or directory (os error 2)"});

  fs::create_directories(dir / "occupied" / "child");
  auto occupied = replace_file_contents(dir / "occupied", "x", {});
  ASSERT_FALSE(occupied);
  EXPECT_EQ(occupied.error().chain().size(), 1u);
  EXPECT_EQ(entry_names(dir.path()), std::vector<std::string>{"occupied"});
}

TEST(CreateTempFile, NamesFollowThePattern) {
  TempDir dir;
  std::set<std::string> names;
  std::vector<TempFile> files;
  for (int i = 0; i < 50; ++i) {
    auto file = create_temp_file(dir.path(), ".tallowick-", 6, ".tmp");
    ASSERT_TRUE(file);
    std::string name = file->path().filename();
    ASSERT_EQ(name.size(), 21u);
    EXPECT_EQ(name.substr(0, 11), ".tallowick-");
    EXPECT_EQ(name.substr(17), ".tmp");
    for (char c : name.substr(11, 6)) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)));
    names.insert(name);
    files.push_back(std::move(*file));
  }
  EXPECT_EQ(names.size(), 50u);
  files.clear();
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(CreateTempFile, ExhaustedNameSpaceFails) {
  TempDir dir;
  // One random character: 62 names, all taken.
  std::vector<TempFile> files;
  for (char c :
       std::string_view("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789")) {
    write_file(dir / fmt::format("t{}", c), "");
  }
  auto file = create_temp_file(dir.path(), "t", 1, "");
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().full_text(), "too many temporary files exist");
}

}  // namespace
}  // namespace tallowick
