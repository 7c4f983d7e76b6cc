// A session keeps a project open while another terminal deletes it and makes
// a new project of the same name, in which the user saves a picture: nothing
// the session then writes or deletes may land in that new project.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "project/manifest.h"
#include "support/eventually.h"
#include "support/fuse_mount.h"
#include "support/result_matchers.h"
#include "support/run_tallowick.h"
#include "support/screen_text.h"
#include "support/temp_home.h"
#include "support/without_kernel_locks.h"
#include "term/event.h"
#include "term/width.h"
#include "tui/jobs/animation.h"
#include "tui/jobs/drops.h"
#include "tui/jobs/import_polls.h"
#include "tui/jobs/imports.h"
#include "tui/jobs/slots.h"
#include "tui/model/load.h"
#include "tui/model/open_project.h"
#include "tui/model/selection_actions.h"
#include "tui/render/screen_texts.h"
#include "tui/session/frame.h"
#include "tui/session/session.h"
#include "tui/state_fixtures.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;
using term::Key;
using term::KeyCode;
using term::KeyEvent;

KeyEvent key(Key code) {
  KeyEvent event;
  event.code = KeyCode::of(code);
  return event;
}
KeyEvent letter(char32_t c) {
  KeyEvent event;
  event.code = KeyCode::character(c);
  return event;
}

std::string manifest_text(const fs::path& manifest) {
  return fs::is_regular_file(manifest) ? testing::read_file(manifest) : std::string();
}

std::optional<std::string> project_id(const fs::path& manifest) {
  Result<Manifest> loaded = load_manifest(manifest);
  return loaded ? loaded->project_id : std::nullopt;
}

// The project `alpha` of a workspace, made and deleted by the program as a
// user in another terminal does, and a session that opened it; no graphical
// display, so the creation workflows' file picker fails at once.
class ReplacedProject {
 public:
  ReplacedProject() {
    const testing::Ran made = testing::run_tallowick({"new-project", "alpha"});
    EXPECT_EQ(made.status, 0) << made.err;
    Result<TuiApp> loaded = load_app_state(home_.work(), manifest(), LaunchOverrides{});
    EXPECT_TRUE(loaded) << loaded.error().full_text();
    if (loaded) app = std::move(*loaded);
  }

  fs::path folder() const { return home_.work() / "alpha"; }
  fs::path manifest() const { return folder() / "tallowick.toml"; }
  fs::path images() const { return folder() / "images"; }

  Status press(const KeyEvent& event) { return handle_key_event(app, event); }

