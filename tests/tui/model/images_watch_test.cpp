/*
 * Tests how a session notices that the pictures in its images folder have changed. The first tests
 * take the parts alone: the signature of a folder tree, the count of its pictures and the order of
 * source paths. The others drive check_images_folder over a TuiApp, which carries the stored
 * signature, the count, the time of the last look and the notification watch from one look to the
 * next. The tests hand in the time themselves, so a later look is due once they move it on by 300
 * ms, and nothing sleeps.
 */
#include "tui/model/images_watch.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/channel.h"
#include "support/inotify_limits.h"
#include "support/temp_home.h"
#include "tui/state_fixtures.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::write_file;
using testing::write_tui_image;

// A failed walk is recorded as a test failure but does not stop the test; it then gives 0, the
// same value as a missing folder. The streamed error() is evaluated only when the expectation
// fails, so it is not asked of a result that holds a value.
uint64_t signature_of(const fs::path& dir) {
  const Result<uint64_t> signature = images_dir_signature(dir);
  EXPECT_TRUE(signature.has_value()) << signature.error().full_text();
  return signature.value_or(0);
}

void set_mtime(const fs::path& path, fs::file_time_type when) {
  testing::set_file_times(path, when);
}

TEST(ImagesDirSignature, ChangesWithImagesOnly) {
  testing::HermeticHome home;
  const fs::path in = home.work() / "images";
  EXPECT_EQ(signature_of(in), 0u) << "a missing folder";
  EXPECT_EQ(count_source_images(in).value(), 0u);

  fs::create_directories(in);
  const uint64_t empty = signature_of(in);
  write_file(in / "notes.txt", "x");
  write_file(in / "photo.avif", "x");
  write_file(in / "photo.tiff", "x");
  fs::create_directories(in / "empty-folder");
  // This folder and the FIFO below carry a picture's extension, so a walk that went by the name
  // alone would take them in.
  fs::create_directories(in / "folder.png");
  ASSERT_EQ(::mkfifo((in / "pipe.png").c_str(), 0600), 0);
  EXPECT_EQ(signature_of(in), empty) << "text, AVIF, folders and a FIFO take no part";
  EXPECT_EQ(count_source_images(in).value(), 0u);

  write_file(in / "a.png", "png bytes");
  const uint64_t one = signature_of(in);
  EXPECT_NE(one, empty);
  EXPECT_EQ(signature_of(in), one) << "stable while nothing changes";

  // The steps build on one another in the same tree, so their order matters, and `count` is the
  // total after the step, not the change it makes.
  struct Step {
    const char* what;
    std::function<void()> change;
    uint64_t count;
  };
  // The count traced: a.png is 1 and stays 1 when touched, resized and renamed to b.png; c.SVG,
  // two folders down and with its extension in capitals, makes 2; the link to b.png makes 3,
  // counted beside its target; removing c.SVG leaves 2. The touch moves the time by a whole
  // second, so it shows even where file times are coarse.
  const std::vector<Step> steps = {
      {"touched", [&] { set_mtime(in / "a.png", fs::last_write_time(in / "a.png") + 1s); }, 1},
      {"resized", [&] { write_file(in / "a.png", "png bytes, longer"); }, 1},
      {"renamed", [&] { fs::rename(in / "a.png", in / "b.png"); }, 1},
      {"in a subfolder", [&] { write_file(in / "sub/deeper/c.SVG", "<svg/>"); }, 2},
      {"linked file", [&] { fs::create_symlink(in / "b.png", in / "link.gif"); }, 3},
      {"removed", [&] { fs::remove(in / "sub/deeper/c.SVG"); }, 2},
  };
  uint64_t before = one;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    const uint64_t after = signature_of(in);
    EXPECT_NE(after, before);
    EXPECT_EQ(count_source_images(in).value(), step.count);
    // Each signature is compared with the one just before it, since that is the comparison a
    // session can make: it stores only the last.
    before = after;
  }
}

