// A deletion marks the project folder it is about to move aside with a record
// of its own (".tallowick-deletion"), a new file it makes itself. An entry of
// that name that is the user's is never opened, changed or removed by a
// deletion, which refuses instead; a sweep removes only a record whose
// deletion no longer runs. The record names the project whole, so a sweep
// tells a deletion's remains apart whatever the project's name. A deletion
// refused after it took its locks lets them go in the folder it held, wherever
// that is now; it deletes only the project it read; and what an ended build
// left never stands in its way.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "cli/cli_test_names.h"
#include "support/font_build_fixtures.h"
#include "support/places.h"
#include "support/removal_pause.h"
#include "support/run_tallowick.h"
#include "support/temp_home.h"
#include "support/without_kernel_locks.h"

namespace tallowick {
namespace {

using testing::read_file;
using testing::replaced_text;

constexpr std::string_view kRecord = ".tallowick-deletion";

using DeletionRecord = testing::InPlace<>;

// An entry of the record's name that the user made in a project, and how it
// is made; `sweepable` when it is a file a sweep takes for a record left by a
// deletion that ended (empty, or not one this program writes) once it is
// past the stale age. Where the file system cannot make it (exFAT has no
// links and no FIFOs), the row is passed over.
struct UsersEntry {
  const char* what;
  std::function<bool(const fs::path& entry, const fs::path& home)> make;
  bool sweepable;
};

const UsersEntry kUsersEntries[] = {
    {"a hard link to a note in the home folder",
     [](const fs::path& entry, const fs::path& home) {
       testing::write_file(home / "note.txt", "the user's note\n");
       return ::link((home / "note.txt").c_str(), entry.c_str()) == 0;
     },
     false},
    {"a link to a note in the home folder",
     [](const fs::path& entry, const fs::path& home) {
       testing::write_file(home / "note.txt", "the user's note\n");
       return ::symlink((home / "note.txt").c_str(), entry.c_str()) == 0;
     },
     false},
    {"a folder with a file in it",
     [](const fs::path& entry, const fs::path&) {
       fs::create_directory(entry);
       testing::write_file(entry / "keep.txt", "kept\n");
       return true;
     },
     false},
    {"a FIFO",
     [](const fs::path& entry, const fs::path&) { return ::mkfifo(entry.c_str(), 0600) == 0; },
     false},
    {"an empty file",
     [](const fs::path& entry, const fs::path&) {
       testing::write_file(entry, "");
       return true;
     },
     true},
    {"a file of the user's",
     [](const fs::path& entry, const fs::path&) {
       testing::write_file(entry, "pid=12\nnot a record\n");
       return true;
     },
     true},
};

// What stands at `entry` and what it leads to, to compare before and after.
std::string described(const fs::path& entry, const fs::path& home) {
  const fs::file_status status = fs::symlink_status(entry);
  std::string text = std::to_string(static_cast<int>(status.type()));
  if (fs::is_regular_file(status)) {
    text += " " + read_file(entry) + " links " + std::to_string(fs::hard_link_count(entry));
  } else if (fs::is_symlink(status)) {
    text += " -> " + fs::read_symlink(entry).string();
  } else if (fs::is_directory(status)) {
    for (const std::string& name : entry_names(entry)) text += " " + name;
  }
  if (fs::exists(home / "note.txt")) text += " note: " + read_file(home / "note.txt");
  return text;
}

// A project holding an entry of the record's name that the user made: a
// deletion, alone or in a batch, refuses with one line before it deletes
// anything, and leaves the entry (and what a link leads to) as it was. A
// sweep leaves it too while it is young, and, past the stale age, takes only
// a single file that holds no record; then the deletion goes through.
class UsersEntryOfTheRecordsName : public testing::InPlace<std::tuple<testing::Place, UsersEntry>> {
};

TEST_P(UsersEntryOfTheRecordsName, IsTheUsersAndRefusesTheDeletion) {
  const UsersEntry& users = std::get<1>(GetParam());
  testing::HermeticHome home;
  const fs::path work = home.work();
  const fs::path alpha = work / "alpha";
  ASSERT_EQ(run({"new-project", "alpha"}).status, 0);
  ASSERT_EQ(run({"new-project", "beta"}).status, 0);
  const fs::path entry = alpha / kRecord;
  if (!users.make(entry, home.home())) {
    GTEST_SKIP() << users.what << " cannot be made on " << place().what;
  }
  const std::string before = described(entry, home.home());
  const std::vector<std::string> alpha_entries = entry_names(alpha);

  const Ran refused = run({"delete-project", "beta", "alpha"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, "refusing to delete project directory " +
                             fs::weakly_canonical(alpha).string() +
                             ": it holds an entry named .tallowick-deletion, a name this "
                             "program keeps for its own use; move that entry out of the "
                             "folder first\n");
  EXPECT_EQ(entry_names(work), (std::vector<std::string>{"alpha", "beta"}));
  EXPECT_EQ(entry_names(alpha), alpha_entries);
  EXPECT_EQ(described(entry, home.home()), before);

  const Ran listed = run({"list", "projects"});
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(described(entry, home.home()), before);

  if (fs::is_regular_file(fs::symlink_status(entry))) {
    testing::set_file_times(entry, fs::file_time_type::clock::now() - 121s);
  }
  EXPECT_EQ(run({"list", "projects"}).status, 0);
  EXPECT_EQ(fs::exists(fs::symlink_status(entry)), !users.sweepable);
  if (!users.sweepable) {
    EXPECT_EQ(described(entry, home.home()), before);
    return;
  }
  const Ran deleted = run({"delete-project", "alpha"});
  EXPECT_EQ(deleted.status, 0) << deleted.err;
  EXPECT_EQ(entry_names(work), std::vector<std::string>{"beta"});
}

INSTANTIATE_TEST_SUITE_P(DeletionRecord, UsersEntryOfTheRecordsName,
                         ::testing::Combine(::testing::ValuesIn(testing::kEveryPlace),
                                            ::testing::ValuesIn(kUsersEntries)),
                         testing::place_case_row_name<UsersEntry>);

// A deletion killed between making its record and writing into it leaves an
// empty record in the project at its name; killed right after writing it,
// a written one. The project is whole either way, and a sweep removes the
// record once its deletion is judged ended: by the record's lock where the
// file system has kernel locks, else once it is past the stale age.
// Where a deletion is killed.
struct Kill {
  const char* what;
  bool written;  // its record written
};
constexpr Kill kKills[] = {{"before writing its record", false}, {"at its move", true}};

class KilledDeletion : public testing::InPlace<std::tuple<testing::Place, Kill>> {};

TEST_P(KilledDeletion, LeavesARecordThatGoesWithASweep) {
  const bool written = std::get<1>(GetParam()).written;
  testing::HermeticHome home;
  const fs::path work = home.work();
  const fs::path alpha = work / "alpha";
  ASSERT_EQ(run({"new-project", "alpha"}).status, 0);
  testing::write_picture_png(alpha / "images" / "drawing.png", {"#.", ".#"}, 1);
  const std::string manifest = read_file(alpha / "tallowick.toml");
  {
    const fs::path outputs = home.root() / "deletion";
    const std::vector<std::string> args{"delete-project", "alpha"};
    // Killed at its first write into the record it made (which empties it
    // first), or at its move, after that write.
    std::optional<testing::RemovalPause> deletion;
    if (written) {
      deletion.emplace(testing::RemovalPause::AtMove{}, testing::RemovalPause::named_as(alpha),
                       [&] { return exec(args, outputs); });
    } else {
      deletion.emplace(testing::RemovalPause::AtTruncate{},
                       testing::RemovalPause::named_as(alpha / kRecord),
                       [&] { return exec(args, outputs); });
    }
    ASSERT_TRUE(deletion->reached());
    ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(alpha / kRecord)));
    EXPECT_EQ(read_file(alpha / kRecord).empty(), !written);
    deletion->kill_held();
  }
  EXPECT_EQ(entry_names(work), std::vector<std::string>{"alpha"});
  const bool judged_by_lock = locks() == KernelLocks::Taken && written;
  EXPECT_EQ(run({"list", "projects"}).status, 0);
  if (!judged_by_lock && fs::exists(alpha / kRecord)) {
    testing::set_file_times(alpha / kRecord, fs::file_time_type::clock::now() - 121s);
    EXPECT_EQ(run({"list", "projects"}).status, 0);
  }
  EXPECT_FALSE(fs::exists(fs::symlink_status(alpha / kRecord)));
  EXPECT_EQ(entry_names(work), std::vector<std::string>{"alpha"});
  EXPECT_EQ(read_file(alpha / "tallowick.toml"), manifest);
  EXPECT_TRUE(fs::is_regular_file(alpha / "images" / "drawing.png"));
}

INSTANTIATE_TEST_SUITE_P(DeletionRecord, KilledDeletion,
                         ::testing::Combine(::testing::ValuesIn(testing::kEveryPlace),
                                            ::testing::ValuesIn(kKills)),
                         testing::place_case_row_name<Kill>);

// A command at work in a project (a build, an import) sweeps the record that
// a deletion killed at its move left there, once that deletion is judged
// ended, as the listing does, and changes nothing else the deletion left: the
// user's picture stays, and only what the command itself makes is new. The
// command in the project, and what it adds there besides the record's going.
struct CommandInTheProject {
  const char* what;
  std::vector<std::string> args;      // "{drop}" stands for a picture to import
  std::vector<std::string> added;     // the project's entries it adds (not hidden ones)
  std::vector<std::string> pictures;  // the images folder afterwards
};
const CommandInTheProject kCommandsInTheProject[] = {
    {"a build", {"use-project", "alpha", "build"}, {"tallowick.lock"}, {"drawing.png"}},
    {"an import",
     {"use-project", "alpha", "create", "glyph", "--input", "{drop}"},
     {},
     {"arrow.png", "drawing.png"}},
};

// The entries of `folder` that are not hidden: the user's and the outputs.
std::vector<std::string> visible_entries(const fs::path& folder) {
  std::vector<std::string> names = entry_names(folder);
  std::erase_if(names, [](const std::string& name) { return name.starts_with('.'); });
  return names;
}

void PrintTo(const CommandInTheProject& command, std::ostream* out) { *out << command.what; }

class RecordOfAKilledDeletion
    : public testing::InPlace<std::tuple<testing::Place, CommandInTheProject>> {};

TEST_P(RecordOfAKilledDeletion, GoesWithTheSweepOfACommandInTheProject) {
  const CommandInTheProject& command = std::get<1>(GetParam());
  testing::HermeticHome home;
  const fs::path work = home.work();
  const fs::path alpha = work / "alpha";
  ASSERT_EQ(run({"new-project", "alpha"}).status, 0);
  testing::write_picture_png(alpha / "images" / "drawing.png", {"#.", ".#"}, 1);
  const fs::path drop = home.root() / "drops" / "arrow.png";
  testing::write_picture_png(drop, {"..#..", ".###.", "#####"}, 3);
  {
    const std::vector<std::string> args{"delete-project", "alpha"};
    testing::RemovalPause deletion(testing::RemovalPause::AtMove{},
                                   testing::RemovalPause::named_as(alpha),
                                   [&] { return exec(args, home.root() / "deletion"); });
    ASSERT_TRUE(deletion.reached());
    deletion.kill_held();
  }
  ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(alpha / kRecord)));
  // Where no kernel lock tells that the deletion ended, its record is judged
  // by its age, as every leftover is there, and so are the locks it left.
  if (locks() != KernelLocks::Taken) {
    for (const std::string& name : entry_names(alpha)) {
      if (!name.starts_with(".tallowick-")) continue;
      testing::set_file_times(alpha / name, fs::file_time_type::clock::now() - 121s);
    }
  }
  std::vector<std::string> entries = visible_entries(alpha);
  const std::string manifest = read_file(alpha / "tallowick.toml");

  std::vector<std::string> args;
  for (const std::string& arg : command.args) args.push_back(arg == "{drop}" ? drop.string() : arg);
  const Ran ran = run(args);
  EXPECT_EQ(ran.status, 0) << ran.err;

  EXPECT_FALSE(fs::exists(fs::symlink_status(alpha / kRecord)));
  entries.insert(entries.end(), command.added.begin(), command.added.end());
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(visible_entries(alpha), entries);
  EXPECT_EQ(entry_names(alpha / "images"), command.pictures);
  EXPECT_EQ(entry_names(work), std::vector<std::string>{"alpha"});
  if (command.pictures.size() == 1) {
    EXPECT_EQ(read_file(alpha / "tallowick.toml"), manifest);
  }
}

