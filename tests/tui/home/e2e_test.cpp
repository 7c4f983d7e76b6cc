// The Home page in a real terminal (tmux): creating, switching, renaming and
// deleting projects from the keyboard, installing, copying and uninstalling a
// font, and pasting image files.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/process.h"
#include "support/eventually.h"
#include "support/run_tallowick.h"
#include "support/step_stops.h"
#include "support/system_call_traps.h"
#include "support/temp_home.h"
#include "support/tmux_driver.h"
#include "support/without_kernel_locks.h"
#include "tui/e2e_fixture.h"
#include "tui/session/signals_e2e_fixture.h"
#include "tui/state_fixtures.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::StepStops;
using testing::TmuxDriver;

// Run only by HomeWithoutKernelLocksChild, as the program in its terminal:
// the program with every flock refused, as on a file system that takes no
// kernel locks.
constexpr const char* kWithoutKernelLocks = "TALLOWICK_TEST_RUN_WITHOUT_KERNEL_LOCKS";

class HomeEndToEnd : public testing::TuiEndToEndFixture {
 protected:
  // The program without kernel locks (HomeWithoutKernelLocksChild), run
  // through the launcher of `stops`, with the variables `env` more.
  TmuxDriver::Options run_without_kernel_locks(
      const StepStops& stops, std::vector<std::pair<std::string, std::string>> env = {}) {
    env.emplace_back(kWithoutKernelLocks, "1");
    TmuxDriver::Options options = run({}, std::move(env));
    options.argv = stops.launch({fs::read_symlink("/proc/self/exe").string(),
                                 "--gtest_filter=HomeWithoutKernelLocksChild.RunsTheProgram"});
    return options;
  }

  bool has(const TmuxDriver& tmux, const std::string& text) {
    return tmux.capture().find(text) != std::string::npos;
  }
};

// Polls `log` until it holds `text`; false at the suite's event limit.
bool wait_for_log(const fs::path& log, const std::string& text) {
  return testing::eventually(
      [&] { return fs::exists(log) && testing::read_file(log).find(text) != std::string::npos; });
}

TEST_F(HomeEndToEnd, TypingANameCreatesAndOpensTheProject) {
  const fs::path log = home.root() / "tui-debug.log";
  TmuxDriver tmux(
      run({}, {{"TALLOWICK_TUI_DEBUG", "1"}, {"TALLOWICK_TUI_DEBUG_LOG", log.string()}}));
  ASSERT_TRUE(tmux.started());
  ASSERT_TRUE(tmux.wait_for("no tallowick project in " + home.work().string())) << tmux.capture();

  // With nothing listed the focus is on the create input: Enter starts typing,
  // Esc stops it (the text stays), Enter twice creates.
  tmux.send_keys({"Enter"});
  tmux.send_text("my/pro ject");  // "/" and the blank are not typed
  tmux.send_keys({"Escape"});
  // (An Enter right behind the Esc would read as Alt+Enter.)
  ASSERT_TRUE(wait_for_log(log, "] welcome.esc.unfocus_input: "));
  tmux.send_keys({"Enter", "Enter"});
  ASSERT_TRUE(tmux.wait_for("created and opened project `myproject`")) << tmux.capture();
  EXPECT_TRUE(tmux.wait_for("[active]")) << tmux.capture();
  EXPECT_TRUE(fs::is_regular_file(home.work() / "myproject" / "tallowick.toml"));

  tmux.send_keys({"Escape"});
  EXPECT_EQ(tmux.wait_for_exit(), 0) << tmux.capture();
  EXPECT_NE(tmux.capture().find("tui session closed for Myproject"), std::string::npos)
      << tmux.capture();

  const std::string trace = testing::read_file(log);
  for (const std::string event : {
           "] welcome.handle.enter: code=Enter modifiers=none kind=press state=none view=Welcome",
           "] welcome.input.handled_by_tui_input: view=Welcome",
           "] welcome.handle.exit: view=Welcome",
           "] welcome.esc.before: view=Welcome",
           "] welcome.esc.unfocus_input: view=Welcome",
           "] welcome.esc.quit: view=Welcome",
       }) {
    EXPECT_NE(trace.find(event), std::string::npos) << event;
  }
}