TEST(ImagesDirSignature, WalkErrors) {
  testing::HermeticHome home;
  const fs::path loop = home.work() / "loop";
  write_file(loop / "a.png", "x");
  // The target "." is relative to the link's own folder, so `again` leads back to `loop` and
  // following it would never end.
  fs::create_directory_symlink(".", loop / "again");
  const fs::path dangling = home.work() / "dangling";
  fs::create_directories(dangling);
  fs::create_symlink("nowhere.png", dangling / "bad.png");
  for (const fs::path& dir : {loop, dangling}) {
    SCOPED_TRACE(dir);
    const Result<uint64_t> signature = images_dir_signature(dir);
    // An assertion rather than an expectation, because the next line reads error(), which is there
    // only when the walk failed.
    ASSERT_FALSE(signature.has_value());
    EXPECT_EQ(signature.error().message(), "failed while scanning " + dir.string());
    const Result<uint64_t> count = count_source_images(dir);
    ASSERT_FALSE(count.has_value());
    EXPECT_EQ(count.error().message(), "failed while scanning " + dir.string());
  }
}

TEST(SortSourcePaths, ComponentsComparedAsBytes) {
  std::vector<fs::path> paths = {"in/x.png",   "in/a.png",        "in/x/1.png", "in/B.png",
                                 "in/x-y.png", "in/\xc3\xa9.png", "in/Z/z.png"};
  sort_source_paths(paths);
  // Comparing component by component puts in/x/1.png before in/x-y.png, as "x" is a prefix of
  // "x-y.png"; as whole strings '-' (0x2d) would sort before '/' (0x2f) and turn them round. Bytes
  // put the capitals B and Z before a, and 0xc3 last, which holds only if bytes are compared as
  // unsigned.
  EXPECT_EQ(paths, (std::vector<fs::path>{"in/B.png", "in/Z/z.png", "in/a.png", "in/x/1.png",
                                          "in/x-y.png", "in/x.png", "in/\xc3\xa9.png"}));
}

// A state with a project open on `images`, every slot idle, never checked.
TuiApp watched_app(const fs::path& images) {
  TuiApp app;
  // The active manifest is what marks a project as open; resetting it later stops the watch. The
  // file itself is not created, as these tests need only its path.
  app.active_manifest = images.parent_path() / "tallowick.toml";
  app.manifest_path = *app.active_manifest;
  app.config.input_dir = images;
  return app;
}

// Without a project the count becomes unknown (nullopt), not 0, which is kept for an open project
// with no pictures. The time of the look is stored all the same.
TEST(CheckImagesFolder, NoProjectClearsTheCountAndSignature) {
  TuiApp app;
  app.source_count = 4;
  app.images_signature = 9;
  const Instant now = Instant() + 10s;
  check_images_folder(app, now);
  EXPECT_EQ(app.source_count, std::nullopt);
  EXPECT_EQ(app.images_signature, std::nullopt);
  EXPECT_EQ(app.images_scanned_at, now);
}

TEST(CheckImagesFolder, AtMostEvery300MillisecondsAndNeverReloads) {
  testing::HermeticHome home;
  const fs::path in = home.work() / "demo/images";
  TuiApp app = watched_app(in);
  const Instant t0 = Instant() + 100s;

  check_images_folder(app, t0);
  EXPECT_EQ(app.images_signature, 0u) << "missing folder";
  EXPECT_EQ(app.source_count, 0u);
  EXPECT_EQ(app.images_scanned_at, t0);

  write_file(in / "a.png", "x");
  write_file(in / "b.png", "x");
  // The interval's edge is tested from both sides: 299 ms after the last look is too soon, 300 ms
  // is enough.
  check_images_folder(app, t0 + 299ms);
  EXPECT_EQ(app.images_scanned_at, t0) << "too soon: nothing is looked at";
  EXPECT_EQ(app.source_count, 0u);

  check_images_folder(app, t0 + 300ms);
  EXPECT_EQ(app.images_scanned_at, t0 + 300ms);
  EXPECT_EQ(app.images_signature, signature_of(in));
  EXPECT_EQ(app.source_count, 2u);
  EXPECT_TRUE(app.glyph_entries.empty()) << "the glyph list is not reloaded";

  // An unchanged folder keeps the stored count, even a stale one.
  app.source_count = 7;
  check_images_folder(app, t0 + 600ms);
  EXPECT_EQ(app.source_count, 7u);
  // The time moves on although nothing else did, so a quiet look also starts a new interval.
  EXPECT_EQ(app.images_scanned_at, t0 + 600ms);
}