INSTANTIATE_TEST_SUITE_P(DeletionRecord, RecordOfAKilledDeletion,
                         ::testing::Combine(::testing::ValuesIn(testing::kEveryPlace),
                                            ::testing::ValuesIn(kCommandsInTheProject)),
                         testing::place_case_row_name<CommandInTheProject>);

// The record of a deletion that still runs (held at its move) is kept by the
// sweep of a command beside it, whatever the file system: the deletion holds
// its project alone meanwhile, so no command in the project sweeps there.
TEST_P(DeletionRecord, ARunningDeletionsRecordIsKeptBySweeps) {
  testing::HermeticHome home;
  const fs::path work = home.work();
  const fs::path alpha = work / "alpha";
  ASSERT_EQ(run({"new-project", "alpha"}).status, 0);
  const std::vector<std::string> args{"delete-project", "alpha"};
  testing::RemovalPause deletion(testing::RemovalPause::AtMove{},
                                 testing::RemovalPause::named_as(alpha),
                                 [&] { return exec(args, home.root() / "deletion"); });
  ASSERT_TRUE(deletion.reached());
  const std::string record = read_file(alpha / kRecord);
  const Ran listed = run({"list", "projects"});
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(read_file(alpha / kRecord), record);
}

// A project whose name holds a line feed, or is 200 bytes long: its deletion
// killed half way through its removal (its pictures gone, its manifest not
// yet) leaves remains that the next sweep tells for that deletion's own and
// removes, never putting them back half deleted.
// A project name of an unusual kind.
struct UnusualName {
  const char* what;
  std::string name;
};
const UnusualName kUnusualNames[] = {{"a line feed", "line\nfeed"},
                                     {"200 bytes", std::string(200, 'n')}};

