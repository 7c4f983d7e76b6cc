// Creating, switching, renaming and deleting projects from Home, on real
// temporary workspaces.
#include "tui/home/projects.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "font_build/build_lock.h"
#include "font_build/project_activity.h"
#include "platform/advisory_lock.h"
#include "platform/clock.h"
#include "platform/folder_lock.h"
#include "platform/threads.h"
#include "project/manifest.h"
#include "support/background_program.h"
#include "support/eventually.h"
#include "support/file_size_limit.h"
#include "support/fuse_mount.h"
#include "support/result_matchers.h"
#include "support/run_tallowick.h"
#include "tui/home/keys.h"
#include "tui/jobs/slots.h"
#include "tui/jobs/workers.h"
#include "tui/model/load.h"
#include "tui/session/session.h"
#include "tui/state_fixtures.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::HermeticHome;
using testing::write_file;
using testing::write_tui_image;
using testing::write_tui_manifest;

// Makes a slot busy: it holds a receiver whose job never answers (nothing here
// polls it).
template <class Message>
void make_busy(TaskSlot<Message>& slot) {
  auto [sender, receiver] = make_channel<Message>();
  slot.receiver.emplace(std::move(receiver));
}

struct BusySlot {
  std::string name;
  std::function<void(TuiApp&)> occupy;
};

std::vector<BusySlot> every_busy_slot() {
  return {
      {"font task", [](TuiApp& app) { make_busy(app.install_task); }},
      {"project switch", [](TuiApp& app) { make_busy(app.project_switch_task); }},
      {"media import", [](TuiApp& app) { make_busy(app.media_import_task); }},
      {"file import", [](TuiApp& app) { make_busy(app.file_import_task); }},
      {"animation creation", [](TuiApp& app) { make_busy(app.create_animation_task); }},
  };
}

TuiApp load(const HermeticHome& home, std::optional<fs::path> manifest = std::nullopt) {
  Result<TuiApp> loaded = load_app_state(home.work(), std::move(manifest), LaunchOverrides{});
  EXPECT_TRUE(loaded.has_value()) << loaded.error().full_text();
  return std::move(*loaded);
}

// Polls every busy slot with the real clock until `done` holds.
bool poll_until(TuiApp& app, const std::function<bool()>& done) {
  return testing::eventually([&] {
    poll_task_slots(app, clock().now_monotonic());
    return done();
  });
}

// ---- Create and open -------------------------------------------------------------

TEST(CreateAndOpenProject, OpensTheNewProjectWithTheBannerFromNone) {
  HermeticHome home;
  write_tui_manifest(home.work() / "alpha", "Alpha");
  TuiApp app = load(home);
  app.input = term::TextInput("  zeta-2 ");
  app.editing = true;

  ASSERT_OK(create_and_open_project(app));
  const fs::path manifest = home.work() / "zeta-2" / "tallowick.toml";
  EXPECT_TRUE(fs::is_regular_file(manifest));
  EXPECT_TRUE(fs::is_directory(home.work() / "zeta-2" / "images"));
  EXPECT_EQ(app.status, "created and opened project `zeta-2`");
  EXPECT_EQ(app.input, term::TextInput());
  EXPECT_FALSE(app.editing);
  EXPECT_EQ(app.active_manifest, manifest);
  EXPECT_EQ(app.manifest_path, manifest);
  EXPECT_EQ(app.project_root, home.work() / "zeta-2");
  EXPECT_EQ(app.config.font_name, "Zeta 2");
  ASSERT_EQ(app.projects.size(), 2u);
  EXPECT_EQ(app.projects[app.selected_project].manifest_path, manifest);
  ASSERT_TRUE(app.notice.has_value());
  EXPECT_EQ(app.notice->from, "none");
  EXPECT_EQ(app.notice->to, "zeta-2");
}

TEST(CreateAndOpenProject, FromAnOpenProjectTheBannerNamesBoth) {
  HermeticHome home;
  const fs::path alpha = write_tui_manifest(home.work() / "alpha", "Alpha");
  TuiApp app = load(home, alpha);
  app.input = term::TextInput("beta");
  ASSERT_OK(create_and_open_project(app));
  ASSERT_TRUE(app.notice.has_value());
  EXPECT_EQ(app.notice->from, "alpha");
  EXPECT_EQ(app.notice->to, "beta");
  EXPECT_EQ(app.selected_project, 1u);
}

TEST(CreateAndOpenProject, BusySlotsStopTheCreationOrTheOpening) {
  for (const BusySlot& busy : every_busy_slot()) {
    SCOPED_TRACE(busy.name);
    HermeticHome home;
    const fs::path alpha = write_tui_manifest(home.work() / "alpha", "Alpha");
    TuiApp app = load(home, alpha);
    busy.occupy(app);
    app.input = term::TextInput("beta");
    app.notice.reset();

    ASSERT_OK(create_and_open_project(app));
    EXPECT_EQ(app.status, "a background task is in progress; wait before switching projects");
    EXPECT_EQ(app.active_manifest, alpha);
    EXPECT_FALSE(app.notice.has_value());
    if (busy.name == "font task") {
      // Nothing is created while a font is built or removed.
      EXPECT_FALSE(fs::exists(home.work() / "beta"));
      EXPECT_EQ(app.input.value, "beta");
      EXPECT_EQ(app.projects.size(), 1u);
    } else {
      // Created and listed, not opened.
      EXPECT_TRUE(fs::is_regular_file(home.work() / "beta" / "tallowick.toml"));
      EXPECT_EQ(app.input.value, "");
      EXPECT_EQ(app.projects.size(), 2u);
    }
  }
}