TEST(CheckImagesFolder, SkippedWhileAnySlotIsBusy) {
  testing::HermeticHome home;
  const fs::path in = home.work() / "demo/images";
  write_file(in / "a.png", "x");
  const Instant t0 = Instant() + 100s;

  for (int slot = 0; slot < 5; ++slot) {
    SCOPED_TRACE(slot);
    // A new state for each slot, so that no receiver, signature or time is left from the round
    // before.
    TuiApp app = watched_app(in);
    check_images_folder(app, t0);
    ASSERT_EQ(app.source_count, 1u);
    write_file(in / ("added" + std::to_string(slot) + ".png"), "x");
    // Keep the senders alive: a slot stays busy until its job answers.
    auto install = make_channel<FontTaskOutcome>();
    auto switching = make_channel<ProjectSwitchOutcome>();
    auto media = make_channel<MediaImportOutcome>();
    auto files = make_channel<ImportOutcome>();
    auto animation = make_channel<CreateAnimationOutcome>();
    // Holding a receiver is what makes a slot busy. One slot is filled each round, so each of the
    // five is shown to hold the look back by itself.
    switch (slot) {
      case 0:
        app.install_task.receiver = std::move(install.second);
        break;
      case 1:
        app.project_switch_task.receiver = std::move(switching.second);
        break;
      case 2:
        app.media_import_task.receiver = std::move(media.second);
        break;
      case 3:
        app.file_import_task.receiver = std::move(files.second);
        break;
      default:
        app.create_animation_task.receiver = std::move(animation.second);
    }
    // An hour is far beyond the interval, so only the busy slot can be what stops this look.
    check_images_folder(app, t0 + 1h);
    EXPECT_EQ(app.images_scanned_at, t0);
    EXPECT_EQ(app.source_count, 1u);

    // Once the slot is free the next pass checks at once.
    app.install_task.receiver.reset();
    app.project_switch_task.receiver.reset();
    app.media_import_task.receiver.reset();
    app.file_import_task.receiver.reset();
    app.create_animation_task.receiver.reset();
    // One millisecond after the refused look is enough because that look left the stored time at
    // t0; had it stored its own time, this one would come too soon.
    check_images_folder(app, t0 + 1h + 1ms);
    EXPECT_EQ(app.source_count, 2u);
    // Takes the added picture away again, so that the next round's first look finds one picture
    // and not two.
    fs::remove(in / ("added" + std::to_string(slot) + ".png"));
  }
}

TEST(CheckImagesFolder, SignatureFailureIsDropped) {
  testing::HermeticHome home;
  const fs::path in = home.work() / "demo/images";
  write_file(in / "a.png", "x");
  TuiApp app = watched_app(in);
  const Instant t0 = Instant() + 100s;
  check_images_folder(app, t0);
  const auto stored = app.images_signature;
  // images_dir_signature fails on such a link, as WalkErrors shows. The failure must neither clear
  // nor zero what is stored, and a.png is still the one picture.
  fs::create_directory_symlink(".", in / "loop");
  check_images_folder(app, t0 + 1s);
  EXPECT_EQ(app.images_scanned_at, t0 + 1s) << "the next check follows 300 ms later";
  EXPECT_EQ(app.images_signature, stored);
  EXPECT_EQ(app.source_count, 1u);
}