// A rename killed just after its folder move leaves the project in its new
// folder under its old font name; the same rename in the next session finds
// that folder taken, its own, and is refused: the font name and the built
// fonts stay as they are.
TEST_F(HomeEndToEnd, ARenameKilledAfterItsFolderMoveLeavesItAndTheSameRenameAgainIsRefused) {
  const fs::path manifest = make_project("p1", "P1", 1);
  testing::write_file(home.work() / "p1/build/p1.ttf", "ttf");
  testing::write_file(home.work() / "p1/build/p1.bdf", "bdf");
  const fs::path folder = home.work() / "q1";
  std::string stored;
  {
    testing::StepStops stops;  // outlives the program
    TmuxDriver::Options options = run({});
    options.argv = stops.launch(options.argv);
    TmuxDriver tmux(options);
    ASSERT_TRUE(tmux.started());
    ASSERT_TRUE(tmux.wait_for("[active]")) << tmux.capture();
    const std::optional<uint64_t> pid = signals_e2e::program_pid(tmux);
    ASSERT_TRUE(pid);
    tmux.send_keys({"Up", "Enter"});
    ASSERT_TRUE(tmux.wait_for("renaming project...")) << tmux.capture();
    tmux.send_keys({"BSpace", "BSpace"});
    tmux.send_text("q1");
    stored = testing::read_file(manifest);
    // The program is stopped right after the first move in the workspace (the
    // folder's move).
    stops.hold(StepStops::in_folder(StepStops::kMove, home.work()));
    tmux.send_keys({"Enter"});
    ASSERT_TRUE(stops.stop_past_held("the folder's move")) << tmux.capture();
    ::kill(static_cast<pid_t>(*pid), SIGKILL);
    ASSERT_TRUE(signals_e2e::wait_until_ended(*pid));
  }
  EXPECT_EQ(testing::entry_names(home.work()), std::vector<std::string>{"q1"});
  EXPECT_EQ(testing::read_file(folder / "tallowick.toml"), stored);
  EXPECT_EQ(testing::entry_names(folder / "build"), (std::vector<std::string>{"p1.bdf", "p1.ttf"}));

  TmuxDriver again(run({}));
  ASSERT_TRUE(again.started());
  ASSERT_TRUE(again.wait_for("[active]")) << again.capture();
  again.send_keys({"Up", "Enter"});
  ASSERT_TRUE(again.wait_for("renaming project...")) << again.capture();
  again.send_keys({"BSpace", "BSpace"});
  again.send_text("q1");
  again.send_keys({"Enter"});
  ASSERT_TRUE(again.wait_for("directory already exists: ")) << again.capture();
  EXPECT_EQ(testing::entry_names(home.work()), std::vector<std::string>{"q1"});
  EXPECT_EQ(testing::entry_names(folder / "build"), (std::vector<std::string>{"p1.bdf", "p1.ttf"}));
  EXPECT_EQ(testing::read_file(folder / "tallowick.toml"), stored);
  again.send_keys({"q"});
  EXPECT_EQ(again.wait_for_exit(), 0) << again.capture();
  EXPECT_NE(again.capture().find("tui session closed for P1"), std::string::npos)
      << again.capture();
}

TEST(HomeWithoutKernelLocksChild, RunsTheProgram) {
  if (std::getenv(kWithoutKernelLocks) == nullptr) {
    GTEST_SKIP() << "run only by the HomeEndToEnd tests without kernel locks";
  }
  if (!testing::refuse_system_calls({SYS_flock}, ENOLCK)) ::_exit(92);
  char* argv[] = {const_cast<char*>(TALLOWICK_BINARY), nullptr};
  ::execv(argv[0], argv);
  ::_exit(91);
}