TEST(CreateAndOpenProject, ACreationFailureIsReturnedAndTheInputKept) {
  HermeticHome home;
  const fs::path alpha = write_tui_manifest(home.work() / "alpha", "Alpha");
  TuiApp app = load(home, alpha);
  app.input = term::TextInput("alpha");
  Status created = create_and_open_project(app);
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().message(),
            "project directory already exists: " + (home.work() / "alpha").string());
  EXPECT_EQ(app.input.value, "alpha");
  EXPECT_EQ(app.active_manifest, alpha);
}

// ---- Switch ---------------------------------------------------------------------------

TEST(StartProjectSwitch, LoadsOnSlotTwoAndTheAnswerOpensTheProject) {
  HermeticHome home;
  const fs::path alpha = write_tui_manifest(home.work() / "alpha", "Alpha");
  const fs::path beta = write_tui_manifest(home.work() / "beta", "Beta Font");
  write_tui_image(home.work() / "beta/images/a.png");
  TuiApp app = load(home, alpha);

  ASSERT_OK(start_project_switch(app, beta, "Beta Font"));
  EXPECT_EQ(app.status, "switching to project `Beta Font`...");
  EXPECT_TRUE(app.project_switch_task.busy());
  EXPECT_EQ(app.project_switch_task.target, beta);
  ASSERT_TRUE(poll_until(app, [&] { return !app.project_switch_task.busy(); }));
  EXPECT_EQ(app.status, "opened project `Beta Font`");
  EXPECT_EQ(app.active_manifest, beta);
  EXPECT_EQ(app.glyph_entries.size(), 1u);
  ASSERT_TRUE(app.notice.has_value());
  EXPECT_EQ(app.notice->from, "alpha");
  EXPECT_EQ(app.notice->to, "beta");
}

TEST(StartProjectSwitch, RefusedWhileAnyOtherTaskRuns) {
  for (const BusySlot& busy : every_busy_slot()) {
    if (busy.name == "project switch") continue;
    SCOPED_TRACE(busy.name);
    TuiApp app;
    busy.occupy(app);
    ASSERT_OK(start_project_switch(app, "/ws/beta/tallowick.toml", "Beta"));
    EXPECT_EQ(app.status, "a background task is in progress; wait before switching projects");
    EXPECT_FALSE(app.project_switch_task.busy());
  }
  TuiApp app;
  make_busy(app.project_switch_task);
  ASSERT_OK(start_project_switch(app, "/ws/beta/tallowick.toml", "Beta"));
  EXPECT_EQ(app.status, "a background task is in progress; wait before switching projects");
  EXPECT_FALSE(app.project_switch_task.target.has_value());
}

TEST(StartProjectSwitch, ARefusedThreadIsTheErrorThatEndsTheSession) {
  TuiApp app;
  app.status = "kept";
  ScopedThreadRefusal refusal;
  Status started = start_project_switch(app, "/ws/beta/tallowick.toml", "Beta");
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().message(), "failed to spawn thread");
  EXPECT_EQ(started.error().kind(), ErrorKind::ThreadStart);
  EXPECT_FALSE(app.project_switch_task.busy());
  EXPECT_EQ(app.status, "kept");
}

// ---- Delete ---------------------------------------------------------------------------

TEST(RequestDeleteProject, OpensTheDialogOnlyForANestedProjectWithNothingRunning) {
  HermeticHome home;
  write_tui_manifest(home.work(), "Root");
  const fs::path nested = write_tui_manifest(home.work() / "group" / "deep", "Deep");
  {
    SCOPED_TRACE("the workspace's own project");
    TuiApp app = load(home, home.work() / "tallowick.toml");
    request_delete_project(app);
    EXPECT_EQ(app.status, "only nested workspace projects can be deleted from Home");
    EXPECT_FALSE(app.delete_confirm_selection.has_value());
  }
  {
    SCOPED_TRACE("a project two levels down");
    TuiApp app = load(home, nested);
    app.editing = true;
    request_delete_project(app);
    EXPECT_EQ(app.delete_confirm_selection, 0);
    EXPECT_FALSE(app.editing);
    EXPECT_FALSE(app.status.has_value());
  }
  for (const BusySlot& busy : every_busy_slot()) {
    if (busy.name == "project switch") continue;  // its keys never reach the button
    SCOPED_TRACE(busy.name);
    TuiApp app = load(home, nested);
    busy.occupy(app);
    request_delete_project(app);
    EXPECT_EQ(app.status, "a background task is in progress; wait before deleting a project");
    EXPECT_FALSE(app.delete_confirm_selection.has_value());
  }
}

