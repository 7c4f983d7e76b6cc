// Symbolic links where a build clears or replaces folders, run through the
// built program on disk: a link is never followed into what it leads to, and no
// file a build did not write is deleted.
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "font_build/build_lock.h"
#include "install/install_paths.h"
#include "platform/lock_file.h"
#include "platform/process.h"
#include "support/background_program.h"
#include "support/eventually.h"
#include "support/media_test_images.h"
#include "support/run_tallowick.h"
#include "support/step_stops.h"
#include "support/stoppable_run.h"
#include "support/temp_home.h"
#include "tui/state_fixtures.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;
using testing::HermeticHome;
using testing::read_file;
using testing::run_tallowick;
using testing::write_file;

// The project `p1` in the working folder, with one picture.
fs::path make_project(const HermeticHome& home) {
  const fs::path root = home.work() / "p1";
  testing::write_tui_manifest(root, "P1");
  testing::write_tui_image(root / "images/a.png");
  return root;
}

// A folder outside the project holding a user's files, at two depths.
void write_users_folder(const fs::path& dir) {
  write_file(dir / "keep.png", "a user's picture");
  write_file(dir / "deeper/keep.txt", "a user's notes");
}

// The build staging folders in `dir`.
std::vector<std::string> staging_folders(const fs::path& dir) {
  std::vector<std::string> out;
  for (const std::string& name : testing::entry_names(dir)) {
    if (name.find(".tallowick-build-") != std::string::npos) out.push_back(name);
  }
  return out;
}

void expect_users_folder_whole(const fs::path& dir) {
  EXPECT_EQ(read_file(dir / "keep.png"), "a user's picture");
  EXPECT_EQ(read_file(dir / "deeper/keep.txt"), "a user's notes");
}

// A project unpacked from elsewhere holds staging folders of a build whose
// process (4000000) does not run here, with links to a folder outside the
// project at any depth. The build never follows them: a link is nothing a
// build writes, so each of those folders is kept for the user, moved whole to
// a kept name, links and all, and the build says so; what the links lead to
// stays whole. One holding only what a build writes goes.
TEST(BuildOutputLinks, LeftoverStagingFoldersHoldingLinksAreKeptWithoutFollowingThem) {
  HermeticHome home;
  const fs::path root = make_project(home);
  const fs::path outside = home.root() / "outside";
  write_users_folder(outside);
  struct Case {
    const char* what;
    fs::path leftover;
    fs::path link;  // inside the leftover
    fs::path to;
    fs::path named;  // the entry the warning names, below the kept folder
  };
  const std::vector<Case> cases = {
      {"previews a link to a folder", ".build.tallowick-build-4000000-1-0", "previews", outside,
       "previews"},
      {"a font a link to a file", ".build.tallowick-build-4000000-1-1", "p1.ttf",
       outside / "keep.png", "p1.ttf"},
      {"a link deeper down", ".build.tallowick-build-4000000-1-2", "previews/more/deeper",
       outside / "deeper", "previews/more"},
      {"the folder aside after a swap", ".build.tallowick-build-4000000-1-3.old", "outside",
       outside, "outside"},
  };
  for (const Case& c : cases) {
    fs::create_directories((root / c.leftover / c.link).parent_path());
    fs::create_symlink(c.to, root / c.leftover / c.link);
  }
  const fs::path outputs_only = root / ".build.tallowick-build-4000000-1-4";
  write_file(outputs_only / "previews/a.png", "a preview");
  write_file(outputs_only / "p1.ttf", "a font");

  const testing::Ran ran = run_tallowick({"use-project", "p1", "build"});
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_TRUE(ran.out.starts_with("tallowick: build complete\n")) << ran.out;
  std::string warnings;
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    const fs::path kept = root / ("replaced-build-" + std::to_string(i + 1));
    EXPECT_FALSE(fs::exists(fs::symlink_status(root / c.leftover)));
    std::error_code ec;
    EXPECT_EQ(fs::read_symlink(kept / c.link, ec), c.to) << ec.message();
    warnings += "warning: kept the replaced build output folder " + (root / "build").string() +
                " at " + kept.string() + ": it holds " + (kept / c.named).string() +
                ", which a build does not write\n";
  }
  EXPECT_EQ(ran.err, warnings);
  EXPECT_FALSE(fs::exists(fs::symlink_status(outputs_only)));
  EXPECT_EQ(staging_folders(root), std::vector<std::string>{});
  expect_users_folder_whole(outside);
}