// Without kernel locks, a rename stopped after its folder move, with the
// manifest read, longer than a lock may age: a manifest edit takes the
// manifest lock over and saves, and the rename, let go, saves nothing and
// says what is left undone. The lock follows the folder: once the rename is
// over nothing of it stays behind to keep edits of the renamed project out.
TEST_F(HomeEndToEnd,
       WithoutKernelLocksARenamePausedPastTheAgeSavesNothingOnceOvertakenAndLeavesNoLockBehind) {
  make_project("p1", "P1", 1);
  const fs::path folder = home.work() / "q1";
  const fs::path lock = folder / ".tallowick-manifest.lock.held";
  testing::StepStops stops;  // outlives the program
  TmuxDriver tmux(run_without_kernel_locks(stops));
  ASSERT_TRUE(tmux.started());
  ASSERT_TRUE(tmux.wait_for("[active]")) << tmux.capture();
  const std::optional<uint64_t> pid = signals_e2e::program_pid(tmux);
  ASSERT_TRUE(pid);
  // From the create input, Up selects the project; after a rename the
  // project stays selected.
  const auto rename_to = [&](const std::string& name, const std::vector<std::string>& select) {
    tmux.send_keys(select);
    tmux.send_keys({"Enter"});
    ASSERT_TRUE(tmux.wait_for("renaming project...")) << tmux.capture();
    tmux.send_keys({"BSpace", "BSpace"});
    tmux.send_text(name);
  };
  // The program is stopped right after the first call that is `step`; `go`
  // lets it reach that call.
  const auto stop_at = [&](StepStops::Step step, const char* what,
                           const std::function<void()>& go) {
    stops.hold(std::move(step));
    go();
    ASSERT_TRUE(stops.stop_past_held(what)) << tmux.capture();
  };
  rename_to("q1", {"Up"});
  stop_at(StepStops::in_folder(StepStops::kMove, home.work()), "the folder's move",
          [&] { tmux.send_keys({"Enter"}); });
  stop_at(StepStops::in_folder(StepStops::kRead, folder), "its read",
          [&] { ::kill(static_cast<pid_t>(*pid), SIGCONT); });
  ASSERT_TRUE(fs::exists(lock));
  testing::set_file_times(lock, fs::file_time_type::clock::now() - 121s);
  // The gate by which the rename keeps the project's writers off, stopped as
  // long, has aged as much.
  testing::set_file_times(folder / ".tallowick-hold.lock",
                          fs::file_time_type::clock::now() - 121s);
  const testing::Ran edit = testing::run_tallowick_in_child(
      {"use-project", "q1", "configure", "glyph", "g0.png", "--threshold", "100"},
      testing::KernelLocks::Refused);
  EXPECT_EQ(edit.status, 0) << edit.out << edit.err;
  const std::string edited = testing::read_file(folder / "tallowick.toml");
  ::kill(static_cast<pid_t>(*pid), SIGCONT);
  // (The page is narrower than the text: the status line shows its beginning
  // and its ending.)
  EXPECT_TRUE(tmux.wait_for("| renamed project folder to `q1` but could not fi…while this one "
                            "was paused; run the command again"))
      << tmux.capture();
  EXPECT_EQ(testing::read_file(folder / "tallowick.toml"), edited);
  EXPECT_NE(edited.find("= 100"), std::string::npos) << edited;

  // A rename that is not stopped leaves no lock in the folder, and an edit
  // of the renamed project goes ahead at once.
  rename_to("r1", {});
  tmux.send_keys({"Enter"});
  ASSERT_TRUE(tmux.wait_for("renamed project from `P1` to `r1`")) << tmux.capture();
  EXPECT_EQ(testing::entry_names(home.work() / "r1"),
            (std::vector<std::string>{".tallowick-manifest.lock", "images", "tallowick.toml"}));
  const testing::Ran later = testing::run_tallowick_in_child(
      {"use-project", "r1", "configure", "glyph", "g0.png", "--threshold", "90"},
      testing::KernelLocks::Refused);
  EXPECT_EQ(later.status, 0) << later.out << later.err;
  tmux.send_keys({"q"});
  EXPECT_EQ(tmux.wait_for_exit(), 0) << tmux.capture();
}