class KilledDeletionOfAnUnusualName
    : public testing::InPlace<std::tuple<testing::Place, UnusualName>> {};

TEST_P(KilledDeletionOfAnUnusualName, LeavesRemainsThatGoWithASweep) {
  const std::string& name = std::get<1>(GetParam()).name;
  if (on_exfat() && name.find('\n') != std::string::npos) {
    GTEST_SKIP() << "exFAT has no names with a line feed";
  }
  testing::HermeticHome home;
  const fs::path work = home.work();
  ASSERT_EQ(run({"new-project", name}).status, 0);
  for (const char* picture : {"a.png", "b.png", "c.png"}) {
    testing::write_picture_png(work / name / "images" / picture, {"#.", ".#"}, 1);
  }
  {
    testing::RemovalPause deletion(
        testing::RemovalPause::named_as(work / name / "tallowick.toml"), [&] {
          return exec({"delete-project", name}, home.root() / "deletion");
        });
    ASSERT_TRUE(deletion.reached());
    deletion.kill_held();
  }
  ASSERT_EQ(entry_names(work).size(), 1u);
  const fs::path remains = work / entry_names(work)[0];
  EXPECT_EQ(entry_names(remains), (std::vector<std::string>{kRecord.data(), "tallowick.toml"}));
  testing::set_file_times(remains, fs::file_time_type::clock::now() - 121s);
  const Ran listed = run({"list", "projects"});
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(listed.out, "projects:\n");
  EXPECT_EQ(entry_names(work), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(DeletionRecord, KilledDeletionOfAnUnusualName,
                         ::testing::Combine(::testing::ValuesIn(testing::kEveryPlace),
                                            ::testing::ValuesIn(kUnusualNames)),
                         testing::place_case_row_name<UnusualName>);

// A deletion refused after it took its locks, because the user moved the
// project folder meanwhile (held just after it made its build lock): it says
// so, and takes its build lock out of the folder it held, where it is now. The
// moved project is deleted at once by its new name.
TEST_P(DeletionRecord, ARefusedDeletionTakesItsBuildLockOutOfTheMovedFolder) {
  testing::HermeticHome home;
  const fs::path work = home.work();
  const fs::path alpha = work / "alpha";
  ASSERT_EQ(run({"new-project", "alpha"}).status, 0);
  const std::vector<std::string> project = entry_names(alpha);
  const fs::path outputs = home.root() / "deletion";
  testing::RemovalPause deletion(
      testing::RemovalPause::AtLook{},
      [build = fs::weakly_canonical(alpha / "build")](const fs::path& looked) {
        return looked == build;
      },
      [&] {
        return exec({"delete-project", "alpha"}, outputs);
      });
  ASSERT_TRUE(deletion.reached());
  ASSERT_TRUE(fs::exists(alpha / ".tallowick-build.lock"));
  fs::rename(alpha, work / "moved");
  const Ran refused = testing::outputs_of_run(deletion.finish(), outputs);
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, replaced_text(alpha));
  EXPECT_EQ(entry_names(work / "moved"), project);

  const Ran deleted = run({"delete-project", "moved"});
  EXPECT_EQ(deleted.status, 0) << deleted.err;
  EXPECT_EQ(entry_names(work), std::vector<std::string>{});
}

// The files below `dir`, each with its bytes, by their paths relative to it
// (none where there is no such folder).
std::vector<std::pair<std::string, std::string>> files_below(const fs::path& dir) {
  std::vector<std::pair<std::string, std::string>> files;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::directory_entry& entry = *it;
    if (!entry.is_regular_file(ec)) continue;
    files.emplace_back(entry.path().lexically_relative(dir).string(), read_file(entry.path()));
  }
  std::sort(files.begin(), files.end());
  return files;
}