// The output folder `p1/build` is a link to a folder of the user's: the link
// stays, the outputs land where it leads, beside a font no build wrote, which
// stays; a folder holding a file a build does not write is refused with the
// text a real one gets, nothing removed. On another file system as well.
TEST(BuildOutputLinks, AnOutputFolderThatIsALinkStaysOneAndKeepsTheUsersFiles) {
  HermeticHome home;
  const fs::path root = make_project(home);
  const fs::path link = root / "build";
  const std::vector<std::string> outputs = {"glyph-map.json", "glyph-sample.txt", "other-font.ttf",
                                            "p1.bdf",         "p1.ttf",           "previews"};

  const fs::path myfonts = home.home() / "myfonts";
  write_file(myfonts / "other-font.ttf", "not made by a build");
  fs::create_directory_symlink(myfonts, link);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "first build" : "second build");
    const testing::Ran ran = run_tallowick({"use-project", "p1", "build"});
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link), myfonts);
    EXPECT_EQ(testing::entry_names(myfonts), outputs);
    EXPECT_EQ(testing::entry_names(myfonts / "previews"), std::vector<std::string>{"a.png"});
    EXPECT_EQ(read_file(myfonts / "other-font.ttf"), "not made by a build");
  }

  // A file a build does not write: refused before anything is touched.
  write_file(myfonts / "notes.txt", "a user's notes");
  const testing::Ran refused = run_tallowick({"use-project", "p1", "build"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "refusing to clear build output folder " + link.string() + ": it holds " +
                             (link / "notes.txt").string() + ", which a build does not write\n");
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(read_file(myfonts / "notes.txt"), "a user's notes");
  EXPECT_EQ(read_file(myfonts / "other-font.ttf"), "not made by a build");
  EXPECT_TRUE(fs::exists(myfonts / "p1.ttf"));

  // The folder the link leads to on another file system.
  struct stat tmp_facts {};
  struct stat shm_facts {};
  if (::stat(home.root().c_str(), &tmp_facts) != 0 || ::stat("/dev/shm", &shm_facts) != 0 ||
      tmp_facts.st_dev == shm_facts.st_dev || ::access("/dev/shm", W_OK) != 0) {
    GTEST_SKIP() << "no writable /dev/shm on a file system other than the temporary folder's";
  }
  struct RemovedAtEnd {
    fs::path path;
    ~RemovedAtEnd() {
      std::error_code ignored;
      fs::remove_all(path, ignored);
    }
  } const elsewhere_folder{fs::path("/dev/shm") /
                           ("tallowick-links-" + std::to_string(::getpid()))};
  const fs::path& elsewhere = elsewhere_folder.path;
  write_file(elsewhere / "other-font.ttf", "not made by a build");
  fs::remove(link);
  fs::create_directory_symlink(elsewhere, link);
  const testing::Ran across = run_tallowick({"use-project", "p1", "build"});
  EXPECT_EQ(across.status, 0) << across.err;
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(testing::entry_names(elsewhere), outputs);
  EXPECT_EQ(read_file(elsewhere / "other-font.ttf"), "not made by a build");
}

// Every file below `dir`, by its path there, with its content.
std::map<std::string, std::string> files_below(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file())
      out[fs::relative(entry.path(), dir).string()] = read_file(entry.path());
  }
  return out;
}

