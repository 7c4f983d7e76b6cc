/*
 * Checks writing private files by append or replace, and the choice of the temporary folder. The
 * last argument of write_private_file decides whether a file owned by another user is refused;
 * links, folders and FIFOs are refused under either setting. The write tests read the contents
 * back, since a refused write must leave the existing file as it was.
 */
#include "platform/private_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/temp_home.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

TEST(WritePrivateFile, CreatesPrivatelyAppendsAndReplaces) {
  testing::TempDir dir;
  const fs::path log = dir / "log.txt";
  EXPECT_TRUE(write_private_file(log, "one\n", PrivateFileWrite::Append, true));
  EXPECT_TRUE(write_private_file(log, "two\n", PrivateFileWrite::Append, true));
  EXPECT_EQ(read_file(log), "one\ntwo\n");
  // Group and others must get nothing: a file made with mode 0666 under a umask of 022 would show
  // 0644 here and fail.
  EXPECT_EQ(fs::status(log).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_TRUE(write_private_file(log, "reset\n", PrivateFileWrite::Replace, true));
  EXPECT_EQ(read_file(log), "reset\n");
  // A file deleted meanwhile is made again.
  fs::remove(log);
  EXPECT_TRUE(write_private_file(log, "again\n", PrivateFileWrite::Append, false));
  EXPECT_EQ(read_file(log), "again\n");
}

TEST(WritePrivateFile, RefusesLinksFoldersAndFifosWithoutBlocking) {
  testing::TempDir dir;
  write_file(dir / "target.txt", "keep");
  fs::create_symlink(dir / "target.txt", dir / "planted");
  fs::create_directory(dir / "folder");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  // Giving up the ownership check must not loosen the check on the kind of entry, so all four
  // pairings are tried.
  for (const bool own_only : {true, false}) {
    for (const auto mode : {PrivateFileWrite::Append, PrivateFileWrite::Replace}) {
      SCOPED_TRACE(own_only);
      EXPECT_FALSE(write_private_file(dir / "planted", "x", mode, own_only));
      EXPECT_FALSE(write_private_file(dir / "folder", "x", mode, own_only));
      // No reader: the open fails at once instead of waiting for one.
      EXPECT_FALSE(write_private_file(dir / "fifo", "x", mode, own_only));
    }
  }
  // Writing through the link would change its target, and replacing the name would destroy the
  // link, so both are checked.
  EXPECT_EQ(read_file(dir / "target.txt"), "keep");
  EXPECT_TRUE(fs::is_symlink(dir / "planted"));
}

TEST(WritePrivateFile, LeavesAnotherUsersFileAlone) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file away";
  testing::TempDir dir;
  const fs::path theirs = dir / "theirs.log";
  write_file(theirs, "their content\n");
  ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
  // Root may write to a file whatever its permission bits, so these refusals rest on who owns the
  // file.
  EXPECT_FALSE(write_private_file(theirs, "x", PrivateFileWrite::Replace, true));
  EXPECT_FALSE(write_private_file(theirs, "x", PrivateFileWrite::Append, true));
  EXPECT_EQ(read_file(theirs), "their content\n");
  // A path the user chose is written whoever owns the file.
  EXPECT_TRUE(write_private_file(theirs, "mine\n", PrivateFileWrite::Append, false));
  EXPECT_EQ(read_file(theirs), "their content\nmine\n");
}

TEST(SystemTempDir, TmpdirElseTmp) {
  {
    testing::ScopedEnv tmpdir("TMPDIR", "/some/where");
    EXPECT_EQ(system_temp_dir(), fs::path("/some/where"));
  }
  {
    testing::ScopedEnv tmpdir("TMPDIR", "");
    EXPECT_EQ(system_temp_dir(), fs::path("/tmp"));
  }
  testing::ScopedEnv tmpdir("TMPDIR", std::nullopt);
  EXPECT_EQ(system_temp_dir(), fs::path("/tmp"));
}

}  // namespace
}  // namespace tallowick