// The manifest at `manifest` without its project id line.
void drop_project_id(const fs::path& manifest) {
  std::string text = read_file(manifest);
  const size_t at = text.find("project_id = ");
  ASSERT_NE(at, std::string::npos) << text;
  text.erase(at, text.find('\n', at) + 1 - at);
  testing::write_file(manifest, text);
}

// A deletion held after it read the project it was asked for, right at its
// open of the folder to hold it, while the user moves that project away and
// another onto its name: it deletes neither, and says the name leads
// elsewhere now. The other project may be a copy of the first (the same
// project id, a picture of the user's own added) or one whose manifest, like
// the first's, holds no project id: the folder is what tells them apart.
enum class Other { Made, Copied, CopiedWithoutIds };
struct OtherProject {
  const char* what;
  Other other;
};
constexpr OtherProject kOtherProjects[] = {
    {"another project", Other::Made},
    {"a copy of it with the same project id", Other::Copied},
    {"a copy of it neither holding a project id", Other::CopiedWithoutIds},
};

class DeletionOfAProjectSwapped
    : public testing::InPlace<std::tuple<testing::Place, OtherProject>> {};

TEST_P(DeletionOfAProjectSwapped, DeletesOnlyTheProjectItRead) {
  const OtherProject& row = std::get<1>(GetParam());
  {
    testing::HermeticHome home;
    const fs::path work = home.work();
    const fs::path alpha = work / "alpha";
    const fs::path beta = work / "beta";
    ASSERT_EQ(run({"new-project", "alpha"}).status, 0);
    testing::write_picture_png(alpha / "images" / "p1.png", {"#."}, 1);
    if (row.other == Other::Made) {
      ASSERT_EQ(run({"new-project", "beta"}).status, 0);
    } else {
      fs::copy(alpha, beta, fs::copy_options::recursive);
      std::string manifest = read_file(beta / "tallowick.toml");
      const size_t name = manifest.find("\"Alpha\"");
      ASSERT_NE(name, std::string::npos) << manifest;
      manifest.replace(name, 7, "\"Beta\"");
      testing::write_file(beta / "tallowick.toml", manifest);
      testing::write_picture_png(beta / "images" / "mine.png", {".#"}, 1);
      if (row.other == Other::CopiedWithoutIds) {
        drop_project_id(alpha / "tallowick.toml");
        drop_project_id(beta / "tallowick.toml");
      }
    }
    const auto alpha_files = files_below(alpha);
    const auto beta_files = files_below(beta);
    const fs::path outputs = home.root() / "deletion";
    // Its open of the folder right after it read the manifest (by the
    // project's path, or through the folder opened for that).
    testing::RemovalPause deletion(
        testing::RemovalPause::AtOpen{},
        [folder = fs::weakly_canonical(alpha), read = false](const fs::path& opened) mutable {
          if (opened.filename() == "tallowick.toml") read = true;
          return read && opened == folder;
        },
        [&] {
          return exec({"delete-project", "alpha"}, outputs);
        });
    ASSERT_TRUE(deletion.reached());
    fs::rename(alpha, work / "alpha-old");
    fs::rename(beta, alpha);
    const Ran refused = testing::outputs_of_run(deletion.finish(), outputs);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, replaced_text(alpha));
    EXPECT_EQ(entry_names(work), (std::vector<std::string>{"alpha", "alpha-old"}));
    EXPECT_EQ(files_below(alpha), beta_files);
    EXPECT_EQ(files_below(work / "alpha-old"), alpha_files);
  }
}