// `p1/build` links to `myfonts`. Build A (pictures a, b, c) is stopped right
// after it has moved its previews into `myfonts` (its first entry made there,
// held at its call, asked for while the test holds the code-point registry's
// lock and A waits for it). Build B (a to d) is started
// meanwhile and runs until it has ended or tries the build lock A holds; then
// A goes on. Both succeed, and `myfonts` holds the whole outputs of one build:
// what a build of the same pictures writes again.
TEST(BuildOutputLinks, BuildsPlacingIntoALinkedFolderAtOnceLeaveOneBuildsWholeOutputs) {
  HermeticHome home;
  const fs::path root = home.work() / "p1";
  testing::write_tui_manifest(root, "P1");
  for (const char* name : {"a", "b", "c"}) {
    testing::write_tui_image(root / "images" / (std::string(name) + ".png"), name[0] - 'a');
  }
  const fs::path myfonts = home.home() / "myfonts";
  fs::create_directories(myfonts);
  fs::create_directory_symlink(myfonts, root / "build");
  const fs::path build_lock = root / kBuildLockFileName;
  const fs::path registry_lock = registry_lock_path(home.managed_dir());
  fs::create_directories(registry_lock.parent_path());
  std::optional<LockFileGuard> registry =
      try_create_lock_file(registry_lock).value_or(std::nullopt);
  ASSERT_TRUE(registry && registry->holds());

  testing::StepStops stops;  // outlives A
  testing::BackgroundProgram a(stops.launch({TALLOWICK_BINARY, "use-project", "p1", "build"}),
                               home.work(), {}, home.root() / "a");
  ASSERT_TRUE(caught(
      a, [&] { return !staging_folders(myfonts).empty() && fs::exists(build_lock); },
      "the registry's lock"));
  // Never left stopped, whatever happens below.
  struct Continued {
    pid_t pid;
    ~Continued() { ::kill(pid, SIGCONT); }
  } const continued{a.pid()};
  const testing::StepStops::Step placing = testing::StepStops::changing(myfonts, DN_CREATE);
  stops.hold(placing);
  registry.reset();
  ASSERT_TRUE(stops.stop_past_change(placing, "A's placing of its outputs"));
  ASSERT_EQ(testing::entry_names(myfonts / "previews"),
            (std::vector<std::string>{"a.png", "b.png", "c.png"}));

  testing::write_tui_image(root / "images/d.png", 3);
  struct Closed {
    int fd;
    ~Closed() {
      if (fd >= 0) ::close(fd);
    }
  } const opens{::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)};
  ASSERT_GE(opens.fd, 0) << std::strerror(errno);
  ASSERT_GE(::inotify_add_watch(opens.fd, root.c_str(), IN_OPEN), 0) << std::strerror(errno);
  const std::string a_line = fmt::format("pid={} ", a.pid());
  // Whether B has opened a file of the build lock while A still holds it.
  bool tried = false;
  auto tried_the_lock_a_holds = [&] {
    alignas(inotify_event) char buffer[4096];
    ssize_t got = 0;
    while ((got = ::read(opens.fd, buffer, sizeof buffer)) > 0) {
      for (char* at = buffer; at < buffer + got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(at);
        if (event->len > 0 && std::string_view(event->name).starts_with(".tallowick-build")) {
          tried = true;
        }
        at += sizeof(inotify_event) + event->len;
      }
    }
    return tried && read_file(build_lock).starts_with(a_line);
  };
  testing::BackgroundProgram b({TALLOWICK_BINARY, "use-project", "p1", "build"}, home.work(), {},
                               home.root() / "b");
  ASSERT_TRUE(testing::eventually([&] { return b.ended() || tried_the_lock_a_holds(); }));
  ::kill(a.pid(), SIGCONT);
  const testing::Ran ran_a = a.finish();
  const testing::Ran ran_b = b.finish();
  EXPECT_EQ(ran_a.status, 0) << ran_a.err;
  EXPECT_EQ(ran_b.status, 0) << ran_b.err;

  const std::map<std::string, std::string> left = files_below(myfonts);
  const testing::Ran again = run_tallowick({"use-project", "p1", "build"});
  ASSERT_EQ(again.status, 0) << again.err;
  const std::map<std::string, std::string> whole = files_below(myfonts);
  std::vector<std::string> names, differing;
  for (const auto& [name, bytes] : whole) {
    names.push_back(name);
    const auto found = left.find(name);
    if (found == left.end() || found->second != bytes) differing.push_back(name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"glyph-map.json", "glyph-sample.txt", "p1.bdf",
                                             "p1.ttf", "previews/a.png", "previews/b.png",
                                             "previews/c.png", "previews/d.png"}));
  EXPECT_EQ(left.size(), whole.size());
  EXPECT_EQ(differing, std::vector<std::string>{}) << "not written by the build of a to d";
}