TEST(DeleteOpenProject, ConfirmedInTheDialogTheFolderGoesAndHomeHasNoProjectOpen) {
  HermeticHome home;
  const fs::path alpha = write_tui_manifest(home.work() / "alpha", "Alpha");
  const fs::path beta = write_tui_manifest(home.work() / "beta", "Beta");
  write_tui_image(home.work() / "beta/images/a.png");
  TuiApp app = load(home, beta);
  ASSERT_EQ(app.glyph_entries.size(), 1u);
  app.expanded_compositions = {"x"};
  app.selected_row = 3;
  app.welcome_focus = WelcomeFocus::DeleteProjectButton;

  ASSERT_OK(handle_welcome_key(app, term::key_press(term::KeyCode::of(term::Key::Enter))));
  ASSERT_EQ(app.delete_confirm_selection, 0);
  ASSERT_OK(handle_welcome_key(app, term::char_press(U'l')));
  ASSERT_OK(handle_welcome_key(app, term::char_press(U'y')));

  EXPECT_FALSE(fs::exists(home.work() / "beta"));
  EXPECT_TRUE(fs::exists(alpha));
  EXPECT_EQ(app.status, "deleted project `beta`");
  EXPECT_FALSE(app.delete_confirm_selection.has_value());
  EXPECT_FALSE(app.active_manifest.has_value());
  EXPECT_EQ(app.manifest_path, home.work() / "tallowick.toml");
  EXPECT_EQ(app.project_root, home.work());
  EXPECT_EQ(app.config.font_name, "No active project");
  EXPECT_TRUE(app.glyph_entries.empty());
  EXPECT_EQ(app.selected_row, 0u);
  EXPECT_TRUE(app.expanded_compositions.empty());
  ASSERT_EQ(app.projects.size(), 1u);
  EXPECT_EQ(app.welcome_focus, WelcomeFocus::ProjectList);

  // The last project: the focus goes to the create input.
  app = load(home, alpha);
  app.delete_confirm_selection = 1;
  ASSERT_OK(handle_welcome_key(app, term::key_press(term::KeyCode::of(term::Key::Enter))));
  EXPECT_EQ(app.status, "deleted project `alpha`");
  EXPECT_TRUE(app.projects.empty());
  EXPECT_EQ(app.welcome_focus, WelcomeFocus::CreateInput);
  EXPECT_TRUE(fs::is_empty(home.work()));
}

TEST(DeleteOpenProject, RefusedInTheDialogWhileATaskRunsAndAFailureKeepsTheDialogOpen) {
  HermeticHome home;
  const fs::path alpha = write_tui_manifest(home.work() / "alpha", "Alpha");
  for (const BusySlot& busy : every_busy_slot()) {
    SCOPED_TRACE(busy.name);
    TuiApp app = load(home, alpha);
    busy.occupy(app);
    app.delete_confirm_selection = 1;
    ASSERT_OK(delete_open_project(app));
    EXPECT_EQ(app.status, "a background task is in progress; wait before deleting a project");
    EXPECT_FALSE(app.delete_confirm_selection.has_value());
    EXPECT_TRUE(fs::exists(alpha));
  }
  // The manifest vanished: the deletion's refusal comes back and the dialog
  // stays open; its next key checks the project again.
  TuiApp app = load(home, alpha);
  fs::remove(alpha);
  app.delete_confirm_selection = 1;
  Status deleted = handle_welcome_key(app, term::char_press(U'y'));
  ASSERT_FALSE(deleted);
  EXPECT_EQ(app.delete_confirm_selection, 1);
  EXPECT_TRUE(fs::is_directory(home.work() / "alpha"));
}

// Another process of the user's: a child that runs `take` (what it holds
// until the test lets it go; null when taking it failed) and then waits.
class AnotherProcess {
 public:
  explicit AnotherProcess(const std::function<std::shared_ptr<void>()>& take) {
    int held[2];
    EXPECT_EQ(::pipe(held), 0);
    EXPECT_EQ(::pipe(release_), 0);
    child_ = ::fork();
    if (child_ == 0) {
      ::close(held[0]);
      ::close(release_[1]);
      std::shared_ptr<void> holding = take();
      const char answer = holding ? 'h' : 'x';
      (void)!::write(held[1], &answer, 1);
      char ignored;
      (void)!::read(release_[0], &ignored, 1);  // until the test closes its end
      holding.reset();
      ::_exit(0);
    }
    ::close(held[1]);
    ::close(release_[0]);
    char answer = 0;
    EXPECT_EQ(::read(held[0], &answer, 1), 1);
    EXPECT_EQ(answer, 'h');
    ::close(held[0]);
  }
  ~AnotherProcess() { finish(); }
  pid_t pid() const { return child_; }
  // Lets the process end and waits for it.
  void finish() {
    if (child_ <= 0) return;
    ::close(release_[1]);
    int status = 0;
    ::waitpid(child_, &status, 0);
    child_ = -1;
  }

 private:
  pid_t child_ = -1;
  int release_[2] = {-1, -1};
};

// Another process building the project: it holds the project's build lock as
// the build does, until the test lets it go.
class BuildInAnotherProcess : public AnotherProcess {
 public:
  explicit BuildInAnotherProcess(const fs::path& root)
      : AnotherProcess([root]() -> std::shared_ptr<void> {
          Result<LockFileGuard> lock = acquire_build_lock(root);
          if (!lock) return nullptr;
          return std::make_shared<LockFileGuard>(std::move(*lock));
        }) {}
};

// The Delete button, then "y" in a dialog opened before the build started:
// both refused with `refusal`.
void expect_delete_refused(TuiApp& app, const std::string& refusal) {
  {
    SCOPED_TRACE("the Delete button while the build runs");
    app.welcome_focus = WelcomeFocus::DeleteProjectButton;
    ASSERT_OK(handle_welcome_key(app, term::key_press(term::KeyCode::of(term::Key::Enter))));
    EXPECT_EQ(app.status, refusal);
    EXPECT_FALSE(app.delete_confirm_selection.has_value());
  }
  {
    SCOPED_TRACE("confirmed in a dialog opened before the build started");
    app.delete_confirm_selection = 1;
    ASSERT_OK(handle_welcome_key(app, term::char_press(U'y')));
    EXPECT_EQ(app.status, refusal);
    // The dialog stays open, to be confirmed again once the build is done.
    EXPECT_EQ(app.delete_confirm_selection, 1);
    app.delete_confirm_selection.reset();
  }
}

