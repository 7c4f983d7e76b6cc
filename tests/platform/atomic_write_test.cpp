#include "platform/atomic_write.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <optional>
#include <set>

#include "platform/leftovers.h"
#include "platform/process.h"
#include "platform/unnamed_file.h"
#include "support/file_size_limit.h"
#include "support/system_call_traps.h"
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

  ASSERT_TRUE(replace_file_contents(
      link, "kept", {.keep_permissions = true, .through_symlink = true, .before_naming = {}}));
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

// The killed writer: run as a child of KilledWriterLeavesNothingForGood. It
// kills itself with SIGKILL when it makes the system call named by the
// variable below, before the call runs, while replacing state.json; with the
// third variable set it is refused unnamed files, as on a file system without
// them.
constexpr const char* kKilledWriterFolder = "TALLOWICK_TEST_KILLED_WRITER_FOLDER";
constexpr const char* kKilledWriterCall = "TALLOWICK_TEST_KILLED_WRITER_CALL";
constexpr const char* kKilledWriterNamed = "TALLOWICK_TEST_KILLED_WRITER_NAMED";

void kill_self(int) { ::kill(::getpid(), SIGKILL); }

TEST(KilledWriterChild, ReplacesStateUntilKilled) {
  const char* folder = std::getenv(kKilledWriterFolder);
  const char* call = std::getenv(kKilledWriterCall);
  if (folder == nullptr || call == nullptr) {
    GTEST_SKIP() << "runs only as the child of KilledWriterLeavesNothingForGood";
  }
  const std::string name(call);
  std::vector<long> calls;
  if (name == "fsync") calls = {SYS_fsync};
  if (name == "linkat") calls = {SYS_linkat};
  if (name == "rename") {
    calls = {SYS_renameat, SYS_renameat2};
#ifdef SYS_rename
    calls.push_back(SYS_rename);
#endif
  }
  ASSERT_TRUE(
      testing::trap_system_calls(calls, std::getenv(kKilledWriterNamed) != nullptr, kill_self));
  EXPECT_TRUE(write_file_atomically(fs::path(folder) / "state.json", "new"));
}

// A writer killed (SIGKILL) at any moment of an atomic write leaves the old
// content and nothing that stays for good. With an unnamed file: killed before
// its file has a name, nothing at all; killed between the name and the
// rename, a temporary file that the next atomic write into the folder
// removes. Where no unnamed file can be made, the temporary file has its name
// from the start, and the next write removes it wherever the writer died.
TEST(WriteFileAtomically, KilledWriterLeavesNothingForGood) {
  struct Case {
    std::string call;
    bool unnamed;  // else the writer is refused unnamed files
    bool leaves_name;
  };
  const Case cases[] = {{"fsync", false, true},
                        {"rename", false, true},
                        {"fsync", true, false},
                        {"linkat", true, false},
                        {"rename", true, true}};
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("killed at {}{}", c.call, c.unnamed ? "" : " with a named file"));
    TempDir dir;
    if (c.unnamed) {
      const Result<std::optional<int>> unnamed = open_unnamed_file(dir.path(), 0600);
      ASSERT_TRUE(unnamed) << unnamed.error().full_text();
      if (!*unnamed) {
        GTEST_SKIP() << "the temporary folder's file system makes no unnamed files: only a "
                        "writer that names its file from the start was checked";
      }
      ::close(**unnamed);
    }
    write_file(dir / "state.json", "old");
    ProcessOptions options;
    options.env = {{kKilledWriterFolder, dir.path().string()}, {kKilledWriterCall, c.call}};
    if (!c.unnamed) options.env.emplace_back(kKilledWriterNamed, "1");
    auto ran =
        run_process({self, "--gtest_filter=KilledWriterChild.ReplacesStateUntilKilled"}, options);
    ASSERT_TRUE(ran) << ran.error().full_text();
    ASSERT_EQ(ran->signal, std::optional<int>(SIGKILL)) << ran->stdout_text << ran->stderr_text;

    EXPECT_EQ(read_file(dir / "state.json"), "old");
    std::vector<std::string> names = entry_names(dir.path());
    std::erase(names, "state.json");
    if (c.leaves_name) {
      ASSERT_EQ(names.size(), 1u);
      EXPECT_TRUE(is_atomic_write_temporary_name(names[0])) << names[0];
    } else {
      EXPECT_EQ(names, std::vector<std::string>{});
    }
    ASSERT_TRUE(write_file_atomically(dir / "other.json", "x"));
    EXPECT_EQ(entry_names(dir.path()), (std::vector<std::string>{"other.json", "state.json"}));
  }
}