// The output folder `p1/build` links to a folder that is missing (a drive not
// mounted): the build refuses, naming the link and where it leads, and makes
// nothing, neither a folder in the link's place nor the missing one.
TEST(BuildOutputLinks, AnOutputFolderLinkedToNothingIsRefusedAndKept) {
  HermeticHome home;
  const fs::path root = make_project(home);
  const fs::path link = root / "build";
  struct Case {
    const char* what;
    fs::path text;    // the link's own text
    fs::path target;  // where it leads
  };
  const std::vector<Case> cases = {
      {"an absolute link", home.root() / "drive/fonts", home.root() / "drive/fonts"},
      {"a relative link", "../../drive/fonts", home.root() / "drive/fonts"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::create_directory_symlink(c.text, link);
    const testing::Ran ran = run_tallowick({"use-project", "p1", "build"});
    EXPECT_EQ(ran.status, 1);
    EXPECT_EQ(ran.err, "build output folder " + link.string() + " is a link to " +
                           c.target.string() + ", which does not exist\n");
    EXPECT_EQ(fs::read_symlink(link), c.text);
    EXPECT_EQ(staging_folders(root), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(home.root() / "drive"));
    fs::remove(link);
  }
}

// `out_dir = "out/fonts"` where `out` links to `real-out`. The test holds the
// project's build lock, which the build takes once its staging folder is made;
// meanwhile `out` is pointed at a folder of released fonts. The swap refuses:
// the released fonts stay, and the build's own staging folder goes.
TEST(BuildOutputLinks, ALinkPointedElsewhereDuringTheBuildTurnsTheSwapAway) {
  HermeticHome home;
  const fs::path root = home.work() / "p1";
  write_file(root / "tallowick.toml",
             "input_dir = \"images\"\nout_dir = \"out/fonts\"\nfont_name = \"P1\"\n"
             "glyph_size = 16\nthreshold = 128\ncodepoint_start = \"U+F0000\"\n");
  testing::write_tui_image(root / "images/a.png");
  const fs::path real_out = home.root() / "real-out";
  const fs::path released = home.home() / "Documents/released";
  fs::create_directories(real_out);
  write_file(released / "fonts/my-font-1.ttf", "a released font");
  write_file(released / "fonts/my-font-2.ttf", "another released font");
  fs::create_directory_symlink(real_out, root / "out");

  std::atomic<bool> ended = false;
  testing::Ran ran;
  std::optional<std::jthread> build;  // joined after the lock below is let go
  std::optional<LockFileGuard> lock =
      try_create_lock_file(root / kBuildLockFileName).value_or(std::nullopt);
  ASSERT_TRUE(lock && lock->holds());
  build.emplace([&] {
    ran = run_tallowick({"use-project", "p1", "build"});
    ended = true;
  });
  ASSERT_TRUE(
      testing::eventually([&] { return !testing::entry_names(real_out).empty() || ended; }));
  ASSERT_FALSE(ended) << ran.err;
  fs::remove(root / "out");
  fs::create_directory_symlink(released, root / "out");
  lock.reset();
  build.reset();

  EXPECT_EQ(ran.status, 1);
  EXPECT_EQ(ran.err, "refusing to clear build output folder " + (root / "out/fonts").string() +
                         ": it now leads to " + fs::canonical(released / "fonts").string() +
                         ", not to " + (fs::canonical(real_out) / "fonts").string() +
                         " as when the build began\n");
  EXPECT_EQ(testing::entry_names(released / "fonts"),
            (std::vector<std::string>{"my-font-1.ttf", "my-font-2.ttf"}));
  EXPECT_EQ(read_file(released / "fonts/my-font-1.ttf"), "a released font");
  EXPECT_EQ(read_file(released / "fonts/my-font-2.ttf"), "another released font");
  EXPECT_EQ(testing::entry_names(released), std::vector<std::string>{"fonts"});
  EXPECT_EQ(testing::entry_names(real_out), std::vector<std::string>{});
  EXPECT_EQ(fs::read_symlink(root / "out"), released);
}

// `p1/build` links to the top of another file system (a drive's root, a bind
// mount), made in private user and mount namespaces: a tmpfs at `media/usb`,
// below a folder that may be written and below one that may not. The outputs
// land in the drive and nothing else is left there.
TEST(BuildOutputLinks, AnOutputFolderLinkedToTheTopOfAnotherFileSystemIsBuilt) {
  const auto can = run_process({"unshare", "-Urm", "true"});
  if (!can || !can->success()) {
    GTEST_SKIP() << "no private user and mount namespaces here (unshare -Urm), so no file "
                    "system can be mounted for the test";
  }
  HermeticHome home;
  const fs::path root = make_project(home);
  const fs::path media = home.root() / "media";
  const fs::path usb = media / "usb";
  const fs::path listed = home.root() / "listed";
  fs::create_directories(usb);
  fs::create_directories(listed);
  fs::create_directory_symlink(usb, root / "build");
  // Mounts, builds in `work` and lists the drive, all in the namespaces.
  const std::string script =
      R"(media=$1 usb=$2 work=$3 program=$4 listed=$5 read_only=$6
if [ "$read_only" = yes ]; then
  mount --bind "$media" "$media" && mount -o remount,bind,ro "$media" || exit 90
fi
mount -t tmpfs tmpfs "$usb" || exit 91
cd "$work" && "$program" use-project p1 build
status=$?
ls -A "$usb" > "$listed/top" && ls -A "$usb/previews" > "$listed/previews"
exit $status
)";
  for (const char* read_only : {"no", "yes"}) {
    SCOPED_TRACE(std::string("read-only parent: ") + read_only);
    const auto ran =
        run_process({"unshare", "-Urm", "/bin/sh", "-c", script, "sh", media.string(), usb.string(),
                     home.work().string(), TALLOWICK_BINARY, listed.string(), read_only});
    ASSERT_TRUE(ran) << ran.error().full_text();
    EXPECT_EQ(ran->exit_code, 0) << ran->stderr_text;
    EXPECT_TRUE(ran->stdout_text.starts_with("tallowick: build complete\n")) << ran->stdout_text;
    EXPECT_EQ(read_file(listed / "top"),
              "glyph-map.json\nglyph-sample.txt\np1.bdf\np1.ttf\npreviews\n");
    EXPECT_EQ(read_file(listed / "previews"), "a.png\n");
    EXPECT_EQ(testing::entry_names(media), std::vector<std::string>{"usb"});
    EXPECT_EQ(testing::entry_names(usb), std::vector<std::string>{}) << "nothing below the mount";
    EXPECT_EQ(fs::read_symlink(root / "build"), usb);
  }
}