// The Delete button, then "Yes" in its dialog.
void delete_with_keys(TuiApp& app) {
  app.welcome_focus = WelcomeFocus::DeleteProjectButton;
  ASSERT_OK(handle_welcome_key(app, term::key_press(term::KeyCode::of(term::Key::Enter))));
  ASSERT_EQ(app.delete_confirm_selection, 0);
  ASSERT_OK(handle_welcome_key(app, term::char_press(U'l')));
  ASSERT_OK(handle_welcome_key(app, term::char_press(U'y')));
}

// On a FUSE mount a removed file that is still open stays as a hidden entry
// until it is closed: the lock the deletion holds inside the project must not
// keep its folder from going.
TEST(DeleteOpenProject, OnAFuseMountTheFolderGoesWhole) {
  testing::FuseTempFolder fuse;
  if (fuse.skip_reason()) GTEST_SKIP() << *fuse.skip_reason();
  HermeticHome home;
  const fs::path manifest = write_tui_manifest(home.work() / "demo", "Demo");
  write_tui_image(home.work() / "demo/images/a.png");
  TuiApp app = load(home, manifest);
  delete_with_keys(app);
  EXPECT_EQ(app.status, "deleted project `demo`");
  EXPECT_EQ(testing::entry_names(home.work()), std::vector<std::string>{});
}

TEST(DeleteOpenProject, RefusedWhileAnotherProcessBuildsTheProjectAndNothingIsRemoved) {
  HermeticHome home;
  const fs::path manifest = write_tui_manifest(home.work() / "demo", "Demo");
  write_tui_image(home.work() / "demo/images/a.png");
  const fs::path folder = home.work() / "demo";
  const std::string refusal = "a build of this project is running (build lock " +
                              (folder / ".tallowick-build.lock").string() +
                              "); wait before deleting a project";
  TuiApp app = load(home, manifest);
  {
    BuildInAnotherProcess build(folder);
    const std::vector<std::string> before = testing::entry_names(folder);
    ASSERT_EQ(before, (std::vector<std::string>{".tallowick-build.lock", ".tallowick-manifest.lock",
                                                "images", "tallowick.toml"}));
    expect_delete_refused(app, refusal);
    EXPECT_EQ(testing::entry_names(folder), before);
    EXPECT_TRUE(fs::is_regular_file(folder / "images/a.png"));
    EXPECT_EQ(app.active_manifest, manifest);
  }
  // The build over, the same keys delete the project.
  delete_with_keys(app);
  EXPECT_EQ(app.status, "deleted project `demo`");
  EXPECT_FALSE(fs::exists(folder));
}

// A build writes into its staging folder beside the output folder before it
// has the build lock (its previews while it waits for the lock), holding the
// folder's lock while it does.
TEST(DeleteOpenProject, RefusedWhileAnotherProcessWritesTheBuildsOutputs) {
  HermeticHome home;
  const fs::path manifest = write_tui_manifest(home.work() / "demo", "Demo");
  write_tui_image(home.work() / "demo/images/a.png");
  const fs::path folder = home.work() / "demo";
  TuiApp app = load(home, manifest);
  const fs::path out = fs::weakly_canonical(app.config.out_dir);
  const auto staging_of = [&](pid_t pid) {
    return out.parent_path() / (build_staging_prefix(out) + std::to_string(pid) + "-1-0");
  };
  AnotherProcess writer([&]() -> std::shared_ptr<void> {
    const fs::path staging = staging_of(::getpid());
    if (!fs::create_directories(staging / "previews")) return nullptr;
    Result<std::optional<NoFollowFolder>> held = hold_staging_folder(staging);
    if (!held || !*held) return nullptr;
    return std::make_shared<NoFollowFolder>(std::move(**held));
  });
  const fs::path staging = staging_of(writer.pid());
  ASSERT_TRUE(fs::is_directory(staging / "previews"));
  expect_delete_refused(app, "a build of this project is running (build lock " +
                                 (folder / ".tallowick-build.lock").string() +
                                 "); wait before deleting a project");
  EXPECT_TRUE(fs::is_regular_file(folder / "images/a.png"));
  EXPECT_TRUE(fs::is_directory(staging));
  EXPECT_FALSE(fs::exists(folder / ".tallowick-build.lock"));
  // The writer gone, its folder no longer stands for a running build, young
  // as it is.
  writer.finish();
  delete_with_keys(app);
  EXPECT_EQ(app.status, "deleted project `demo`");
  EXPECT_FALSE(fs::exists(folder / "tallowick.toml"));
}

// ---- Rename ---------------------------------------------------------------------------

// Types Enter on the open project's entry, replaces the rename text and
// finishes with Enter.
Status rename_to(TuiApp& app, const std::string& text) {
  app.welcome_focus = WelcomeFocus::ProjectList;
  TRY(handle_welcome_key(app, term::key_press(term::KeyCode::of(term::Key::Enter))));
  if (!app.renaming) return fail("no rename started");
  app.renaming = term::TextInput(text);
  return handle_welcome_key(app, term::key_press(term::KeyCode::of(term::Key::Enter)));
}