// A temporary file whose writer still runs holds its lock and stays; links and
// folders with such names, and other names, are never touched. (The files
// record this process as their maker, as its writers' files do.)
TEST(RemoveAbandonedTemporaryFiles, RemovesOnlyUnlockedTemporaryFiles) {
  TempDir dir;
  TempDir outside;
  write_file(dir / ".tallowick-Gone01.tmp", "abandoned");
  write_file(dir / ".tallowick-Live01.tmp", "in use");
  for (const char* name : {".tallowick-Gone01.tmp", ".tallowick-Live01.tmp"}) {
    const int made = ::open((dir / name).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(made, 0);
    record_maker(made);
    ::close(made);
  }
  write_file(dir / ".tallowick-toolong.tmp", "not ours");
  write_file(dir / ".tallowick-Gone02.tmpx", "not ours");
  write_file(outside / "target", "kept");
  fs::create_symlink(outside / "target", dir / ".tallowick-Link01.tmp");
  fs::create_directory(dir / ".tallowick-Fold01.tmp");
  const int live = ::open((dir / ".tallowick-Live01.tmp").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(live, 0);
  ASSERT_EQ(::flock(live, LOCK_EX), 0);

  EXPECT_EQ(remove_abandoned_temporary_files(dir.path()), 1u);
  EXPECT_EQ(entry_names(dir.path()),
            (std::vector<std::string>{".tallowick-Fold01.tmp", ".tallowick-Gone02.tmpx",
                                      ".tallowick-Link01.tmp", ".tallowick-Live01.tmp",
                                      ".tallowick-toolong.tmp"}));
  EXPECT_EQ(read_file(outside / "target"), "kept");
  ::close(live);
  EXPECT_EQ(remove_abandoned_temporary_files(dir.path()), 1u);
  EXPECT_FALSE(fs::exists(dir / ".tallowick-Live01.tmp"));
}

// A temporary file whose lock is free is not abandoned on that alone: its
// writer may hold the lock through another view of the folder, or be refused
// locks. What it records of its maker decides: one whose maker runs stays,
// however old; one whose maker is gone goes at once; one that records none
// goes once it is old.
TEST(RemoveAbandonedTemporaryFiles, JudgesAFreeFileByTheMakerItRecords) {
  TempDir dir;
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ASSERT_GT(gone, 0);
  ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
  const std::string name_space = process_namespace();
  const auto made_by = [&](const char* name, std::optional<uint64_t> maker) -> bool {
    write_file(dir / name, "content");
    if (!maker) return true;
    const std::string id = std::to_string(*maker);
    const fs::path path = dir / name;
    return ::setxattr(path.c_str(), kMakerIdAttribute, id.data(), id.size(), 0) == 0 &&
           ::setxattr(path.c_str(), kMakerNamespaceAttribute, name_space.data(), name_space.size(),
                      0) == 0;
  };
  if (!made_by(".tallowick-Live01.tmp", static_cast<uint64_t>(::getppid())) || name_space.empty()) {
    GTEST_SKIP() << "the temporary folder keeps no extended attributes, or no process "
                    "namespace is known here";
  }
  ASSERT_TRUE(made_by(".tallowick-Gone01.tmp", static_cast<uint64_t>(gone)));
  ASSERT_TRUE(made_by(".tallowick-None01.tmp", std::nullopt));

  EXPECT_EQ(remove_abandoned_temporary_files(dir.path()), 1u);
  EXPECT_EQ(entry_names(dir.path()),
            (std::vector<std::string>{".tallowick-Live01.tmp", ".tallowick-None01.tmp"}));
  for (const char* name : {".tallowick-Live01.tmp", ".tallowick-None01.tmp"}) {
    const fs::path path = dir / name;
    fs::last_write_time(path, fs::last_write_time(path) - std::chrono::minutes(5));
  }
  EXPECT_EQ(remove_abandoned_temporary_files(dir.path()), 1u);
  EXPECT_EQ(entry_names(dir.path()), (std::vector<std::string>{".tallowick-Live01.tmp"}));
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