// A file saved into the output folder as a build puts its new one in place: an
// editor that had `build/` open saves `notes.txt` into it just after the
// exchange (the kernel stops the build there; the file is written through the
// folder the test opened before). The file is kept, in the new output folder,
// and the build says so; the build's own outputs are the new ones.
TEST(BuildOutputLinks, AFileSavedIntoTheOutputFolderAsTheBuildReplacesItIsKept) {
  HermeticHome home;
  const fs::path root = make_project(home);
  ASSERT_EQ(run_tallowick({"use-project", "p1", "build"}).status, 0);
  const std::vector<std::string> outputs = testing::entry_names(root / "build");
  struct Folder {
    int fd;
    ~Folder() { ::close(fd); }
  } const opened{::open((root / "build").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  ASSERT_GE(opened.fd, 0) << std::strerror(errno);
  struct stat before {};
  ASSERT_EQ(::fstat(opened.fd, &before), 0);
  const auto exchanged = [&] {
    struct stat now {};
    return ::stat((root / "build").c_str(), &now) == 0 && now.st_ino != before.st_ino;
  };

  testing::StoppableRun build({"use-project", "p1", "build"});
  ASSERT_TRUE(build.started());
  // Stopped at each rename among the project's entries until the output
  // folder is no longer the one opened.
  for (int renamed = 0; renamed < 10 && !exchanged(); ++renamed) {
    ASSERT_TRUE(build.stop_at(root, DN_RENAME));
  }
  ASSERT_TRUE(exchanged()) << "stopped at the exchange";
  {
    struct File {
      int fd;
      ~File() { ::close(fd); }
    } const saved{::openat(opened.fd, "notes.txt", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644)};
    ASSERT_GE(saved.fd, 0) << std::strerror(errno);
    const std::string text = "a user's notes";
    ASSERT_EQ(::write(saved.fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }

  const testing::Ran built = build.resume();
  EXPECT_EQ(built.status, 0) << built.err;
  EXPECT_TRUE(built.out.starts_with("tallowick: build complete\n")) << built.out;
  EXPECT_EQ(built.err, "warning: kept " + (root / "build/notes.txt").string() +
                           ", which a build does not write: it was saved into build output "
                           "folder " +
                           (root / "build").string() + " during the build\n");
  EXPECT_EQ(read_file(root / "build/notes.txt"), "a user's notes");
  std::vector<std::string> kept = outputs;
  kept.push_back("notes.txt");
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(testing::entry_names(root / "build"), kept);
  EXPECT_EQ(staging_folders(root), std::vector<std::string>{});
}

// Writes `text` to the new file `name` in the folder open at `dir`.
::testing::AssertionResult save_into(int dir, const std::string& name, const std::string& text) {
  const int fd = ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return ::testing::AssertionFailure() << name << ": " << std::strerror(errno);
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  if (!written) return ::testing::AssertionFailure() << name << " not written";
  return ::testing::AssertionSuccess();
}

// A replaced output folder that the build keeps for the user goes beside the
// new one under a name a listing shows and no sweep takes, never replacing
// anything there, and the warning names that place: kept because a file saved
// into it through a folder opened before has its name taken in the new folder
// (the kernel stops the build at the exchange), because files keep arriving
// at each of its rounds (stopped at each), or, for an output folder that is a
// link, the replaced previews folder kept in the folder the link leads to. The
// next build and the next animation import leave it and the user's file.
TEST(BuildOutputLinks, AReplacedOutputFolderKeptForTheUserOutlivesTheNextBuildAndImport) {
  struct Case {
    const char* what;
    bool linked;
    bool name_taken;  // else files keep arriving at each round
  };
  const std::vector<Case> cases = {
      {"a name taken in the new folder", false, true},
      {"files that keep arriving", false, false},
      {"the replaced previews of a linked output folder", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HermeticHome home;
    const fs::path tmp = home.root() / "tmp";
    fs::create_directories(tmp);
    const testing::ScopedEnv tmpdir("TMPDIR", tmp.string());
    const fs::path root = make_project(home);
    const fs::path out = root / "build";
    const fs::path myfonts = home.home() / "myfonts";
    if (c.linked) {
      fs::create_directories(myfonts);
      fs::create_directory_symlink(myfonts, out);
    } else {
      // A folder of the user's under the first kept name.
      write_file(root / "replaced-build-1/mine.txt", "the user's own");
    }
    ASSERT_EQ(run_tallowick({"use-project", "p1", "build"}).status, 0);
    const fs::path replaced = c.linked ? myfonts / "previews" : out;
    struct Folder {
      int fd;
      ~Folder() { ::close(fd); }
    } const opened{::open(replaced.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    ASSERT_GE(opened.fd, 0) << std::strerror(errno);
    struct stat before {};
    ASSERT_EQ(::fstat(opened.fd, &before), 0);
    const auto exchanged = [&] {
      struct stat now {};
      return ::stat(replaced.c_str(), &now) == 0 && now.st_ino != before.st_ino;
    };

    testing::StoppableRun build({"use-project", "p1", "build"});
    ASSERT_TRUE(build.started());
    for (int changed = 0; changed < 20 && !exchanged(); ++changed) {
      ASSERT_TRUE(c.linked ? build.stop_at(myfonts, DN_CREATE | DN_DELETE | DN_RENAME)
                           : build.stop_at(root, DN_RENAME));
    }
    ASSERT_TRUE(exchanged()) << "stopped at the exchange";
    const std::string notes = "a user's notes";
    std::vector<std::string> moved;  // into the new folder, in order
    std::string saved_last = "notes.txt";
    std::string expected_err;
    const fs::path kept = c.linked ? myfonts / "replaced-previews-1" : root / "replaced-build-2";
    if (c.name_taken) {
      ASSERT_TRUE(save_into(opened.fd, "notes.txt", notes));
      write_file(replaced / "notes.txt", "the new folder's notes");
      expected_err = "warning: kept the replaced build output folder " + out.string() + " at " +
                     kept.string() + ": it holds " + (kept / "notes.txt").string() +
                     ", which a build does not write\n";
    } else {
      const std::vector<std::string> staging = staging_folders(root);
      ASSERT_EQ(staging.size(), 1u);
      // One file at the exchange, then one after each round has moved the
      // last: the fourth is there when the rounds are done.
      for (int n = 1; n <= 4; ++n) {
        saved_last = "notes" + std::to_string(n) + ".txt";
        if (n > 1) {
          ASSERT_TRUE(build.stop_at(root / staging[0], DN_DELETE)) << "round " << n - 1;
        }
        ASSERT_TRUE(save_into(opened.fd, saved_last, notes));
        if (n < 4) {
          moved.push_back(saved_last);
          expected_err += "warning: kept " + (out / saved_last).string() +
                          ", which a build does not write: it was saved into build output "
                          "folder " +
                          out.string() + " during the build\n";
        }
      }
      expected_err += "warning: kept the replaced build output folder " + out.string() + " at " +
                      kept.string() + ": entries a build does not write kept arriving in it\n";
    }

    const testing::Ran built = build.resume();
    EXPECT_EQ(built.status, 0) << built.err;
    EXPECT_EQ(built.err, expected_err);
    EXPECT_EQ(read_file(kept / saved_last), notes);
    EXPECT_EQ(staging_folders(root), std::vector<std::string>{});
    if (c.linked) {
      EXPECT_EQ(staging_folders(myfonts), std::vector<std::string>{});
    }

    // The user takes what was kept in the new folder out of it, and goes on.
    for (const std::string& name : moved) EXPECT_EQ(read_file(out / name), notes);
    for (const std::string& name : moved) fs::remove(out / name);
    if (c.name_taken) fs::remove(replaced / "notes.txt");
    const testing::Ran next = run_tallowick({"use-project", "p1", "build"});
    if (c.linked) {
      // What the build keeps inside the folder a link leads to is the user's
      // to move: until then no build clears that folder.
      EXPECT_EQ(next.status, 1);
      EXPECT_EQ(next.err, "refusing to clear build output folder " + out.string() + ": it holds " +
                              (out / "replaced-previews-1").string() +
                              ", which a build does not write\n");
    } else {
      EXPECT_EQ(next.status, 0) << next.err;
      EXPECT_EQ(next.err, "");
    }
    const fs::path gif = home.root() / "drops" / "clip.gif";
    write_file(gif,
               testing::gif_bytes(
                   2, 2, {testing::gif_fill_frame(2, 2, 1), testing::gif_fill_frame(2, 2, 2)}));
    const testing::Ran imported = run_tallowick(
        {"use-project", "p1", "create", "animated-glyph", "--input", gif.string(), "--fps", "4"});
    if (!c.linked) {
      EXPECT_EQ(imported.status, 0) << imported.err;
      EXPECT_EQ(read_file(root / "replaced-build-1/mine.txt"), "the user's own");
    }
    EXPECT_EQ(read_file(kept / saved_last), notes);
  }
}

}  // namespace
}  // namespace tallowick