INSTANTIATE_TEST_SUITE_P(DeletionRecord, DeletionOfAProjectSwapped,
                         ::testing::Combine(::testing::ValuesIn(testing::kEveryPlace),
                                            ::testing::ValuesIn(kOtherProjects)),
                         testing::place_case_row_name<OtherProject>);

// What a build left under its staging name once it ended (an empty previews
// folder, as a viewer that had a preview open leaves it on FUSE) is no build
// at work: the process that made it still runs (a terminal UI session lives
// on after its build), and the folder is young, yet the project is deleted
// with it. A build that still holds its staging folder, where the file system
// has kernel locks, keeps the deletion off.
TEST_P(DeletionRecord, OnlyABuildAtWorkKeepsTheDeletionOff) {
  testing::HermeticHome home;
  const fs::path work = home.work();
  const fs::path alpha = work / "alpha";
  ASSERT_EQ(run({"new-project", "alpha"}).status, 0);
  // Named with the id of a process that runs: this test's.
  const fs::path staging =
      alpha / (".build.tallowick-build-" + std::to_string(::getpid()) + "-1797516664374767787");
  fs::create_directories(staging / "previews");
  if (locks() == KernelLocks::Taken) {
    const int held = ::open(staging.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    if (::flock(held, LOCK_EX | LOCK_NB) == 0) {
      SCOPED_TRACE("a build at work");
      const Ran refused = run({"delete-project", "alpha"});
      EXPECT_EQ(refused.status, 1);
      EXPECT_EQ(refused.err, "a build of this project is running (build lock " +
                                 fs::weakly_canonical(alpha).string() +
                                 "/.tallowick-build.lock); wait before deleting a project\n");
      EXPECT_TRUE(fs::is_directory(staging / "previews"));
    }
    ::close(held);
  }
  const Ran deleted = run({"delete-project", "alpha"});
  EXPECT_EQ(deleted.status, 0) << deleted.err;
  EXPECT_EQ(entry_names(work), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Places, DeletionRecord, ::testing::ValuesIn(testing::kEveryPlace),
                         testing::place_row_name);

}  // namespace
}  // namespace tallowick