  // Another terminal: `delete-project alpha`, `new-project alpha` (both
  // where the kernel's locks are refused, when `locks` says so), and the user
  // saves `picture` in the new project. Returns its manifest's text.
  std::string replace_with_picture(const std::string& picture,
                                   testing::KernelLocks locks = testing::KernelLocks::Taken) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"delete-project", "alpha"},
          std::vector<std::string>{"new-project", "alpha"}}) {
      const testing::Ran ran = locks == testing::KernelLocks::Taken
                                   ? testing::run_tallowick(args)
                                   : testing::run_tallowick_in_child(args, locks);
      EXPECT_EQ(ran.status, 0) << args[0] << ": " << ran.err;
    }
    testing::write_tui_image(images() / picture, 1);
    return manifest_text(manifest());
  }

  // The session's creation workflow of `kind` at its tweak step over the
  // pictures `names`, which its import placed in the images folder.
  void open_tweak_step(HomeWorkflowKind kind, const std::vector<std::string>& names) {
    app.view = View::Welcome;
    app.welcome_focus = WelcomeFocus::HomeCreateButtons;
    app.picker_kind = kind;
    ASSERT_OK(press(key(Key::Enter)));
    ASSERT_EQ(app.workflow_step, HomeWorkflowStep::Import);
    for (const std::string& name : names) testing::write_tui_image(images() / name, 0);
    std::vector<AddedFile> placed = testing::placed_now(manifest(), images(), names);
    if (kind == HomeWorkflowKind::Glyph) {
      FileImportSummary summary;
      summary.resolved_paths = names;
      summary.added_paths = names;
      summary.added = names.size();
      ASSERT_OK(apply_file_import_result(app, summary, std::move(placed)));
    } else {
      MediaImportOutcome::Imported imported;
      imported.resolved_paths = names;
      imported.added_paths = names;
      imported.added = names.size();
      imported.images_dir = images();
      imported.placed = std::move(placed);
      apply_media_import_outcome(app, MediaImportOutcome{imported}, clock().now_monotonic());
    }
    ASSERT_OK(press(key(Key::Enter)));
    ASSERT_EQ(app.workflow_step, HomeWorkflowStep::Tweak);
    app.tweak_threshold = 66;
  }

  // The Glyphs page, its list read again and its first row selected, over
  // the picture `picture` saved into the images folder first.
  void open_glyphs_over(const std::string& picture) {
    testing::write_tui_image(images() / picture, 0);
    ASSERT_OK(press(letter(U'2')));
    ASSERT_OK(press(letter(U'R')));
    ASSERT_EQ(app.glyph_entries.size(), 1u);
    app.glyphs_focus = GlyphsFocus::List;
    app.selected_row = 0;
  }

  // After a refusal: the new project is untouched and the session shows it.
  void expect_refused_and_new_project_shown(const std::string& new_manifest,
                                            const std::string& picture, const std::string& status) {
    EXPECT_EQ(manifest_text(manifest()), new_manifest);
    EXPECT_TRUE(fs::is_regular_file(images() / picture));
    EXPECT_EQ(app.status, status);
    EXPECT_EQ(app.workflow_step, HomeWorkflowStep::None);
    EXPECT_FALSE(app.delete_confirm_selection.has_value());
    EXPECT_EQ(std::optional<std::string>(app.config.project_id), project_id(manifest()));
    ASSERT_EQ(app.glyph_entries.size(), 1u);
    EXPECT_EQ(app.glyph_entries[0].source_key, picture);
  }

  // A creation workflow of the session writes into the project it shows.
  void expect_writes_reach_the_project_shown() {
    open_tweak_step(HomeWorkflowKind::Glyph, {"moon.png"});
    ASSERT_OK(press(key(Key::Enter)));
    EXPECT_EQ(app.workflow_step, HomeWorkflowStep::None);
    Result<Manifest> saved = load_manifest(manifest());
    ASSERT_TRUE(saved) << saved.error().full_text();
    EXPECT_EQ(saved->threshold_overrides, (std::map<std::string, uint8_t>{{"moon.png", 66}}));
  }

  std::string refusal(const std::string& nothing) const {
    return "project folder " + folder().string() +
           " was deleted or replaced since this session opened it; nothing was " + nothing +
           "; showing the project there now";
  }

 private:
  testing::HermeticHome home_;
  testing::ScopedEnv display_{"DISPLAY", std::nullopt};
  testing::ScopedEnv wayland_{"WAYLAND_DISPLAY", std::nullopt};

 public:
  TuiApp app;
};

const std::vector<std::string> kFrames = {"walk_01.png", "walk_02.png", "walk_03.png",
                                          "walk_04.png"};