// Without kernel locks, a deletion from the dialog stopped where it holds the
// project's build lock, before it moves the folder aside or inside that move
// (after its last check of the lock), longer than a lock may age:
// `delete-project` takes the lock over and deletes the project, a new project
// of that name is made, a picture saved into it and the project built. Let
// go, the deletion stopped before the move finds another project at the path
// and deletes nothing, saying so; the one stopped inside the move finds
// another project at its name and says it was replaced (running it again
// would delete that one). Either way its dialog closes, the new project is left
// whole at its name (moved aside inside the move, it is put back) and shown,
// and the next Enter only asks again, about the project now shown.
// Where the program is stopped: right after the first entry it makes in the
// project folder (its build lock), or right after it restarts the folder's age
// before its move aside.
enum class DeletionStop { AtTheBuildLock, AtTheFolderAge };

class HomeDeletionEndToEnd : public HomeEndToEnd,
                             public ::testing::WithParamInterface<DeletionStop> {};

TEST_P(HomeDeletionEndToEnd,
       WithoutKernelLocksADeletionPausedPastTheAgeLeavesTheNextProjectOfItsName) {
  make_project("alpha", "Alpha", 1);
  const fs::path alpha = home.work() / "alpha";
  struct Stop {
    StepStops::Step step;
    std::string status;
  };
  const fs::path shown = fs::weakly_canonical(home.work()) / "alpha";
  const Stop stop =
      GetParam() == DeletionStop::AtTheBuildLock
          ? Stop{StepStops::in_folder(StepStops::kMake, alpha),
                 "project folder " + shown.string() +
                     " was deleted or replaced since this session opened it; nothing was "
                     "deleted; showing the project there now"}
          : Stop{StepStops::in_folder(StepStops::kWrite | StepStops::kTouch, home.work()),
                 "project folder " + shown.string() +
                     " was deleted or replaced by another process meanwhile; nothing was "
                     "deleted"};
  const fs::path log = home.root() / "tui-debug.log";
  fs::remove(log);
  testing::StepStops stops;  // outlives the program
  TmuxDriver tmux(run_without_kernel_locks(
      stops, {{"TALLOWICK_TUI_DEBUG", "1"}, {"TALLOWICK_TUI_DEBUG_LOG", log.string()}}));
  ASSERT_TRUE(tmux.started());
  ASSERT_TRUE(tmux.wait_for("[active]")) << tmux.capture();
  const std::optional<uint64_t> pid = signals_e2e::program_pid(tmux);
  ASSERT_TRUE(pid);
  tmux.send_keys({"Up", "Right", "Right", "Enter"});
  ASSERT_TRUE(tmux.wait_for("Delete project `alpha`?")) << tmux.capture();
  tmux.send_keys({"l"});
  stops.hold(stop.step);
  tmux.send_keys({"Enter"});
  ASSERT_TRUE(stops.stop_past_held("the deletion's stop")) << tmux.capture();
  const fs::path build_lock = alpha / ".tallowick-build.lock";
  ASSERT_TRUE(fs::exists(build_lock));
  testing::set_file_times(build_lock, fs::file_time_type::clock::now() - 121s);
  // Stopped as long, the writers' gate and the deletion's record, once
  // made, are aged as much.
  for (const char* made : {".tallowick-hold.lock", ".tallowick-deletion"}) {
    if (fs::exists(alpha / made)) {
      testing::set_file_times(alpha / made, fs::file_time_type::clock::now() - 121s);
    }
  }
    for (const std::vector<std::string>& meanwhile :
         {std::vector<std::string>{"delete-project", "alpha"}, {"new-project", "alpha"}}) {
      const testing::Ran ran =
          testing::run_tallowick_in_child(meanwhile, testing::KernelLocks::Refused);
      ASSERT_EQ(ran.status, 0) << ran.out << ran.err;
    }
    testing::write_tui_image(alpha / "images" / "drawing.png", 1);
    const testing::Ran built = testing::run_tallowick_in_child({"use-project", "alpha", "build"},
                                                               testing::KernelLocks::Refused);
    ASSERT_EQ(built.status, 0) << built.out << built.err;
    const std::vector<std::string> made = testing::entry_names(alpha);
    const std::vector<std::string> outputs = testing::entry_names(alpha / "build");
    const std::string manifest = testing::read_file(alpha / "tallowick.toml");

    ::kill(static_cast<pid_t>(*pid), SIGCONT);
    EXPECT_TRUE(wait_for_log(
        log, "delete_confirm_selection=None renaming=false status=Some(\"" + stop.status + "\")"))
        << testing::read_file(log);
    EXPECT_EQ(testing::entry_names(home.work()), std::vector<std::string>{"alpha"});
    EXPECT_EQ(testing::entry_names(alpha), made);
    EXPECT_EQ(testing::entry_names(alpha / "build"), outputs);
    EXPECT_FALSE(outputs.empty());
    EXPECT_EQ(testing::read_file(alpha / "tallowick.toml"), manifest);
    tmux.send_keys({"Enter"});
    ASSERT_TRUE(tmux.wait_for("Delete project `alpha`?")) << tmux.capture();
    tmux.send_keys({"Escape"});
    ASSERT_TRUE(tmux.wait_for("project deletion canceled")) << tmux.capture();
    EXPECT_EQ(testing::entry_names(alpha), made);
    tmux.send_keys({"q"});
    EXPECT_EQ(tmux.wait_for_exit(), 0) << tmux.capture();
}