// An idle session does not walk its images folder: with notifications a look
// that finds no news leaves even a wrong stored signature alone. A picture
// added from outside, anywhere in the tree, is still noticed at the next look.
TEST(CheckImagesFolder, NotificationsTellWhenToLookAgain) {
  testing::HermeticHome home;
  const fs::path in = home.work() / "demo/images";
  write_tui_image(in / "a.png");
  TuiApp app = watched_app(in);
  Instant t = Instant() + 100s;
  check_images_folder(app, t);  // the first look starts the watch and walks
  // A machine that has run out of inotify watches cannot show this behaviour, so the test is
  // skipped there; a watch missing for another reason is left to the assertion below.
  if (!app.images_watch.watch) TALLOWICK_SKIP_AT_INOTIFY_LIMIT(in);
  ASSERT_TRUE(app.images_watch.watch) << "notifications are available here";
  ASSERT_EQ(app.source_count, 1u);

  // A deliberately wrong signature: a walk would overwrite it with the real one, so finding it
  // still in place shows that no walk took place.
  constexpr uint64_t kNotWalked = 12345;
  app.images_signature = kNotWalked;
  t += 1s;
  check_images_folder(app, t);
  EXPECT_EQ(app.images_signature, kNotWalked) << "nothing happened: nothing walked";
  EXPECT_EQ(app.images_scanned_at, t);

  struct Change {
    const char* name;
    std::function<void()> make;
    uint64_t count;
    // A missing folder cannot be watched: it is looked at (cheaply) each time,
    // so that it is noticed when it comes back.
    bool watched_after = true;
  };
  // The changes add up in one tree: a.png and b.png make 2, set/c.png 3, set/d.png 4; without
  // a.png it is 3, and renaming b.png keeps 3. The move away gives 0, the move back 3 again, and
  // f.png 4. The picture added to `set` also shows that a folder made after the watch began is
  // watched.
  const std::vector<Change> changes = {
      {"a picture added", [&] { write_tui_image(in / "b.png", 1); }, 2},
      {"a picture in a new folder", [&] { write_tui_image(in / "set/c.png", 2); }, 3},
      {"a picture added to that folder", [&] { write_tui_image(in / "set/d.png", 3); }, 4},
      {"a picture removed", [&] { fs::remove(in / "a.png"); }, 3},
      {"a picture renamed", [&] { fs::rename(in / "b.png", in / "e.png"); }, 3},
      {"the folder moved away", [&] { fs::rename(in, in.parent_path() / "gone"); }, 0, false},
      {"and back", [&] { fs::rename(in.parent_path() / "gone", in); }, 3},
      {"a picture added after the watch was started again",
       [&] { write_tui_image(in / "f.png", 4); }, 4},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    change.make();
    t += 300ms;
    check_images_folder(app, t);
    // From the second change on, the stored signature was the wrong one planted at the end of the
    // round before, unless the folder had been missing, so a match shows that the change led to a
    // walk. For the missing folder both sides are 0.
    EXPECT_EQ(app.images_signature, signature_of(in));
    EXPECT_EQ(app.source_count, change.count);
    if (!change.watched_after) continue;
    if (!app.images_watch.watch) TALLOWICK_SKIP_AT_INOTIFY_LIMIT(in);
    app.images_signature = kNotWalked;
    t += 300ms;
    check_images_folder(app, t);
    EXPECT_EQ(app.images_signature, kNotWalked) << "quiet again";
  }
}