// The animated glyph workflow with its four frames placed, and the glyph
// workflow over `star.png`: whether the project is replaced before Continue or,
// for the animation, before Create in its pop-up, the workflow writes nothing
// into the new project (neither its thresholds nor an animation naming frames
// that went with the old one) and ends, and the session shows the new project.
TEST(ReplacedProject, ACreationWorkflowWritesNothingIntoTheProjectThatReplacedItsOwn) {
  using testing::KernelLocks;
  struct Case {
    std::string name;
    HomeWorkflowKind kind;
    std::vector<std::string> sources;
    bool replaced_in_the_pop_up;
    KernelLocks locks = KernelLocks::Taken;
  };
  for (const Case& c : {
           Case{"animation, replaced before Continue", HomeWorkflowKind::AnimatedGlyph, kFrames,
                false},
           Case{"animation, replaced before Create", HomeWorkflowKind::AnimatedGlyph, kFrames,
                true},
           Case{"glyph, replaced before Continue", HomeWorkflowKind::Glyph, {"star.png"}, false},
           Case{"glyph, replaced by commands without kernel locks",
                HomeWorkflowKind::Glyph,
                {"star.png"},
                false,
                KernelLocks::Refused},
       }) {
    SCOPED_TRACE(c.name);
    ReplacedProject project;
    project.open_tweak_step(c.kind, c.sources);
    if (c.replaced_in_the_pop_up) {
      ASSERT_OK(project.press(key(Key::Enter)));
      ASSERT_EQ(project.app.workflow_step, HomeWorkflowStep::AnimationConfiguration);
    }
    const std::string new_manifest = project.replace_with_picture("star.png", c.locks);

    // Continue, or Create in the pop-up; an animation creation started is
    // waited for.
    ASSERT_OK(project.press(key(Key::Enter)));
    EXPECT_FALSE(project.app.create_animation_task.busy());
    EXPECT_TRUE(testing::eventually([&] {
      poll_task_slots(project.app, clock().now_monotonic());
      return !project.app.create_animation_task.busy();
    }));
    project.expect_refused_and_new_project_shown(new_manifest, "star.png",
                                                 project.refusal("written"));
    project.expect_writes_reach_the_project_shown();
  }
}

// Home's delete, confirmed after another terminal replaced the project, deletes
// nothing; and a deletion that failed keeps its dialog open, whose next Enter
// checks the project again and deletes nothing of the project made at the
// path afterwards, closing the dialog.
TEST(ReplacedProject, HomesDeleteNeverDeletesTheProjectThatReplacedItsOwn) {
  {
    SCOPED_TRACE("replaced while the dialog is open");
    ReplacedProject project;
    project.app.welcome_focus = WelcomeFocus::DeleteProjectButton;
    ASSERT_OK(project.press(key(Key::Enter)));
    ASSERT_OK(project.press(letter(U'l')));
    ASSERT_EQ(project.app.delete_confirm_selection, 1);
    const std::string new_manifest = project.replace_with_picture("drawing.png");
    ASSERT_OK(project.press(key(Key::Enter)));
    project.expect_refused_and_new_project_shown(new_manifest, "drawing.png",
                                                 project.refusal("deleted"));
  }
  {
    SCOPED_TRACE("replaced after a failed deletion");
    ReplacedProject project;
    project.app.welcome_focus = WelcomeFocus::DeleteProjectButton;
    ASSERT_OK(project.press(key(Key::Enter)));
    ASSERT_OK(project.press(letter(U'l')));
    // The deletion fails: the manifest is gone from the folder.
    fs::remove(project.manifest());
    EXPECT_FALSE(project.press(key(Key::Enter)));
    EXPECT_EQ(project.app.delete_confirm_selection, 1);
    fs::remove_all(project.folder());
    const testing::Ran made = testing::run_tallowick({"new-project", "alpha"});
    ASSERT_EQ(made.status, 0) << made.err;
    testing::write_tui_image(project.images() / "drawing.png", 1);
    ASSERT_OK(project.press(key(Key::Enter)));
    EXPECT_FALSE(project.app.delete_confirm_selection.has_value());
    EXPECT_TRUE(fs::is_regular_file(project.images() / "drawing.png"));
    EXPECT_TRUE(fs::is_regular_file(project.manifest()));
  }
  {
    SCOPED_TRACE("replaced by a project that does not load, then confirmed again");
    ReplacedProject project;
    project.app.welcome_focus = WelcomeFocus::DeleteProjectButton;
    ASSERT_OK(project.press(key(Key::Enter)));
    ASSERT_OK(project.press(letter(U'l')));
    project.replace_with_picture("drawing.png");
    // The new project's manifest is broken (being written, or mistyped).
    const std::string sound = manifest_text(project.manifest());
    testing::write_file(project.manifest(), "font_name = [\n");
    const std::string refused = "project folder " + project.folder().string() +
                                " was deleted or replaced since this session opened it; "
                                "nothing was deleted";
    // Neither the first Enter nor the dialog opened again and confirmed deletes
    // a project the session never showed.
    for (int attempt = 0; attempt < 2; ++attempt) {
      SCOPED_TRACE(attempt);
      if (attempt > 0) {
        ASSERT_OK(project.press(key(Key::Enter)));
        ASSERT_OK(project.press(letter(U'l')));
      }
      ASSERT_OK(project.press(key(Key::Enter)));
      EXPECT_EQ(project.app.status, refused);
      EXPECT_FALSE(project.app.delete_confirm_selection.has_value());
      EXPECT_TRUE(fs::is_regular_file(project.images() / "drawing.png"));
      EXPECT_EQ(manifest_text(project.manifest()), "font_name = [\n");
      project.app.welcome_focus = WelcomeFocus::DeleteProjectButton;
    }
    // Once it loads, the session shows it at the next refusal.
    testing::write_file(project.manifest(), sound);
    ASSERT_OK(project.press(key(Key::Enter)));
    ASSERT_OK(project.press(letter(U'l')));
    ASSERT_OK(project.press(key(Key::Enter)));
    project.expect_refused_and_new_project_shown(sound, "drawing.png", project.refusal("deleted"));
  }
}