INSTANTIATE_TEST_SUITE_P(Rows, HomeDeletionEndToEnd,
                         ::testing::Values(DeletionStop::AtTheBuildLock,
                                           DeletionStop::AtTheFolderAge),
                         [](const auto& row) {
                           return row.param == DeletionStop::AtTheBuildLock ? "AtTheBuildLock"
                                                                            : "AtTheFolderAge";
                         });

TEST_F(HomeEndToEnd, EnterOnAnotherProjectSwitchesWithTheBanner) {
  make_project("alpha", "Alpha", 0);
  make_project("beta", "Beta", 2);
  TmuxDriver tmux(run({"use-project", "alpha", "tui"}));
  ASSERT_TRUE(tmux.started());
  ASSERT_TRUE(tmux.wait_for("[active]")) << tmux.capture();

  // From the create input, Up selects the last project of the list.
  tmux.send_keys({"Up", "Enter"});
  // (The capture drops the banner's closing blank with the rest of the row.)
  ASSERT_TRUE(tmux.wait_for(" Switched project: alpha -> beta")) << tmux.capture();
  EXPECT_TRUE(tmux.wait_for("opened project `Beta`")) << tmux.capture();
  EXPECT_TRUE(tmux.wait_for("Glyphs: 2")) << tmux.capture();

  tmux.send_keys({"q"});
  EXPECT_EQ(tmux.wait_for_exit(), 0) << tmux.capture();
  EXPECT_NE(tmux.capture().find("tui session closed for Beta"), std::string::npos)
      << tmux.capture();
}