// An entry that no build makes (a link, a FIFO, an empty folder), young, at
// the project's build lock with no process holding it: Home's delete and
// rename name it, as a waiting build does, and never say a build is running.
// Nothing moves and nothing is removed.
TEST(DeleteOrRenameProject, AnEntryNoBuildMakesAtTheBuildLockIsNamedNotTakenForABuild) {
  HermeticHome home;
  const fs::path manifest = write_tui_manifest(home.work() / "demo", "Demo");
  write_tui_image(home.work() / "demo/images/a.png");
  const fs::path folder = home.work() / "demo";
  const fs::path lock = folder / ".tallowick-build.lock";
  const std::vector<std::string> named{"failed to create build lock " + lock.string(),
                                       lock.string() +
                                           ": not a lock file of this program; it is taken "
                                           "over once stale"};
  struct Entry {
    const char* name;
    std::function<void()> make;
  };
  const Entry entries[] = {
      {"link", [&] { fs::create_symlink(manifest, lock); }},
      {"FIFO", [&] { ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0); }},
      {"empty folder", [&] { fs::create_directory(lock); }},
  };
  for (const Entry& entry : entries) {
    SCOPED_TRACE(entry.name);
    entry.make();
    TuiApp app = load(home, manifest);
    app.welcome_focus = WelcomeFocus::DeleteProjectButton;
    ASSERT_OK(handle_welcome_key(app, term::key_press(term::KeyCode::of(term::Key::Enter))));
    ASSERT_EQ(app.delete_confirm_selection, 0);
    ASSERT_OK(handle_welcome_key(app, term::char_press(U'l')));
    const Status deleted = handle_welcome_key(app, term::char_press(U'y'));
    ASSERT_FALSE(deleted);
    EXPECT_EQ(deleted.error().chain(), named);
    // The failed deletion keeps its dialog open; Esc closes it.
    EXPECT_EQ(app.delete_confirm_selection, 1);
    ASSERT_OK(handle_welcome_key(app, term::key_press(term::KeyCode::of(term::Key::Esc))));
    EXPECT_FALSE(app.delete_confirm_selection.has_value());

    const Status renamed = rename_to(app, "renamed");
    ASSERT_FALSE(renamed);
    EXPECT_EQ(renamed.error().chain(), named);
    EXPECT_FALSE(fs::exists(home.work() / "renamed"));
    EXPECT_TRUE(fs::is_regular_file(folder / "images/a.png"));
    EXPECT_EQ(load_manifest(manifest)->font_name, "Demo");
    std::error_code ec;
    fs::remove_all(lock, ec);
  }
}

TEST(RenameProject, MovesTheFolderTheManifestNameAndTheBuiltFonts) {
  HermeticHome home;
  const fs::path old_manifest = write_tui_manifest(home.work() / "demo", "Demo Font");
  write_tui_image(home.work() / "demo/images/a.png");
  write_file(home.work() / "demo/build/demo_font.ttf", "ttf");
  write_file(home.work() / "demo/build/demo_font.bdf", "bdf");
  write_file(home.work() / "demo/build/Demo Font.ttf", "not a built name");
  TuiApp app = load(home, old_manifest);

  ASSERT_OK(rename_to(app, "  new-name.v2 "));
  const fs::path folder = home.work() / "new-name.v2";
  EXPECT_EQ(app.status, "renamed project from `Demo Font` to `new-name.v2`");
  EXPECT_FALSE(fs::exists(home.work() / "demo"));
  EXPECT_TRUE(fs::exists(folder / "images/a.png"));
  EXPECT_EQ(testing::entry_names(folder / "build"),
            (std::vector<std::string>{"Demo Font.ttf", "new_name_v2.bdf", "new_name_v2.ttf"}));
  EXPECT_EQ(testing::read_file(folder / "build/new_name_v2.ttf"), "ttf");
  Result<Manifest> manifest = load_manifest(folder / "tallowick.toml");
  ASSERT_OK(manifest);
  EXPECT_EQ(manifest->font_name, "new-name.v2");
  EXPECT_EQ(manifest->input_dir, "images");
  EXPECT_EQ(app.active_manifest, folder / "tallowick.toml");
  EXPECT_EQ(app.manifest_path, folder / "tallowick.toml");
  EXPECT_EQ(app.project_root, folder);
  EXPECT_EQ(app.config.font_name, "new-name.v2");
  EXPECT_FALSE(app.renaming.has_value());
  EXPECT_FALSE(app.rename_target.has_value());
  ASSERT_EQ(app.projects.size(), 1u);
  EXPECT_EQ(app.projects[0].manifest_path, folder / "tallowick.toml");
}

TEST(RenameProject, ANestedProjectMovesDirectlyIntoTheWorkspace) {
  HermeticHome home;
  const fs::path manifest = write_tui_manifest(home.work() / "group" / "deep", "Deep");
  TuiApp app = load(home, manifest);
  ASSERT_OK(rename_to(app, "shallow"));
  EXPECT_EQ(app.status, "renamed project from `Deep` to `shallow`");
  EXPECT_TRUE(fs::is_regular_file(home.work() / "shallow" / "tallowick.toml"));
  EXPECT_TRUE(fs::is_empty(home.work() / "group"));
}