// The session's other writes (the Glyphs page's edits, its font install, a
// drop of pictures) are refused the same way.
TEST(ReplacedProject, EveryOtherWriteIsRefusedTheSameWay) {
  struct Case {
    std::string name;
    std::function<void(ReplacedProject&)> act;
  };
  const auto press = [](char32_t c) {
    return [c](ReplacedProject& project) { EXPECT_OK(project.press(letter(c))); };
  };
  const std::vector<Case> cases = {
      {"threshold up", press(U'+')},
      {"threshold override removed", press(U'r')},
      {"grid made", press(U'c')},
      {"font installed", press(U'i')},
      {"pictures dropped",
       [](ReplacedProject& project) {
         const fs::path moon = project.folder().parent_path() / "moon.png";
         testing::write_tui_image(moon, 0);
         MainLoopState loop;
         dispatch_event(project.app, term::Event(term::PasteEvent{moon.string()}), loop);
         EXPECT_FALSE(fs::exists(project.images() / "moon.png"));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReplacedProject project;
    project.open_glyphs_over("star.png");
    const std::string new_manifest = project.replace_with_picture("star.png");
    c.act(project);
    EXPECT_FALSE(project.app.install_task.busy());
    project.expect_refused_and_new_project_shown(new_manifest, "star.png",
                                                 project.refusal("written"));
  }
}

// The refusal is longer than the status line has room for beside the key
// hints: it gives way in its middle, and its ending, which says what the
// session now shows, stays on the line.
TEST(ReplacedProject, TheStatusLineKeepsTheRefusalsEnding) {
  ReplacedProject project;
  project.open_glyphs_over("star.png");
  project.replace_with_picture("star.png");
  ASSERT_OK(project.press(letter(U'+')));
  const std::string status = project.refusal("written");
  ASSERT_EQ(project.app.status, status);

  const std::string hints = " Tab panel   ↑/↓ glyph   Enter expand   q quit | ";
  for (const int width : {96, 148}) {
    SCOPED_TRACE(width);
    term::Buffer screen(term::Rect{0, 0, width, 40});
    term::Frame frame(screen);
    draw_frame(frame, project.app);
    const std::string row = testing::screen_rows(screen)[39];
    const std::string line = hints + fit_status_text(status, width - term::display_width(hints));
    const int pad = width - term::display_width(line);
    EXPECT_EQ(row, std::string(pad / 2, ' ') + line + std::string(pad - pad / 2, ' '));
    EXPECT_TRUE(line.ends_with("; showing the project there now")) << line;
  }
}

// Another terminal swaps the session's project with another of the list.
// Whatever shows the lists again (a write the session refuses, on which it
// shows the project now at its path; a rescan of either page) shows every entry
// of Home's project list with the name its own manifest gives.
TEST(ReplacedProject, AfterASwapHomesListNamesEachProjectByItsOwnManifest) {
  struct Case {
    const char* name;
    std::vector<char32_t> keys;
  } cases[] = {
      {"a refused write", {U'+'}},
      {"a rescan of the glyphs", {U'R'}},
      {"a rescan of Home", {U'1', U'R'}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReplacedProject project;
    const testing::Ran made = testing::run_tallowick({"new-project", "beta"});
    ASSERT_EQ(made.status, 0) << made.err;
    project.open_glyphs_over("star.png");
    const fs::path work = project.folder().parent_path();
    ASSERT_EQ(project.app.projects.size(), 2u);
    fs::rename(work / "alpha", work / "swapping");
    fs::rename(work / "beta", work / "alpha");
    fs::rename(work / "swapping", work / "beta");

    for (const char32_t k : c.keys) ASSERT_OK(project.press(letter(k)));
    ASSERT_EQ(project.app.projects.size(), 2u);
    for (const HomeProjectEntry& entry : project.app.projects) {
      SCOPED_TRACE(entry.manifest_path.string());
      Result<Manifest> own = load_manifest(entry.manifest_path);
      ASSERT_TRUE(own) << own.error().full_text();
      EXPECT_EQ(entry.label, own->font_name);
    }
  }
}

// A job the session started for its project (the animation's creation runs
// on a worker), reaching the project only after another terminal replaced
// it: its own checks, made on the folder its lock holds, refuse every write.
TEST(ReplacedProject, AWriterForTheOldProjectChecksTheFolderItHolds) {
  ReplacedProject project;
  const std::optional<OpenedProjectFolder> opened = project.app.opened_project;
  ASSERT_TRUE(opened.has_value());
  const fs::path root = project.app.project_root;
  const std::string new_manifest = project.replace_with_picture("star.png");
  const std::string refused = "project folder " + project.folder().string() +
                              " was deleted or replaced since this session opened it; nothing "
                              "was written";

  const SessionProjectScope writes(opened, root);
  {
    SCOPED_TRACE("an animation");
    AnimationSetup setup;
    setup.frames = {"star.png"};
    setup.name = "star_anim";
    setup.animation_type = AnimationType::Grid;
    Result<AnimationCreated> created =
        create_animation_and_reload(project.manifest(), project.images(), {}, false, setup);
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().message(), refused);
  }
  {
    SCOPED_TRACE("a threshold");
    Status written = write_threshold_override(project.manifest(), "star.png", true, 66);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message(), refused);
  }
  EXPECT_EQ(manifest_text(project.manifest()), new_manifest);
}

// Where the file system makes inode numbers up (bindfs, exFAT through
// exfat-fuse), the session still tells the folder it opened from the one that
// took its path, and still writes into the one it opened.
TEST(ReplacedProject, OnFuseMountsTheSessionTellsItsProjectFromTheNewOne) {
  struct Mount {
    std::string name;
    testing::FuseKind kind;
  };
  testing::SkippedMounts skipped;
  const std::vector<Mount> mounts = {{"bindfs", testing::FuseKind::Bindfs},
                                     {"exFAT", testing::FuseKind::Exfat}};
  for (const Mount& mount : mounts) {
    SCOPED_TRACE(mount.name);
    testing::FuseTempFolder fuse(mount.kind);
    if (skipped.skip(fuse, mount.name)) continue;
    ReplacedProject project;
    project.expect_writes_reach_the_project_shown();
    project.open_tweak_step(HomeWorkflowKind::Glyph, {"star.png"});
    const std::string new_manifest = project.replace_with_picture("star.png");
    ASSERT_OK(project.press(key(Key::Enter)));
    project.expect_refused_and_new_project_shown(new_manifest, "star.png",
                                                 project.refusal("written"));
    project.expect_writes_reach_the_project_shown();
  }
  skipped.report(mounts.size());
}

// A project only deleted, with nothing at its path: a write says so and never
// makes the folder again; and the session's own rename carries its project
// along, so that it goes on writing into the folder under its new name, and
// refuses once another terminal replaces that one.
TEST(ReplacedProject, ADeletedProjectIsNeverMadeAgainAndTheSessionsOwnRenameIsFollowed) {
  {
    SCOPED_TRACE("deleted");
    ReplacedProject project;
    project.open_glyphs_over("star.png");
    const testing::Ran deleted = testing::run_tallowick({"delete-project", "alpha"});
    ASSERT_EQ(deleted.status, 0) << deleted.err;
    for (const char32_t c : {U'+', U'c', U'i'}) {
      SCOPED_TRACE(static_cast<char>(c));
      project.app.status.reset();
      ASSERT_OK(project.press(letter(c)));
      EXPECT_EQ(project.app.status, "project folder " + project.folder().string() +
                                        " was deleted or replaced since this session opened "
                                        "it; nothing was written");
      EXPECT_FALSE(fs::exists(project.folder()));
      EXPECT_FALSE(project.app.install_task.busy());
    }
  }
  {
    SCOPED_TRACE("renamed by the session");
    ReplacedProject project;
    testing::write_tui_image(project.images() / "star.png", 0);
    project.app.view = View::Welcome;
    project.app.welcome_focus = WelcomeFocus::ProjectList;
    project.app.selected_project = 0;
    ASSERT_OK(project.press(key(Key::Enter)));
    ASSERT_TRUE(project.app.renaming.has_value());
    for (std::size_t i = 0; i < std::string("Alpha").size(); ++i) {
      ASSERT_OK(project.press(key(Key::Backspace)));
    }
    for (const char32_t c : std::u32string(U"gamma")) ASSERT_OK(project.press(letter(c)));
    ASSERT_OK(project.press(key(Key::Enter)));
    ASSERT_EQ(project.app.status, "renamed project from `Alpha` to `gamma`");
    const fs::path gamma = project.folder().parent_path() / "gamma" / "tallowick.toml";
    ASSERT_OK(project.press(letter(U'2')));
    ASSERT_OK(project.press(letter(U'R')));
    project.app.glyphs_focus = GlyphsFocus::List;
    project.app.selected_row = 0;
    ASSERT_OK(project.press(letter(U'+')));
    EXPECT_EQ(project.app.status, "saved threshold override: 65");
    Result<Manifest> saved = load_manifest(gamma);
    ASSERT_TRUE(saved) << saved.error().full_text();
    EXPECT_EQ(saved->threshold_overrides, (std::map<std::string, uint8_t>{{"star.png", 65}}));

    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"delete-project", "gamma"},
          std::vector<std::string>{"new-project", "gamma"}}) {
      const testing::Ran ran = testing::run_tallowick(args);
      ASSERT_EQ(ran.status, 0) << args[0] << ": " << ran.err;
    }
    const std::string new_manifest = manifest_text(gamma);
    ASSERT_OK(project.press(letter(U'+')));
    EXPECT_EQ(project.app.status, "project folder " + gamma.parent_path().string() +
                                      " was deleted or replaced since this session opened it; "
                                      "nothing was written; showing the project there now");
    EXPECT_EQ(manifest_text(gamma), new_manifest);
  }
}