TEST_F(HomeEndToEnd, TheOpenProjectIsRenamedThenDeletedThroughTheDialog) {
  make_project("alpha", "Alpha", 1);
  const fs::path log = home.root() / "tui-debug.log";
  TmuxDriver tmux(
      run({}, {{"TALLOWICK_TUI_DEBUG", "1"}, {"TALLOWICK_TUI_DEBUG_LOG", log.string()}}));
  ASSERT_TRUE(tmux.started());
  ASSERT_TRUE(tmux.wait_for("[active]")) << tmux.capture();

  // Enter on the open project's entry renames it; the input holds its font name.
  tmux.send_keys({"Up", "Enter"});
  ASSERT_TRUE(tmux.wait_for("renaming project...")) << tmux.capture();
  tmux.send_keys({"BSpace", "BSpace", "BSpace", "BSpace", "BSpace"});
  tmux.send_text("gamma");
  tmux.send_keys({"Enter"});
  ASSERT_TRUE(tmux.wait_for("renamed project from `Alpha` to `gamma`")) << tmux.capture();
  EXPECT_FALSE(fs::exists(home.work() / "alpha"));
  EXPECT_TRUE(fs::is_regular_file(home.work() / "gamma" / "images" / "g0.png"));

  // Right twice reaches the delete button; the dialog opens on CANCEL.
  tmux.send_keys({"Right", "Right", "Enter"});
  ASSERT_TRUE(tmux.wait_for("Delete project `gamma`?")) << tmux.capture();
  tmux.send_keys({"y"});
  ASSERT_TRUE(tmux.wait_for("project deletion canceled")) << tmux.capture();
  EXPECT_TRUE(fs::exists(home.work() / "gamma"));
  tmux.send_keys({"Enter"});
  ASSERT_TRUE(tmux.wait_for("Delete project `gamma`?")) << tmux.capture();
  tmux.send_keys({"l", "Enter"});
  ASSERT_TRUE(tmux.wait_for("deleted project `gamma`")) << tmux.capture();
  EXPECT_FALSE(fs::exists(home.work() / "gamma"));

  tmux.send_keys({"q"});
  EXPECT_EQ(tmux.wait_for_exit(), 0) << tmux.capture();
  EXPECT_NE(tmux.capture().find("tui session closed for none"), std::string::npos)
      << tmux.capture();
  // Each key of the dialog is traced on its way out, the deleting one too.
  const std::string trace = testing::read_file(log);
  std::size_t exits = 0;
  for (std::size_t at = trace.find("] welcome.delete_confirm.exit: view=Welcome");
       at != std::string::npos; at = trace.find("] welcome.delete_confirm.exit: ", at + 1)) {
    ++exits;
  }
  EXPECT_EQ(exits, 3u) << trace;
}

// The lines of `fc-list` (run with this test's home) that name a file of the
// managed folder.
std::vector<std::string> managed_fonts_known_to_fontconfig(const fs::path& managed_dir) {
  std::vector<std::string> found;
  auto listed = run_process({"fc-list"});
  if (!listed) return {"fc-list did not run"};
  std::size_t start = 0;
  const std::string& text = listed->stdout_text;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (line.find(managed_dir.string()) != std::string::npos) found.push_back(line);
    start = end + 1;
  }
  return found;
}