// The notifications follow the folder the images path led to when they were
// started; the count follows whatever folder the path leads to now, and the
// changes in that folder are noticed from then on.
TEST(CheckImagesFolder, TheCountFollowsTheFolderTheImagesPathLeadsToNow) {
  struct Case {
    const char* name;
    bool starts_as_link;  // else a real folder of two pictures
    std::function<void(const fs::path& in, const fs::path& b)> change;
    uint64_t before;
    uint64_t after;
  };
  const std::vector<Case> cases = {
      {"a link pointed at another folder", true,
       [](const fs::path& in, const fs::path& b) {
         fs::create_directory_symlink(b, in.parent_path() / "next");
         // Renaming the new link over the old one replaces it in one step, so the path is never
         // missing in between. Nothing changes inside folder A, which the path led to until now.
         fs::rename(in.parent_path() / "next", in);
       },
       1, 3},
      {"a link replaced by a real folder", true,
       [](const fs::path& in, const fs::path&) {
         // Removes the link only, not folder A behind it; the writes below then create a real
         // folder at the same path.
         fs::remove(in);
         write_tui_image(in / "c.png", 5);
         write_tui_image(in / "d.png", 6);
       },
       1, 2},
      {"a real folder replaced by a link", false,
       [](const fs::path& in, const fs::path& b) {
         fs::rename(in, in.parent_path() / "old");
         fs::create_directory_symlink(b, in);
       },
       2, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::HermeticHome home;
    const fs::path a = home.work() / "A";
    const fs::path b = home.work() / "B";
    const fs::path in = home.work() / "demo/images";
    write_tui_image(a / "a.png", 0);
    // A holds one picture, B three and a real folder two, so the count tells which folder was
    // walked.
    for (int i = 0; i < 3; ++i) write_tui_image(b / fmt::format("b{}.png", i), 1 + i);
    if (c.starts_as_link) {
      fs::create_directories(in.parent_path());
      fs::create_directory_symlink(a, in);
    } else {
      write_tui_image(in / "x.png", 7);
      write_tui_image(in / "y.png", 8);
    }
    TuiApp app = watched_app(in);
    Instant t = Instant() + 100s;
    check_images_folder(app, t);
    if (!app.images_watch.watch) TALLOWICK_SKIP_AT_INOTIFY_LIMIT(in);
    ASSERT_TRUE(app.images_watch.watch) << "notifications are available here";
    ASSERT_EQ(app.source_count, c.before);

    c.change(in, b);
    t += 300ms;
    check_images_folder(app, t);
    // The count must be right at the first look after the change, while the watch is asked for
    // only after one more look.
    EXPECT_EQ(app.source_count, c.after);
    EXPECT_EQ(app.images_signature, signature_of(in));
    t += 300ms;
    check_images_folder(app, t);
    if (!app.images_watch.watch) TALLOWICK_SKIP_AT_INOTIFY_LIMIT(in);
    EXPECT_TRUE(app.images_watch.watch) << "the folder it leads to now is watched";

    // Written through the images path, so it lands in the folder the path leads to now; a watch
    // still on the former folder would not report it.
    write_tui_image(in / "new.png", 9);
    t += 300ms;
    check_images_folder(app, t);
    EXPECT_EQ(app.source_count, c.after + 1);
  }
}

// Another project's folder is watched afresh, and no project stops the watch.
TEST(CheckImagesFolder, TheWatchFollowsTheOpenProjectsFolder) {
  testing::HermeticHome home;
  const fs::path first = home.work() / "one/images";
  const fs::path second = home.work() / "two/images";
  write_tui_image(first / "a.png");
  write_tui_image(second / "a.png");
  write_tui_image(second / "b.png");
  TuiApp app = watched_app(first);
  Instant t = Instant() + 100s;
  check_images_folder(app, t);
  ASSERT_EQ(app.images_watch.dir, first);
  // Only the folder setting changes, as the state would look with another project open. The second
  // folder has two pictures against one in the first, so the count below cannot come from the old
  // folder.
  app.config.input_dir = second;
  t += 300ms;
  check_images_folder(app, t);
  EXPECT_EQ(app.images_watch.dir, second);
  if (!app.images_watch.watch) TALLOWICK_SKIP_AT_INOTIFY_LIMIT(second);
  EXPECT_TRUE(app.images_watch.watch);
  EXPECT_EQ(app.source_count, 2u);
  // The folder setting still names `second`, so it is the missing manifest alone that must end the
  // watch.
  app.active_manifest.reset();
  check_images_folder(app, t + 300ms);
  EXPECT_FALSE(app.images_watch.watch);
}

}  // namespace
}  // namespace tallowick