// A video import of the animated glyph workflow runs on for the old project
// after the user cancelled the workflow (Esc), and a picture pasted on Home
// meanwhile waits behind it. Another terminal moves the project away (and
// makes a new one of its name, saving a picture there): the key that writes
// is refused, and what the session queued for its project goes with it, so
// the import's end brings nothing into the project the session shows now.
TEST(ReplacedProject, WhatTheSessionQueuedForItsProjectGoesWithIt) {
  struct Case {
    const char* what;
    bool made_again;  // a new project takes the old one's name
  };
  for (const Case& c :
       {Case{"replaced by a new project of its name", true}, Case{"only moved away", false}}) {
    SCOPED_TRACE(c.what);
    ReplacedProject project;
    project.open_glyphs_over("old.png");
    const fs::path drops = project.folder().parent_path() / "drops";
    const fs::path video = drops / "clip.mkv";
    const fs::path moon = drops / "moon.png";
    testing::write_file(video, "not really a video");
    testing::write_tui_image(moon, 0);
    // An import that runs until the test lets it end.
    struct Gate {
      std::mutex mutex;
      std::condition_variable changed;
      bool open = false;
      std::atomic<bool> entered = false;
      void let_through() {
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
      }
      ~Gate() { let_through(); }
    };
    const auto gate = std::make_shared<Gate>();
    ImportJobFunctions functions;
    functions.import_animation_media = [gate](const fs::path&, std::string_view,
                                              const AnimationImportProcessingOptions&,
                                              ImportRecord&) -> Result<MediaImportReport> {
      gate->entered = true;
      std::unique_lock lock(gate->mutex);
      gate->changed.wait(lock, [&] { return gate->open; });
      return MediaImportReport{};
    };
    ScopedImportJobFunctions replaced(std::move(functions));
    MainLoopState loop;
    const auto paste = [&](const fs::path& path) {
      dispatch_event(project.app, term::Event(term::PasteEvent{path.string()}), loop);
    };

    ASSERT_OK(project.press(letter(U'1')));
    ASSERT_OK(project.press(letter(U'3')));
    ASSERT_EQ(project.app.workflow_step, HomeWorkflowStep::Import);
    paste(video);
    ASSERT_TRUE(project.app.media_import_task.busy());
    ASSERT_TRUE(testing::eventually([&] { return gate->entered.load(); }));
    ASSERT_OK(project.press(key(Key::Esc)));
    ASSERT_EQ(project.app.workflow_step, HomeWorkflowStep::None);
    paste(moon);
    ASSERT_EQ(project.app.status,
              "an import is already in progress; queued additional dropped files");
    ASSERT_TRUE(project.app.paste_buffer.has_value());

    fs::rename(project.folder(), project.folder().parent_path() / "alpha-old");
    std::string new_manifest;
    if (c.made_again) {
      const testing::Ran made = testing::run_tallowick({"new-project", "alpha"});
      ASSERT_EQ(made.status, 0) << made.err;
      testing::write_tui_image(project.images() / "star.png", 1);
      new_manifest = manifest_text(project.manifest());
    }
    ASSERT_OK(project.press(letter(U'2')));
    ASSERT_OK(project.press(letter(U'+')));
    const std::string refusal =
        c.made_again ? project.refusal("written")
                     : "project folder " + project.folder().string() +
                           " was deleted or replaced since this session opened it; nothing was "
                           "written";
    EXPECT_EQ(project.app.status, refusal);
    EXPECT_FALSE(project.app.paste_buffer.has_value());

    gate->let_through();
    ASSERT_TRUE(testing::eventually([&] {
      poll_media_import_task(project.app, clock().now_monotonic());
      return !project.app.media_import_task.busy();
    }));
    // The import ends on the project it no longer finds at its path.
    EXPECT_EQ(project.app.status,
              "animation frame import failed: project folder " + project.folder().string() +
                  " was deleted or replaced since this session opened it; nothing was written");
    if (c.made_again) {
      EXPECT_EQ(testing::entry_names(project.images()), std::vector<std::string>{"star.png"});
      EXPECT_EQ(manifest_text(project.manifest()), new_manifest);
    } else {
      EXPECT_FALSE(fs::exists(project.folder()));
    }
    EXPECT_EQ(testing::entry_names(project.folder().parent_path() / "alpha-old" / "images"),
              std::vector<std::string>{"old.png"});
  }
}

}  // namespace
}  // namespace tallowick