TEST_F(HomeEndToEnd, InstallCopyASampleRowThroughTheTerminalAndUninstall) {
  make_project("demo", "Demo Font", 1);
  TmuxDriver tmux(run({}));
  ASSERT_TRUE(tmux.started());
  // The copy goes to the terminal as OSC 52 (no display variable is set), and
  // this tmux takes it into its paste buffer.
  ASSERT_TRUE(tmux.command({"set-option", "-g", "set-clipboard", "on"}));
  ASSERT_TRUE(tmux.wait_for("loaded 1 glyph")) << tmux.capture();

  // From the create input: Right to the creation buttons, Up twice to Install.
  tmux.send_keys({"Right", "Up", "Up", "Enter"});
  ASSERT_TRUE(tmux.wait_for("installed font to ")) << tmux.capture();
  ASSERT_TRUE(tmux.wait_for(" First Install Guidance ")) << tmux.capture();
  tmux.send_keys({"Escape"});
  ASSERT_TRUE(tmux.wait_until_gone(" First Install Guidance ")) << tmux.capture();

  std::vector<std::string> installed;
  for (const auto& entry : fs::directory_iterator(home.managed_dir())) {
    if (entry.path().extension() == ".ttf") installed.push_back(entry.path().filename().string());
  }
  ASSERT_EQ(installed.size(), 1u);
  const std::string file_name = installed[0];
  EXPECT_FALSE(managed_fonts_known_to_fontconfig(home.managed_dir()).empty());

  // The panel lists the font and its sample row: a label beginning "Glyph",
  // then the font's one character.
  const std::string glyph = "\xf3\xb0\x80\x80";  // U+F0000
  ASSERT_TRUE(tmux.wait_for(file_name)) << tmux.capture();
  std::string screen = tmux.capture();
  EXPECT_TRUE(std::regex_search(screen, std::regex("Glyph[^\n]*\n[^\n]*" + glyph))) << screen;

  // Down three times from the install button: the creation buttons' two rows,
  // then the font's own row; once more to its sample row, and Enter copies it.
  tmux.send_keys({"Down", "Down", "Down", "Down", "Enter"});
  ASSERT_TRUE(tmux.wait_for("copied to clipboard")) << tmux.capture();
  const std::optional<std::string> buffer = tmux.command({"show-buffer"});
  ASSERT_TRUE(buffer.has_value());
  const std::size_t blank = buffer->find("\n\n");
  ASSERT_NE(blank, std::string::npos) << *buffer;
  const std::string label = buffer->substr(0, blank);
  EXPECT_TRUE(label.starts_with("Glyph")) << *buffer;
  EXPECT_EQ(label.find('\n'), std::string::npos) << *buffer;
  EXPECT_EQ(buffer->substr(blank + 2), glyph) << *buffer;
  // The note follows the copied row's label.
  screen = tmux.capture();
  const std::size_t shown = screen.find(label);
  ASSERT_NE(shown, std::string::npos) << screen;
  const std::string row = screen.substr(shown, screen.find('\n', shown) - shown);
  EXPECT_NE(row.find("copied to clipboard"), std::string::npos) << screen;

  // Up to the font's row, Right to its uninstall button, Enter.
  tmux.send_keys({"Up", "Right", "Enter"});
  ASSERT_TRUE(tmux.wait_for("uninstalled " + file_name)) << tmux.capture();
  EXPECT_FALSE(fs::exists(home.managed_dir() / file_name));
  EXPECT_EQ(managed_fonts_known_to_fontconfig(home.managed_dir()), std::vector<std::string>{});

  tmux.send_keys({"q"});
  EXPECT_EQ(tmux.wait_for_exit(), 0) << tmux.capture();
}

TEST_F(HomeEndToEnd, PastedImageFilesAreImportedIntoTheOpenProject) {
  make_project("demo", "Demo Font", 1);
  const fs::path dropped = home.root() / "drop";
  testing::write_tui_image(dropped / "with blank.png", 1);
  testing::write_tui_image(dropped / "plain.png", 0);
  // Two paths, one a line, the one with a blank quoted.
  const std::string payload = fmt::format("'{}'\n{}", (dropped / "with blank.png").string(),
                                          (dropped / "plain.png").string());
  const fs::path log = home.root() / "tui-debug.log";
  TmuxDriver tmux(
      run({}, {{"TALLOWICK_TUI_DEBUG", "1"}, {"TALLOWICK_TUI_DEBUG_LOG", log.string()}}));
  ASSERT_TRUE(tmux.started());
  ASSERT_TRUE(tmux.wait_for("Glyphs: 1")) << tmux.capture();

  // A plain word is no drop: once it was read and a key after it too (so a
  // frame was drawn in between), the page is as it was.
  tmux.paste("hello");
  ASSERT_TRUE(wait_for_log(log, "] event.read.paste: hello\n"));
  tmux.send_keys({"x"});
  ASSERT_TRUE(wait_for_log(log, "] event.read.key: code=Char('x')"));
  EXPECT_TRUE(tmux.wait_for("loaded 1 glyph from ")) << tmux.capture();
  EXPECT_FALSE(has(tmux, "drop import")) << tmux.capture();
  EXPECT_EQ(testing::entry_names(home.work() / "demo" / "images"),
            std::vector<std::string>{"g0.png"});

  tmux.paste(payload);
  ASSERT_TRUE(
      tmux.wait_for("drop import: 2 added, 0 renamed, 0 already present, 0 unsupported, 0 missing"))
      << tmux.capture();
  EXPECT_EQ(testing::entry_names(home.work() / "demo" / "images"),
            (std::vector<std::string>{"g0.png", "plain.png", "with blank.png"}));
  // The Glyphs page is shown; back on Home the count has grown.
  EXPECT_TRUE(tmux.wait_until_gone("[active]")) << tmux.capture();
  tmux.send_keys({"1"});
  ASSERT_TRUE(tmux.wait_for("Glyphs: 3")) << tmux.capture();

  tmux.paste(payload);
  ASSERT_TRUE(
      tmux.wait_for("drop import: 2 added, 2 renamed, 0 already present, 0 unsupported, 0 missing"))
      << tmux.capture();
  EXPECT_EQ(testing::entry_names(home.work() / "demo" / "images"),
            (std::vector<std::string>{"g0.png", "plain-1.png", "plain.png", "with blank-1.png",
                                      "with blank.png"}));

  tmux.send_keys({"q"});
  EXPECT_EQ(tmux.wait_for_exit(), 0) << tmux.capture();
}