TEST(RenameProject, RefusalsLeaveEverythingInPlace) {
  struct Case {
    std::string text;
    std::string status;
  };
  HermeticHome home;
  const fs::path manifest = write_tui_manifest(home.work() / "demo", "Demo Font");
  write_tui_manifest(home.work() / "other", "Other");
  write_file(home.work() / "taken-file", "x");
  const std::string not_a_name = "project name must be a single folder name; rename canceled";
  const std::vector<Case> cases = {
      {"", "project name cannot be empty; rename canceled"},
      {" \t ", "project name cannot be empty; rename canceled"},
      {".", not_a_name},
      {"..", not_a_name},
      {" .. ", not_a_name},
      {"a/b", not_a_name},
      {"../outside", not_a_name},
      {"/abs", not_a_name},
      {std::string("a\0b", 3), not_a_name},
      {"other", "directory already exists: " + (home.work() / "other").string()},
      {"demo", "directory already exists: " + (home.work() / "demo").string()},
      {"taken-file", "directory already exists: " + (home.work() / "taken-file").string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TuiApp app = load(home, manifest);
    ASSERT_OK(rename_to(app, c.text));
    EXPECT_EQ(app.status, c.status);
    EXPECT_FALSE(app.renaming.has_value());
    EXPECT_EQ(app.active_manifest, manifest);
    EXPECT_EQ(load_manifest(manifest)->font_name, "Demo Font");
  }
  EXPECT_EQ(testing::entry_names(home.work()),
            (std::vector<std::string>{"demo", "other", "taken-file"}));
}

TEST(RenameProject, RefusedForTheWorkspacesOwnProjectAndWhileATaskRuns) {
  HermeticHome home;
  const fs::path root_manifest = write_tui_manifest(home.work(), "Root");
  const fs::path manifest = write_tui_manifest(home.work() / "demo", "Demo Font");
  {
    TuiApp app = load(home, root_manifest);
    ASSERT_OK(rename_to(app, "elsewhere"));
    EXPECT_EQ(app.status, "refusing to rename the workspace root directory");
  }
  for (const BusySlot& busy : every_busy_slot()) {
    if (busy.name == "project switch") continue;  // its keys never reach the list
    SCOPED_TRACE(busy.name);
    TuiApp app = load(home, manifest);
    busy.occupy(app);
    ASSERT_OK(rename_to(app, "renamed"));
    EXPECT_EQ(app.status, "a background task is in progress; wait before renaming a project");
    EXPECT_FALSE(app.renaming.has_value());
  }
  EXPECT_FALSE(fs::exists(home.work() / "renamed"));
  EXPECT_FALSE(fs::exists(home.work() / "elsewhere"));
  EXPECT_TRUE(fs::exists(manifest));
}

TEST(RenameProject, RefusedWhileAnotherProcessBuildsTheProjectAndLeavesNoLockBehind) {
  HermeticHome home;
  const fs::path manifest = write_tui_manifest(home.work() / "demo", "Demo");
  write_tui_image(home.work() / "demo/images/a.png");
  const fs::path folder = home.work() / "demo";
  TuiApp app = load(home, manifest);
  {
    BuildInAnotherProcess build(folder);
    ASSERT_OK(rename_to(app, "renamed"));
    EXPECT_EQ(app.status, "a build of this project is running (build lock " +
                              (folder / ".tallowick-build.lock").string() +
                              "); wait before renaming a project");
    EXPECT_FALSE(app.renaming.has_value());
    EXPECT_FALSE(fs::exists(home.work() / "renamed"));
    EXPECT_EQ(load_manifest(manifest)->font_name, "Demo");
    EXPECT_EQ(app.active_manifest, manifest);
  }
  // Once the build is over the rename goes ahead, and the lock it held while
  // the folder moved is gone, so a build of the renamed project need not wait.
  ASSERT_OK(rename_to(app, "renamed"));
  EXPECT_EQ(app.status, "renamed project from `Demo` to `renamed`");
  EXPECT_EQ(testing::entry_names(home.work() / "renamed"),
            (std::vector<std::string>{".tallowick-manifest.lock", "images", "tallowick.toml"}));
}

// A build or an install in another process holds the project folder for its
// whole run, also while it holds no build lock (decoding its pictures, waiting
// for the font cache): Home neither deletes nor renames the project under it.
TEST(DeleteOrRenameProject, RefusedWhileAnotherProcessHoldsTheProjectFolder) {
  HermeticHome home;
  const fs::path manifest = write_tui_manifest(home.work() / "demo", "Demo");
  write_tui_image(home.work() / "demo/images/a.png");
  const fs::path folder = home.work() / "demo";
  TuiApp app = load(home, manifest);
  {
    AnotherProcess build([folder]() -> std::shared_ptr<void> {
      Result<ProjectWorkHold> hold = hold_project_for_work(folder, "build");
      if (!hold) return nullptr;
      return std::make_shared<ProjectWorkHold>(std::move(*hold));
    });
    // No build lock yet: the build is named by its process.
    const std::string refusal = "a build of this project is running (process " +
                                std::to_string(build.pid()) + "); wait before ";
    expect_delete_refused(app, refusal + "deleting a project");
    ASSERT_OK(rename_to(app, "renamed"));
    EXPECT_EQ(app.status, refusal + "renaming a project");
    EXPECT_EQ(testing::entry_names(home.work()), std::vector<std::string>{"demo"});
    EXPECT_TRUE(fs::is_regular_file(folder / "images/a.png"));
    EXPECT_EQ(app.active_manifest, manifest);
  }
  delete_with_keys(app);
  EXPECT_EQ(app.status, "deleted project `demo`");
  EXPECT_FALSE(fs::exists(folder));
}

// An import on the command line holds the project for its whole run (here it
// waits for the manifest's lock, which the test holds) and leaves the record of
// its work there: Home's rename is refused meanwhile, naming the import, and
// the import ends in the one project folder there is.
TEST(RenameProject, RefusedWhileAnImportRunsInAnotherProcess) {
  HermeticHome home;
  const fs::path manifest = write_tui_manifest(home.work() / "demo", "Demo");
  write_tui_image(home.work() / "demo/images/a.png");
  write_tui_image(home.root() / "new.png");
  const fs::path folder = home.work() / "demo";
  TuiApp app = load(home, manifest);
  std::optional<AdvisoryLock> edit(
      AdvisoryLock::acquire(folder / ".tallowick-manifest.lock", "manifest").value());
  testing::BackgroundProgram import(
      {TALLOWICK_BINARY, "use-project", "demo", "create", "glyph", "--input",
       (home.root() / "new.png").string()},
      {}, {}, home.root() / "import");
  ASSERT_TRUE(caught(
      import,
      [&] {
        Result<FolderLock> opened = FolderLock::open(folder);
        if (!opened || opened->try_lock(false) != LockAttempt::HeldByAnother) return false;
        const std::vector<std::string> names = testing::entry_names(folder);
        return std::any_of(names.begin(), names.end(), [](const std::string& name) {
          return name.starts_with(".tallowick-hold-import-");
        });
      },
      "a hold on its project folder and the record of its work"));

  ASSERT_OK(rename_to(app, "renamed"));
  EXPECT_EQ(app.status, "an import into this project is running (process " +
                            std::to_string(import.pid()) + "); wait before renaming a project");
  edit.reset();
  const testing::Ran imported = import.finish();
  EXPECT_EQ(imported.status, 0) << imported.err;
  EXPECT_EQ(testing::entry_names(home.work()), std::vector<std::string>{"demo"});
  EXPECT_EQ(testing::entry_names(folder / "images"), (std::vector<std::string>{"a.png", "new.png"}));
  EXPECT_EQ(load_manifest(manifest)->font_name, "Demo");
  EXPECT_EQ(app.active_manifest, manifest);
}

// A step after the move that fails (here the manifest, spoilt on disk, cannot
// be read) leaves the folder under its new name: Home follows it there and
// says that the rename was not finished.
TEST(RenameProject, AFailureAfterTheMoveFollowsTheFolderAndSaysTheRenameIsUnfinished) {
  HermeticHome home;
  const fs::path manifest = write_tui_manifest(home.work() / "demo", "Demo");
  TuiApp app = load(home, manifest);
  write_file(manifest, "font_name = [\n");
  const fs::path folder = home.work() / "renamed";
  const Result<Manifest> unreadable = load_manifest(manifest);
  ASSERT_FALSE(unreadable);

  ASSERT_OK(rename_to(app, "renamed"));
  EXPECT_EQ(app.status,
            "renamed project folder to `renamed` but could not finish the rename: " +
                load_manifest(folder / "tallowick.toml").error().message());
  EXPECT_EQ(testing::entry_names(home.work()), std::vector<std::string>{"renamed"});
  EXPECT_EQ(app.manifest_path, folder / "tallowick.toml");
  EXPECT_EQ(app.active_manifest, folder / "tallowick.toml");
  EXPECT_EQ(app.project_root, folder);
}

// ---- Names of the program's hidden folders -----------------------------------------------

// Keys as the session reads them: a handler's error becomes the status line.
void press(TuiApp& app, const term::KeyEvent& key) {
  MainLoopState loop;
  dispatch_event(app, term::Event{key}, loop);
}

void press_enter(TuiApp& app) { press(app, term::key_press(term::KeyCode::of(term::Key::Enter))); }

void type_text(TuiApp& app, const std::string& text) {
  for (const char c : text) press(app, term::char_press(static_cast<char32_t>(c)));
}

// "Create new project": Enter on the create input, the name, Enter.
void create_with_keys(TuiApp& app, const std::string& name) {
  app.welcome_focus = WelcomeFocus::CreateInput;
  press_enter(app);
  type_text(app, name);
  press_enter(app);
}

// Enter on the open project's entry, the font name erased, the name, Enter.
void rename_with_keys(TuiApp& app, const std::string& name) {
  app.welcome_focus = WelcomeFocus::ProjectList;
  press_enter(app);
  ASSERT_TRUE(app.renaming.has_value());
  for (std::size_t i = 0; i < app.config.font_name.size(); ++i) {
    press(app, term::key_press(term::KeyCode::of(term::Key::Backspace)));
  }
  type_text(app, name);
  press_enter(app);
}

// A project named as a sweep of leftovers names what killed runs left (an
// abandoned creation or deletion, a build's staging folder, a frame folder, a
// temporary file) would be hidden or removed, pictures and all, by the next
// listing, build or animation import: neither "Create new project" nor the
// rename gives one that name, and the next listing removes nothing.
TEST(ProjectNames, CreateAndRenameRefuseEveryNameASweepOfLeftoversTakes) {
  // No process runs with this id, so such a folder counts as abandoned at once.
  const std::string gone = "99999999";
  const std::vector<std::string> names = {
      ".x.tallowick-creating-" + gone + "-1",
      ".art.tallowick-deleting-" + gone + "-1-1",
      "." + std::string(150, 'a') + ".tallowick-creating-" + gone + "-3",
      "." + std::string(150, 'b') + ".tallowick-deleting-" + gone + "-17-2",
  };
  // Names that other sweeps take (of frame folders, builds' staging folders,
  // temporary files), which the listing does not look for.
  const std::vector<std::string> other_names = {
      "tallowick-frame-extract-gif-" + gone + "-1",
      "tallowick-frame-extract-video-" + gone + "-1-2",
      "tallowick-frame-extract-avif-" + gone + "-1",
      ".build.tallowick-build-" + gone + "-1-0",
      ".p1.tallowick-build-" + gone + "-5-0.old",
      ".tallowick-Left01.tmp",
  };
  std::vector<std::string> all = names;
  all.insert(all.end(), other_names.begin(), other_names.end());
  const std::string refusal =
      "project name must not have the form of the hidden folders tallowick makes while creating "
      "or deleting a project";
  struct Way {
    std::string name;
    std::function<void(TuiApp&, const std::string&)> give;
    std::function<std::string(const std::string&)> status;
  };
  const std::vector<Way> ways = {
      {"create", create_with_keys, [&](const std::string& name) { return refusal + ": " + name; }},
      {"rename", rename_with_keys,
       [&](const std::string&) { return refusal + "; rename canceled"; }},
  };
  HermeticHome home;
  const fs::path manifest = write_tui_manifest(home.work() / "p1", "P1");
  write_tui_image(home.work() / "p1/images/a.png");
  const std::string picture = testing::read_file(home.work() / "p1/images/a.png");
  for (const Way& way : ways) {
    for (const std::string& name : all) {
      SCOPED_TRACE(way.name + " " + name);
      TuiApp app = load(home, manifest);
      way.give(app, name);
      EXPECT_EQ(app.status, way.status(name));
      EXPECT_FALSE(app.renaming.has_value());
      EXPECT_EQ(app.active_manifest, manifest);
      EXPECT_EQ(testing::entry_names(home.work()), std::vector<std::string>{"p1"});
      EXPECT_EQ(load_manifest(manifest)->font_name, "P1");
      if (std::find(names.begin(), names.end(), name) == names.end()) continue;

      const testing::Ran listed = testing::run_tallowick({"list", "projects"});
      EXPECT_EQ(listed.status, 0) << listed.err;
      EXPECT_EQ(listed.out, "projects:\n  - p1 (p1, font: P1)\n");
      EXPECT_EQ(testing::entry_names(home.work()), std::vector<std::string>{"p1"});
      EXPECT_EQ(testing::read_file(home.work() / "p1/images/a.png"), picture);
    }
  }
}

// A rename whose manifest write fails after the folder moved (the disk is
// full) leaves the folder renamed and the manifest and the built fonts as they
// were; the same rename again finds the folder taken, its own, and is refused.
TEST(RenameProject, AFailedManifestWriteAfterTheMoveLeavesItAndTheSameRenameAgainIsRefused) {
  HermeticHome home;
  const fs::path manifest = write_tui_manifest(home.work() / "demo", "Demo");
  write_tui_image(home.work() / "demo/images/a.png");
  write_file(home.work() / "demo/build/demo.ttf", "ttf");
  write_file(home.work() / "demo/build/demo.bdf", "bdf");
  const fs::path folder = home.work() / "renamed";
  TuiApp app = load(home, manifest);
  {
    // Room for a lock file's line, not for the manifest.
    const testing::FileSizeLimit full(64);
    rename_with_keys(app, "renamed");
  }
  EXPECT_EQ(
      app.status,
      "renamed project folder to `renamed` but could not finish the rename: failed to write " +
          (folder / "tallowick.toml").string());
  EXPECT_EQ(app.project_root, folder);

  rename_with_keys(app, "renamed");
  EXPECT_EQ(app.status, "directory already exists: " + folder.string());
  EXPECT_EQ(testing::entry_names(home.work()), std::vector<std::string>{"renamed"});
  EXPECT_EQ(load_manifest(folder / "tallowick.toml")->font_name, "Demo");
  EXPECT_EQ(testing::entry_names(folder / "build"),
            (std::vector<std::string>{"demo.bdf", "demo.ttf"}));
  EXPECT_EQ(app.active_manifest, folder / "tallowick.toml");
}

TEST(RenameProject, BuiltFontsOutsideTheWorkspaceAndTakenNamesStayAsTheyAre) {
  HermeticHome home;
  const fs::path outside = home.root() / "outside";
  const fs::path manifest = write_tui_manifest(home.work() / "demo", "Demo");
  {
    // The output folder lies outside the workspace.
    std::string text = testing::read_file(manifest);
    text.replace(text.find("out_dir = \"build\""), 17, "out_dir = \"" + outside.string() + "\"");
    write_file(manifest, text);
  }
  write_file(outside / "demo.ttf", "ttf");
  TuiApp app = load(home, manifest);
  ASSERT_OK(rename_to(app, "fresh"));
  EXPECT_EQ(app.status, "renamed project from `Demo` to `fresh`");
  EXPECT_EQ(testing::entry_names(outside), (std::vector<std::string>{"demo.ttf"}));

  // Inside the workspace, a font file already at the new name is kept and the
  // old one stays.
  const fs::path second = write_tui_manifest(home.work() / "second", "Second");
  write_file(home.work() / "second/build/second.ttf", "old");
  write_file(home.work() / "second/build/third.ttf", "taken");
  app = load(home, second);
  ASSERT_OK(rename_to(app, "third"));
  EXPECT_EQ(app.status, "renamed project from `Second` to `third`");
  EXPECT_EQ(testing::read_file(home.work() / "third/build/third.ttf"), "taken");
  EXPECT_EQ(testing::read_file(home.work() / "third/build/second.ttf"), "old");
}

}  // namespace
}  // namespace tallowick