TEST_F(HomeEndToEnd, APasteWithoutAnOpenProjectAsksForOne) {
  testing::write_tui_image(home.root() / "a.png");
  TmuxDriver tmux(run({}));
  ASSERT_TRUE(tmux.started());
  ASSERT_TRUE(tmux.wait_for("no tallowick project in " + home.work().string())) << tmux.capture();
  tmux.paste((home.root() / "a.png").string());
  ASSERT_TRUE(tmux.wait_for("create or select a project before importing dropped images"))
      << tmux.capture();
  EXPECT_TRUE(testing::entry_names(home.work()).empty());
  tmux.send_keys({"q"});
  EXPECT_EQ(tmux.wait_for_exit(), 0) << tmux.capture();
}

// A saved error page called photo.png is no picture: a drop leaves it out, so
// the project still opens at the next launch; private pictures stay private.
TEST_F(HomeEndToEnd, APastedFileThatIsNoPictureIsLeftOutAndTheProjectStillOpens) {
  make_project("demo", "Demo Font", 1);
  const fs::path dropped = home.root() / "drop";
  testing::write_file(dropped / "photo.png", "<html><body><h1>404 Not Found</h1></body></html>\n");
  testing::write_tui_image(dropped / "private.png", 1);
  fs::permissions(dropped / "private.png", fs::perms(0600), fs::perm_options::replace);
  testing::write_tui_image(dropped / "secret-target.png", 0);
  fs::permissions(dropped / "secret-target.png", fs::perms(0600), fs::perm_options::replace);
  fs::create_symlink(dropped / "secret-target.png", dropped / "linked.png");
  const std::string payload = (dropped / "photo.png").string() + "\n" +
                              (dropped / "private.png").string() + "\n" +
                              (dropped / "linked.png").string();
  const fs::path images = home.work() / "demo" / "images";
  {
    TmuxDriver tmux(run({}));
    ASSERT_TRUE(tmux.started());
    ASSERT_TRUE(tmux.wait_for("Glyphs: 1")) << tmux.capture();
    tmux.paste(payload);
    ASSERT_TRUE(tmux.wait_for(
        "drop import: 2 added, 0 renamed, 0 already present, 1 unsupported, 0 missing"))
        << tmux.capture();
    EXPECT_TRUE(tmux.wait_for("U+----- private")) << tmux.capture();
    tmux.send_keys({"q"});
    EXPECT_EQ(tmux.wait_for_exit(), 0) << tmux.capture();
  }
  EXPECT_EQ(testing::entry_names(images),
            (std::vector<std::string>{"g0.png", "linked.png", "private.png"}));
  for (const char* name : {"linked.png", "private.png"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(fs::is_symlink(images / name));
    EXPECT_EQ(fs::status(images / name).permissions() & fs::perms::all, fs::perms(0600));
  }
  // The next launch opens the project as before.
  TmuxDriver again(run({}));
  ASSERT_TRUE(again.started());
  ASSERT_TRUE(again.wait_for("Glyphs: 3")) << again.capture();
  again.send_keys({"q"});
  EXPECT_EQ(again.wait_for_exit(), 0) << again.capture();
}

}  // namespace
}  // namespace tallowick
