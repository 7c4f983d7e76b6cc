// The main loop's passes and the key dispatch, over a scripted terminal and a
// fake clock.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/threads.h"
#include "support/fake_terminal.h"
#include "support/screen_text.h"
#include "support/temp_home.h"
#include "tui/app/debug.h"
#include "tui/model/load.h"
#include "tui/session/session.h"
#include "tui/state_fixtures.h"

namespace tallowick {
namespace {

using namespace std::chrono_literals;
using term::Key;
using term::KeyCode;
using term::KeyEvent;
using term::KeyKind;
using testing::FakeTerminal;
using testing::HermeticHome;

// Puts a hand-driven time in place of the program's clock for as long as the object lives. A sleep
// asked of this clock returns at once and moves the time on by its length, so tests of seconds of
// quiet take no real time.
class LoopClock {
 public:
  LoopClock()
      : scoped_(Clock{nullptr,
                      [this] { return Instant{} + std::chrono::nanoseconds(nanos_.load()); },
                      [this](std::chrono::nanoseconds d) { nanos_ += d.count(); }}) {}
  Instant now() const { return Instant{} + std::chrono::nanoseconds(nanos_.load()); }
  void advance(std::chrono::nanoseconds d) { nanos_ += d.count(); }

 private:
  // Counts nanoseconds and starts at one hour. It is declared before scoped_ because the clock's
  // functions read it through `this`: it has to be set before they are installed and to outlive
  // them.
  std::atomic<int64_t> nanos_{int64_t{3600} * 1'000'000'000};
  ScopedClock scoped_;
};

// A terminal object over a scripted terminal of 120 × 45 cells whose idle
// waits move the clock by their time-out.
class LoopTest : public ::testing::Test {
 protected:
  // The idle-wait hook is what makes time pass in these tests. Without it a pass that finds no
  // input would leave the clock still, and run_quiet_until would not come to an end.
  LoopTest() {
    fake.set_size({120, 45, 0, 0});
    fake.on_idle_wait([this](std::chrono::milliseconds timeout) { clock.advance(timeout); });
    // Terminal::create takes the backend from a named variable, so it cannot be passed as a
    // temporary.
    std::unique_ptr<term::Backend> backend = fake.backend();
    terminal = std::move(*term::Terminal::create(backend));
  }

  // Runs passes until the scripted input is used up and one more pass found
  // nothing to read; false when a pass failed.
  bool run_until_idle(int max_passes = 50) {
    for (int i = 0; i < max_passes; ++i) {
      // Sampled before the pass, so the pass that reads the last bytes is followed by one that
      // starts with none. For "q" the first pass sees input and goes on; the second starts with
      // nothing pending and ends the run.
      const bool had_input = fake.pending_input() > 0;
      auto pass = run_main_loop_pass(app, *terminal, loop);
      if (!pass) {
        ADD_FAILURE() << pass.error().full_text();
        return false;
      }
      // A pass that gives false has ended the session. That counts as success here, since many
      // tests send a quitting key and then look at app.quit.
      if (!*pass || !had_input) return true;
    }
    // Using up max_passes is no failure either; the caller's own checks on `app` decide.
    return true;
  }

  // Runs passes without input until the clock is `quiet` past `since`; false
  // when a pass failed or ended the session.
  bool run_quiet_until(Instant since, std::chrono::nanoseconds quiet) {
    // Time moves by whole waits, so the clock usually ends a little past `quiet`, not exactly on
    // it.
    while (clock.now() - since < quiet) {
      auto pass = run_main_loop_pass(app, *terminal, loop);
      // Unlike in run_until_idle, a session that ends here is a failure: no key was sent that
      // could have ended it.
      if (!pass || !*pass) {
        ADD_FAILURE() << (pass ? "the session ended" : pass.error().full_text());
        return false;
      }
    }
    return true;
  }

  // A project p with one picture loaded into `app`, and a picture outside it
  // to drop: its manifest and the dropped picture's path.
  struct DropSetup {
    // The project's directory; its manifest and its images/ directory lie under it.
    std::filesystem::path root;
    std::filesystem::path manifest;
    // Lies outside the project, so the file appearing in images/ shows that the drop was really
    // imported.
    std::filesystem::path dropped;
  };
  DropSetup load_project_and_drop() {
    // The manifest path stays empty until write_tui_manifest returns it on the next line.
    DropSetup setup{home.work() / "p", {}, home.root() / "drops" / "new.png"};
    setup.manifest = testing::write_tui_manifest(setup.root, "P");
    testing::write_tui_image(setup.root / "images" / "a.png");
    testing::write_tui_image(setup.dropped, 1);
    Result<TuiApp> loaded = load_app_state(home.work(), setup.manifest, {});
    if (loaded) {
      app = std::move(*loaded);
    } else {
      // The setup is returned even when loading failed, with `app` left as it was. ADD_FAILURE
      // does not stop the calling test, so callers check HasFailure() before they go on.
      ADD_FAILURE() << loaded.error().full_text();
    }
    return setup;
  }

  // The order of these members matters, as they are destroyed from last to first: the terminal
  // goes before the scripted terminal it writes to, and that one before the clock its idle-wait
  // hook moves.
  HermeticHome home;
  LoopClock clock;
  FakeTerminal fake;
  std::unique_ptr<term::Terminal> terminal;
  TuiApp app;
  MainLoopState loop;
};

TEST_F(LoopTest, AQuitStateEndsTheLoopBeforeAnythingIsDrawn) {
  app.quit = true;
  // Drops what setting up the terminal has already written, so that the empty record below speaks
  // of this pass alone.
  fake.clear_record();
  auto pass = run_main_loop_pass(app, *terminal, loop);
  ASSERT_TRUE(pass);
  // False is the pass's way to say the session is over; an error would be a failed Result instead.
  EXPECT_FALSE(*pass);
  EXPECT_EQ(fake.written(), "");
}

TEST_F(LoopTest, APassDrawsTheFrameThenWaits33ms) {
  // Needed for the wait to show up in calls() next to the output, which lets the test check their
  // order.
  fake.record_queries(true);
  auto pass = run_main_loop_pass(app, *terminal, loop);
  ASSERT_TRUE(pass);
  EXPECT_TRUE(*pass);
  const std::vector<std::string>& calls = fake.calls();
  ASSERT_FALSE(calls.empty());
  // The wait has to be the last call: a frame drawn after it would reach the user one wait late.
  EXPECT_EQ(calls.back(), "wait 33ms");
  EXPECT_NE(terminal->current_buffer().row_text(1).find(" 1 Home "), std::string::npos);
}

TEST_F(LoopTest, QAndEscQuitFromEitherPageThroughTheTerminal) {
  struct Case {
    std::string bytes;
    View view;
  };
  for (const Case& c : {Case{"q", View::Welcome}, Case{"\x1b", View::Welcome},
                        Case{"q", View::Glyphs}, Case{"\x1b", View::Glyphs}}) {
    SCOPED_TRACE(testing::FakeTerminal::show(c.bytes));
    // Only `app` is renewed; `loop` goes from case to case on purpose of the check on after_esc
    // below.
    app = TuiApp{};
    app.view = c.view;
    fake.push_input(c.bytes);
    ASSERT_TRUE(run_until_idle());
    EXPECT_TRUE(app.quit);
    // The mark is set by Esc and ended by another key. The third case, "q", follows an Esc case
    // with the same `loop`, so it also shows that "q" clears a mark left standing.
    EXPECT_EQ(loop.after_esc, c.bytes == "\x1b");
  }
}

// In the protocol's form the number after the semicolon is one plus the modifier bits, and Control
// is bit 4, hence 5. The number before it is the character's code: 113 is "q", 118 "v", 49 and 50
// the digits, 27 Esc.
TEST_F(LoopTest, CharacterKeysHeldWithControlDoNothing) {
  // Ctrl-Q, Ctrl-V and Ctrl-Q with the keyboard protocol; Ctrl-1 and Ctrl-2
  // only exist there.
  for (const std::string bytes :
       {"\x11", "\x16", "\x1b[113;5u", "\x1b[49;5u", "\x1b[50;5u", "\x1b[118;5u", "\x1b[27;5u"}) {
    SCOPED_TRACE(testing::FakeTerminal::show(bytes));
    app = TuiApp{};
    fake.push_input(bytes);
    ASSERT_TRUE(run_until_idle());
    const bool esc = bytes == "\x1b[27;5u";  // Esc is no character: it still quits
    EXPECT_EQ(app.quit, esc);
    EXPECT_EQ(app.view, View::Welcome);
    EXPECT_FALSE(app.verbose_paths);
    // No status at all, so the key was not even taken as a toggle that was undone again.
    EXPECT_EQ(app.status, std::nullopt);
  }
}

// The number after the colon is the kind of event: 2 for a repeat, 3 for a release. The 1 before
// it means that no modifier is held.
TEST_F(LoopTest, KeyReleasesAreIgnoredAndRepeatsActLikePresses) {
  fake.push_input("\x1b[113;1:3u");  // "q" released
  ASSERT_TRUE(run_until_idle());
  EXPECT_FALSE(app.quit);
  // The verbose toggle shows that the repeat acted exactly once: a second action would have
  // switched it off again.
  fake.push_input("\x1b[118;1:2u");  // "v" repeated
  ASSERT_TRUE(run_until_idle());
  EXPECT_TRUE(app.verbose_paths);
  EXPECT_EQ(app.status, "verbose paths enabled");
}

TEST_F(LoopTest, OnlyPastesThatLookLikePathsAreTakenAsADrop) {
  // Without an open project a drop is refused with a status; any other paste
  // is ignored. Either way the Esc mark ends.
  struct Case {
    std::string text;
    bool drop;
  };
  for (const Case& c :
       {Case{"/tmp/a.png", true}, Case{"hello", false}, Case{"  file:///x.png\n", true},
        Case{"", false}, Case{"C:\\pics\\a.png", true}}) {
    SCOPED_TRACE(c.text);
    app = TuiApp{};
    app.status = "before";
    // Set by hand, so that each case can show that a paste ends the mark, even one that is ignored
    // or empty.
    loop.after_esc = true;
    fake.push_input("\x1b[200~" + c.text + "\x1b[201~");
    ASSERT_TRUE(run_until_idle());
    EXPECT_FALSE(app.quit);
    // The app has no active manifest, so a paste taken as a drop gets no further than the refusal.
    // The old status staying put is how an ignored paste is told apart from it.
    EXPECT_EQ(app.status,
              c.drop ? "create or select a project before importing dropped images" : "before");
    EXPECT_FALSE(loop.after_esc);
  }
}

TEST_F(LoopTest, AnUnfinishedPasteEndsAfterALongerQuietAndKeysWorkAgain) {
  // A paste start whose end never comes: while it lasts "q" is paste text;
  // after a second without input the paste is dropped (its path is no drop),
  // and a "q" then is still taken as the rest of it. Once the input has been
  // quiet for the longer time the end marker is taken as lost and "q" quits.
  app.status = "before";
  fake.push_input("\x1b[200~/tmp/a.png");
  ASSERT_TRUE(run_until_idle());
  fake.push_input("q");
  ASSERT_TRUE(run_until_idle());
  ASSERT_FALSE(app.quit);
  // Counted from the present clock, after the "q" above: that byte was input too, so the quiet
  // second starts anew with it.
  ASSERT_TRUE(run_quiet_until(clock.now(), 1s));
  // The helper stops as soon as the clock is far enough, which happens in a pass's own wait. One
  // more pass runs with the whole quiet time already behind it, before any new byte arrives.
  ASSERT_TRUE(run_main_loop_pass(app, *terminal, loop));
  fake.push_input("q");
  ASSERT_TRUE(run_until_idle());
  ASSERT_FALSE(app.quit);
  // The second "q" was input as well, so the longer quiet is measured from after it and not from
  // the start of the paste.
  ASSERT_TRUE(run_quiet_until(clock.now(), term::InputDecoder::kDroppedPasteQuiet));
  ASSERT_TRUE(run_main_loop_pass(app, *terminal, loop));
  fake.push_input("q");
  ASSERT_TRUE(run_until_idle());
  EXPECT_TRUE(app.quit);
  // The unfinished path was not handed on as a drop at any point, or the refusal for a missing
  // project would stand here.
  EXPECT_EQ(app.status, "before");
}

TEST_F(LoopTest, APasteStalledMidwayNeverActsAsKeys) {
  // A slow link stalls a pasted path for 2.5 s: the paste is dropped after its
  // quiet second, and its rest, "q" and a digit among it, is discarded up to
  // the end marker instead of quitting or switching pages. The key after the
  // end marker acts.
  app.status = "before";
  fake.push_input("\x1b[200~/home/someone/pictures/");
  ASSERT_TRUE(run_until_idle());
  // Past the one second after which a paste is dropped, yet it has to stay below
  // kDroppedPasteQuiet: after that the end marker would count as lost and the rest would act as
  // keys.
  ASSERT_TRUE(run_quiet_until(clock.now(), 2500ms));
  fake.push_input("quiz/q2.png\x1b[201~");
  ASSERT_TRUE(run_until_idle());
  EXPECT_FALSE(app.quit);
  EXPECT_EQ(app.view, View::Welcome);
  EXPECT_EQ(app.status, "before") << "a dropped paste is no drop either";
  // The first byte after the end marker is a key again, with no further quiet needed.
  fake.push_input("2");
  ASSERT_TRUE(run_until_idle());
  EXPECT_EQ(app.view, View::Glyphs);
  fake.push_input("q");
  ASSERT_TRUE(run_until_idle());
  EXPECT_TRUE(app.quit);
}

TEST_F(LoopTest, ADropBehindTheDeleteConfirmationLeavesThePageAndTheDialogAlone) {
  namespace fs = std::filesystem;
  const DropSetup setup = load_project_and_drop();
  // The helper reports a failed load without stopping the test, and the steps below need a loaded
  // project.
  ASSERT_FALSE(HasFailure());
  const fs::path& root = setup.root;
  const fs::path& manifest = setup.manifest;
  const fs::path& dropped = setup.dropped;
  app.welcome_focus = WelcomeFocus::DeleteProjectButton;
  fake.push_input("\r");
  ASSERT_TRUE(run_until_idle());
  // Selection 0 is CANCEL, so the dialog opens on the choice that deletes nothing. An empty value
  // would mean that no dialog is open.
  ASSERT_EQ(app.delete_confirm_selection, 0);
  // Read before the drop and compared after it, so the checks below also hold the import to
  // leaving the manifest as it is: the picture is only added to images/.
  const std::string stored = testing::read_file(manifest);

  // The picture is imported, but the page stays Home under the dialog.
  fake.push_input("\x1b[200~" + dropped.string() + "\x1b[201~");
  ASSERT_TRUE(run_until_idle());
  EXPECT_TRUE(fs::is_regular_file(root / "images" / "new.png"));
  EXPECT_EQ(app.status,
            "drop import: 1 added, 0 renamed, 0 already present, 0 unsupported, 0 missing");
  EXPECT_EQ(app.view, View::Welcome);
  EXPECT_EQ(app.delete_confirm_selection, 0);
  // Looks at the drawn frame and not only at the state, as the import's new status must not have
  // pushed the dialog off the screen.
  EXPECT_TRUE(testing::find_text(terminal->current_buffer(), "Delete project `p`?").has_value())
      << testing::screen_dump(terminal->current_buffer());

  // Keys of the pages behind do nothing while the dialog is open.
  for (const std::string bytes : {"c", "D", "2", "\t", "r"}) {
    SCOPED_TRACE(testing::FakeTerminal::show(bytes));
    fake.push_input(bytes);
    ASSERT_TRUE(run_until_idle());
    EXPECT_EQ(app.view, View::Welcome);
    // The selection is compared as well as the page, so a key that moved to the deleting choice
    // would be caught, not just one that closed the dialog.
    EXPECT_EQ(app.delete_confirm_selection, 0);
    EXPECT_EQ(testing::read_file(manifest), stored);
  }
  // Enter on CANCEL closes it; the project stays.
  fake.push_input("\r");
  ASSERT_TRUE(run_until_idle());
  EXPECT_FALSE(app.delete_confirm_selection.has_value());
  EXPECT_EQ(app.status, "project deletion canceled");
  // The unchanged manifest and the picture still in place show that nothing was deleted, whatever
  // the status line says.
  EXPECT_EQ(testing::read_file(manifest), stored);
  EXPECT_TRUE(fs::is_regular_file(root / "images" / "a.png"));
}

TEST_F(LoopTest, ADropUnderTheRenameInputLeavesThePageAndTheInputAlone) {
  namespace fs = std::filesystem;
  const DropSetup setup = load_project_and_drop();
  ASSERT_FALSE(HasFailure());
  const fs::path& root = setup.root;
  const fs::path& manifest = setup.manifest;
  const fs::path& dropped = setup.dropped;
  ASSERT_EQ(app.projects.size(), 1u);
  // Enter acts on what has the focus: on the project list it opens the rename input for the
  // selected project, here the only one.
  app.welcome_focus = WelcomeFocus::ProjectList;
  app.selected_project = 0;
  fake.push_input("\r");
  ASSERT_TRUE(run_until_idle());
  ASSERT_TRUE(app.renaming.has_value());
  // Taken with the input open, to show at the end that neither the import nor the canceled typing
  // wrote to the manifest.
  const std::string stored = testing::read_file(manifest);
  // Asks the terminal for its buffer at each call, so it judges the frame of the latest pass and
  // not the one current when it was defined.
  const auto shows = [&](std::string_view text) {
    return testing::find_text(terminal->current_buffer(), text).has_value();
  };

  // The picture is imported, but the page stays Home with the input on it.
  fake.push_input("\x1b[200~" + dropped.string() + "\x1b[201~");
  ASSERT_TRUE(run_until_idle());
  EXPECT_TRUE(fs::is_regular_file(root / "images" / "new.png"));
  EXPECT_EQ(app.status,
            "drop import: 1 added, 0 renamed, 0 already present, 0 unsupported, 0 missing");
  EXPECT_EQ(app.view, View::Welcome);
  ASSERT_TRUE(app.renaming.has_value());
  EXPECT_TRUE(shows("[renaming...]")) << testing::screen_dump(terminal->current_buffer());
  EXPECT_TRUE(shows("Enter confirm   Esc cancel"))
      << testing::screen_dump(terminal->current_buffer());

  // Digits are typed into it and Tab does not switch the page from under it.
  for (const std::string bytes : {"1", "\t", "\x1b[Z", "2"}) {
    SCOPED_TRACE(testing::FakeTerminal::show(bytes));
    fake.push_input(bytes);
    ASSERT_TRUE(run_until_idle());
    // Both digits are page keys and both tabs switch pages elsewhere, so a page change here would
    // mean the global keys came before the input.
    EXPECT_EQ(app.view, View::Welcome);
    EXPECT_TRUE(shows("[renaming...]")) << testing::screen_dump(terminal->current_buffer());
  }
  ASSERT_TRUE(app.renaming.has_value());
  // The input starts with the project's name "P" and takes "1" and "2" at its end; Tab and BackTab
  // add nothing.
  EXPECT_EQ(app.renaming->value, "P12");

  // Esc cancels the rename, as the hint says, and the session goes on.
  fake.push_input("\x1b");
  ASSERT_TRUE(run_until_idle());
  // Without an input or dialog open Esc quits, so this shows that the rename took the key first.
  EXPECT_FALSE(app.quit);
  EXPECT_FALSE(app.renaming.has_value());
  EXPECT_EQ(app.status, "rename canceled");
  EXPECT_EQ(app.view, View::Welcome);
  EXPECT_EQ(testing::read_file(manifest), stored);
}

TEST_F(LoopTest, AWorkerThatCannotStartEndsTheSessionFromAKeyOrAPaste) {
  // "i" starts the font install; a paste in a glyph workflow starts the file
  // import. Either starter's refused thread is the error of the pass, not a
  // status line, so the session ends (the terminal is restored on the way out).
  struct Case {
    std::string name;
    std::string bytes;
    bool workflow;
  };
  for (const Case& c :
       {Case{"key", "i", false}, Case{"paste", "\x1b[200~/tmp/a.png\x1b[201~", true}}) {
    SCOPED_TRACE(c.name);
    app = TuiApp{};
    // Both are renewed, unlike in the tests above: a fatal error kept in `loop` by the first case
    // must not decide the second.
    loop = MainLoopState{};
    app.workspace_root = home.work();
    app.active_manifest = testing::write_tui_manifest(home.work() / "p", "P");
    app.manifest_path = *app.active_manifest;
    app.status = "before";
    // The step decides what the paste does: in the workflow's Import step a pasted path starts the
    // file import's worker, the thread that is to be refused.
    if (c.workflow) app.workflow_step = HomeWorkflowStep::Import;
    fake.push_input(c.bytes);
    // Made after the setup and gone at the end of each round, so only the pass below runs with
    // threads refused.
    ScopedThreadRefusal refusal;
    // One pass is run directly, since run_until_idle would report the expected error as a test
    // failure.
    Result<bool> pass = run_main_loop_pass(app, *terminal, loop);
    ASSERT_FALSE(pass);
    EXPECT_EQ(pass.error().message(), "failed to spawn thread");
    EXPECT_EQ(pass.error().kind(), ErrorKind::ThreadStart);
    EXPECT_EQ(pass.error().causes().size(), 1u);
    // The old status is still there: the error travels only through the result, where the
    // session's end can report it.
    EXPECT_EQ(app.status, "before");
    // A task left busy would wait for a worker that does not exist.
    EXPECT_FALSE(app.install_task.busy() || app.file_import_task.busy());
  }
}

TEST_F(LoopTest, AWorkerThatCannotStartForAQueuedDropEndsTheSession) {
  // A drop queued behind the frame import is taken up when that import ends
  // (here its worker vanished); the file import it starts cannot get a thread.
  app.workspace_root = home.work();
  app.active_manifest = testing::write_tui_manifest(home.work() / "p", "P");
  app.manifest_path = *app.active_manifest;
  app.workflow_step = HomeWorkflowStep::Import;
  // The drop waiting its turn. It was put here by hand, in place of a paste made while the frame
  // import was running.
  app.paste_buffer = "/tmp/a.png";
  {
    // The sender is destroyed at the end of this block without having sent anything, while the
    // receiver lives on in the task. That is how a worker that ended without a result looks to the
    // loop.
    auto [sender, receiver] = make_channel<MediaImportOutcome>();
    app.media_import_task.receiver.emplace(std::move(receiver));
  }
  ScopedThreadRefusal refusal;
  // No input is scripted: the ended frame import alone makes this pass take up the queued drop, so
  // an error can come from a pass without any key or paste.
  Result<bool> pass = run_main_loop_pass(app, *terminal, loop);
  ASSERT_FALSE(pass);
  EXPECT_EQ(pass.error().message(), "failed to spawn thread");
  EXPECT_EQ(pass.error().kind(), ErrorKind::ThreadStart);
  // The queued drop is used up even though its import did not start, so it would not be tried a
  // second time.
  EXPECT_FALSE(app.paste_buffer.has_value());
  // The refusal has left the app's state and is now the error of the pass, so it is reported once.
  EXPECT_FALSE(app.refused_worker.has_value());
  // Neither the import that vanished nor the one that could not start may still count as running.
  EXPECT_FALSE(app.media_import_task.busy() || app.file_import_task.busy());
}

TEST_F(LoopTest, OtherHandlerErrorsStayInTheStatusLine) {
  // A rescan of a workspace that cannot be listed fails; the session goes on.
  app.workspace_root = home.work() / "missing";
  // Only one pass follows, so what is checked below is the result of the very pass that handled
  // the key.
  fake.push_input("R");
  Result<bool> pass = run_main_loop_pass(app, *terminal, loop);
  ASSERT_TRUE(pass);
  EXPECT_TRUE(*pass);
  // Together with the true result this separates the two kinds of error: only a worker that cannot
  // start ends the session, as the two tests above show; a failed listing does not.
  EXPECT_FALSE(loop.fatal.has_value());
  ASSERT_TRUE(app.status.has_value());
  // The message names the path, so the user can tell which directory could not be listed.
  EXPECT_NE(app.status->find(home.work().string()), std::string::npos) << *app.status;
}

TEST(PasteLooksLikePaths, SlashesBackslashesAndFileAddresses) {
  struct Case {
    std::string text;
    bool paths;
  };
  // A slash or backslash is what makes text count as paths in these cases: "a/b" does, while
  // "file:x" has neither and does not, in spite of its scheme. Blank text, a no-break space
  // included, is no path.
  const std::vector<Case> cases = {
      {"/home/me/a.png", true},  {"  /home/me/a.png \n", true},
      {"C:\\pics\\a.png", true}, {"file://host", true},
      {"  file:x", false},       {"hello", false},
      {"two words", false},      {"", false},
      {" \t\n\u00a0", false},    {"a/b", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(paste_looks_like_paths(c.text), c.paths);
  }
}

TEST_F(LoopTest, TheNoticeGoesAfterTwoAndAHalfSecondsWithoutInput) {
  app.notice = TransientNotice{"old", "new", clock.now()};
  // The limit itself counts as expired: at 2499 ms the notice stays, at 2500 ms it goes.
  expire_notice(app, clock.now() + 2499ms);
  EXPECT_TRUE(app.notice);
  expire_notice(app, clock.now() + 2500ms);
  EXPECT_FALSE(app.notice);

  // Through the loop: each idle pass waits 33 ms.
  app.notice = TransientNotice{"old", "new", clock.now()};
  const Instant shown = clock.now();
  int passes = 0;
  // The cap of 200 passes, 6.6 s at 33 ms each, keeps the test from hanging if the notice does not
  // go.
  while (app.notice && passes < 200) {
    ASSERT_TRUE(run_main_loop_pass(app, *terminal, loop));
    ++passes;
  }
  EXPECT_FALSE(app.notice);
  EXPECT_GE(clock.now() - shown, 2500ms);
  // The notice goes at a pass, not at the exact moment. 76 waits of 33 ms reach 2508 ms, and the
  // wait of one more pass makes 2541 ms, which is within the 2566 ms allowed.
  EXPECT_LT(clock.now() - shown, 2500ms + 2 * kInputWait);
}

AnimationDef animation(std::string name, uint8_t fps, std::vector<std::string> frames) {
  AnimationDef def;
  def.name = std::move(name);
  def.fps = fps;
  def.frames = std::move(frames);
  return def;
}

// Playback follows the selected row, so the helper selects one. While the animations are folded
// each takes a single row, and the row number is the animation's index.
TuiApp app_with_animations(std::vector<AnimationDef> animations) {
  TuiApp app;
  app.config.animations = std::move(animations);
  app.selected_row = 0;  // the first animation's row
  return app;
}

TEST(AnimationPlayback, StepsInWholePeriodsAtTheFrameRate) {
  const Instant t0 = Instant{} + 100s;
  TuiApp app = app_with_animations({animation("spin", 10, {"a", "b", "c"})});
  // The first call only starts playback: it shows frame 0 and takes the given time as the last
  // step. The steps below count from there.
  advance_animation_playback(app, t0);
  ASSERT_TRUE(app.animation_playback);
  EXPECT_EQ(app.animation_playback->name, "spin");
  EXPECT_EQ(app.animation_playback->frame, 0u);
  struct Step {
    // Both times are offsets from t0.
    std::chrono::milliseconds at;
    std::size_t frame;
    std::chrono::milliseconds last_step;
  };
  // Ten frames a second make a period of 100 ms. At 350 ms, 250 ms have passed since the step at
  // 100, which is two whole periods: frame 1 + 2 wraps to 0 of 3, and last_step becomes 300,
  // keeping the spare 50 ms. At 1000 ms seven more periods give frame 7 mod 3 = 1.
  for (const Step& s : {Step{99ms, 0, 0ms}, Step{100ms, 1, 100ms}, Step{199ms, 1, 100ms},
                        Step{350ms, 0, 300ms}, Step{1000ms, 1, 1000ms}}) {
    SCOPED_TRACE(s.at.count());
    advance_animation_playback(app, t0 + s.at);
    EXPECT_EQ(app.animation_playback->frame, s.frame);
    EXPECT_EQ(app.animation_playback->last_step, t0 + s.last_step);
  }
}

TEST(AnimationPlayback, SlowRatesSingleFramesAndSelectionChanges) {
  const Instant t0 = Instant{} + 100s;
  // A rate of 0 plays like 1, one frame a second, so it neither divides by zero nor stands still.
  for (uint8_t fps : {uint8_t{0}, uint8_t{1}}) {
    SCOPED_TRACE(int(fps));
    TuiApp app = app_with_animations({animation("slow", fps, {"a", "b"})});
    advance_animation_playback(app, t0);
    advance_animation_playback(app, t0 + 999ms);
    EXPECT_EQ(app.animation_playback->frame, 0u);
    advance_animation_playback(app, t0 + 1000ms);
    EXPECT_EQ(app.animation_playback->frame, 1u);
  }
  {
    // With a single frame there is nothing to step to: the frame and even last_step stay as they
    // were, although 300 periods have gone by.
    TuiApp app = app_with_animations({animation("one", 30, {"a"})});
    advance_animation_playback(app, t0);
    advance_animation_playback(app, t0 + 10s);
    EXPECT_EQ(app.animation_playback->frame, 0u);
    EXPECT_EQ(app.animation_playback->last_step, t0);
  }
  {
    TuiApp app = app_with_animations(
        {animation("first", 10, {"a", "b"}), animation("second", 10, {"c", "d"})});
    advance_animation_playback(app, t0);
    advance_animation_playback(app, t0 + 100ms);
    EXPECT_EQ(app.animation_playback->frame, 1u);
    app.selected_row = 1;  // the second animation (both are folded)
    // A change of animation starts over at frame 0 with the present time as its last step; the 50
    // ms already spent on the first one do not carry over.
    advance_animation_playback(app, t0 + 150ms);
    EXPECT_EQ(app.animation_playback->name, "second");
    EXPECT_EQ(app.animation_playback->frame, 0u);
    EXPECT_EQ(app.animation_playback->last_step, t0 + 150ms);
    // With no animation left to select, the playback is removed and not left pointing at a name
    // that is gone.
    app.config.animations.clear();
    advance_animation_playback(app, t0 + 200ms);
    EXPECT_FALSE(app.animation_playback);
  }
}

TEST_F(LoopTest, PlaybackStepsAcrossIdlePasses) {
  app = app_with_animations({animation("spin", 10, {"a", "b", "c"})});
  ASSERT_TRUE(run_main_loop_pass(app, *terminal, loop));
  // The first pass has to have started playback, as this reads from it. Its last step is the
  // moment that the frames are counted from.
  const Instant started = app.animation_playback->last_step;
  while (clock.now() - started < 250ms) ASSERT_TRUE(run_main_loop_pass(app, *terminal, loop));
  // Steps fall at 100 and 200 ms. With waits of 33 ms the last pass starts at 231 ms and ends at
  // 264 ms, both before the third step, so the result does not depend on where in a pass the frame
  // advances.
  EXPECT_EQ(app.animation_playback->frame, 2u);
}

TEST(DebugPanel, ShowsTheLastSixPipelineLinesOnlyInDebugMode) {
  HermeticHome home;
  const std::filesystem::path log = home.work() / "debug/pipeline.log";
  std::string text;
  for (int i = 1; i <= 8; ++i) text += "line " + std::to_string(i) + "\n";
  testing::write_file(log, text);

  TuiApp app;
  app.pipeline_log_path = log;
  // Old lines put in by hand show that a refresh outside debug mode empties the list, even with a
  // readable log, and does not just leave it alone.
  app.debug_log_lines = {"stale"};
  refresh_debug_log_lines(app);
  EXPECT_TRUE(app.debug_log_lines.empty());

  app.debug_mode = true;
  refresh_debug_log_lines(app);
  EXPECT_EQ(app.debug_log_lines,
            (std::vector<std::string>{"line 3", "line 4", "line 5", "line 6", "line 7", "line 8"}));
  // A log that cannot be read gives an empty panel and no error, and the six lines read before it
  // are not kept.
  app.pipeline_log_path = home.work() / "missing.log";
  refresh_debug_log_lines(app);
  EXPECT_TRUE(app.debug_log_lines.empty());
  app.debug_log_lines = {"stale"};
  // Having no log path at all is a case of its own, again with a stale line in place to show that
  // it is cleared.
  app.pipeline_log_path.reset();
  refresh_debug_log_lines(app);
  EXPECT_TRUE(app.debug_log_lines.empty());
}

// ---- Key dispatch -------------------------------------------------------------------------

KeyEvent press(Key key) { return term::key_press(KeyCode::of(key)); }

TEST(HandleKeyEvent, GlobalKeys) {
  struct Case {
    std::string name;
    // Brings a fresh app into the state the key meets; `check` then looks at what the key has made
    // of it.
    std::function<void(TuiApp&)> before;
    KeyEvent key;
    std::function<void(const TuiApp&)> check;
  };
  // The file is not written anywhere: the cases only need an active project to be set. The lambdas
  // below hold this path by reference, so it has to be declared before them.
  const std::filesystem::path manifest = "/w/demo/tallowick.toml";
  const std::vector<Case> cases = {
      {"Tab to Glyphs", [](TuiApp& a) { a.editing = true; }, press(Key::Tab),
       [](const TuiApp& a) {
         EXPECT_EQ(a.view, View::Glyphs);
         EXPECT_EQ(a.tab_cursor, View::Glyphs);
         // Leaving the page also ends the typing, so the text field does not go on taking keys
         // from behind the other page.
         EXPECT_FALSE(a.editing);
         EXPECT_EQ(a.glyphs_focus, GlyphsFocus::List);
       }},
      {"Tab to Home with a project",
       [&](TuiApp& a) {
         a.view = View::Glyphs;
         a.active_manifest = manifest;
       },
       press(Key::Tab),
       [](const TuiApp& a) {
         EXPECT_EQ(a.view, View::Welcome);
         EXPECT_EQ(a.tab_cursor, View::Welcome);
         // Going forward enters Home at this control, going backward at InstalledFontList. Without
         // a project the focus goes to CreateInput instead, where one can be made.
         EXPECT_EQ(a.welcome_focus, WelcomeFocus::InstallButton);
       }},
      {"Tab to Home without a project", [](TuiApp& a) { a.view = View::Glyphs; }, press(Key::Tab),
       [](const TuiApp& a) {
         EXPECT_EQ(a.view, View::Welcome);
         EXPECT_EQ(a.welcome_focus, WelcomeFocus::CreateInput);
       }},
      {"BackTab to Home with a project",
       [&](TuiApp& a) {
         a.view = View::Glyphs;
         a.active_manifest = manifest;
       },
       press(Key::BackTab),
       [](const TuiApp& a) {
         EXPECT_EQ(a.view, View::Welcome);
         EXPECT_EQ(a.welcome_focus, WelcomeFocus::InstalledFontList);
       }},
      {"v toggles verbose paths", [](TuiApp& a) { a.verbose_paths = true; }, term::char_press(U'v'),
       [](const TuiApp& a) {
         EXPECT_FALSE(a.verbose_paths);
         EXPECT_EQ(a.status, "verbose paths disabled");
       }},
      {"V too", [](TuiApp&) {}, term::char_press(U'V'),
       [](const TuiApp& a) {
         EXPECT_TRUE(a.verbose_paths);
         EXPECT_EQ(a.status, "verbose paths enabled");
       }},
      {"v while typing goes to the page", [](TuiApp& a) { a.editing = true; },
       term::char_press(U'v'),
       [](const TuiApp& a) {
         // A letter that belongs to a text field must not also act as a global key, and the
         // missing status shows that the toggle was not touched.
         EXPECT_FALSE(a.verbose_paths);
         EXPECT_EQ(a.status, std::nullopt);
       }},
      {"v while renaming goes to the page", [](TuiApp& a) { a.renaming = term::TextInput("x"); },
       term::char_press(U'v'), [](const TuiApp& a) { EXPECT_FALSE(a.verbose_paths); }},
      {"2 opens Glyphs", [](TuiApp&) {}, term::char_press(U'2'),
       [](const TuiApp& a) {
         EXPECT_EQ(a.view, View::Glyphs);
         EXPECT_EQ(a.tab_cursor, View::Glyphs);
       }},
      {"2 while typing stays", [](TuiApp& a) { a.editing = true; }, term::char_press(U'2'),
       [](const TuiApp& a) {
         EXPECT_EQ(a.view, View::Welcome);
         EXPECT_TRUE(a.editing);
       }},
      {"1 from Glyphs ends a grid pick",
       [&](TuiApp& a) {
         a.view = View::Glyphs;
         a.tab_cursor = View::Glyphs;
         a.active_manifest = manifest;
         a.selecting_for_grid = true;
       },
       term::char_press(U'1'),
       [](const TuiApp& a) {
         EXPECT_EQ(a.view, View::Welcome);
         EXPECT_EQ(a.tab_cursor, View::Welcome);
         EXPECT_EQ(a.welcome_focus, WelcomeFocus::InstallButton);
         // Leaving the Glyphs page gives up the pick, which could not be finished from Home.
         EXPECT_FALSE(a.selecting_for_grid);
       }},
      {"1 on Glyphs is typed into the grid pop-up",
       [&](TuiApp& a) {
         a.view = View::Glyphs;
         a.tab_cursor = View::Glyphs;
         a.active_manifest = manifest;
         a.grid_config = GridConfigDraft{"a.png", 2, 2};
       },
       term::char_press(U'1'),
       [](const TuiApp& a) {
         EXPECT_EQ(a.view, View::Glyphs);
         ASSERT_TRUE(a.grid_config);
         // The digit is put after the ones already there: 2 becomes 2 * 10 + 1 = 21. The page
         // stays because the pop-up takes digits before the page keys do.
         EXPECT_EQ(a.grid_config->rows, 21u);
       }},
      {"1 on Home closes the hidden grid pop-up of the Glyphs page",
       [&](TuiApp& a) {
         a.active_manifest = manifest;
         a.grid_config = GridConfigDraft{"a.png", 2, 2};
       },
       term::char_press(U'1'),
       [](const TuiApp& a) {
         EXPECT_EQ(a.view, View::Welcome);
         // The draft belongs to the Glyphs page, which is not shown, so it must not swallow the
         // digit unseen. The next case differs only in its workflow step and kind, and there the
         // pop-up is on Home and takes the digit.
         EXPECT_FALSE(a.grid_config);
       }},
      {"2 on Home goes to the workflow's grid pop-up",
       [&](TuiApp& a) {
         a.active_manifest = manifest;
         a.workflow_step = HomeWorkflowStep::GridConfiguration;
         a.workflow_kind = HomeWorkflowKind::GridGlyph;
         a.grid_config = GridConfigDraft{"a.png", 2, 2};
       },
       term::char_press(U'2'),
       [](const TuiApp& a) {
         EXPECT_EQ(a.view, View::Welcome);
         ASSERT_TRUE(a.grid_config);
         // The 2 typed behind the 2 already there, with no switch to Glyphs.
         EXPECT_EQ(a.grid_config->rows, 22u);
       }},
      {"v beside the grid pop-up still toggles verbose paths",
       [&](TuiApp& a) {
         a.view = View::Glyphs;
         a.active_manifest = manifest;
         a.grid_config = GridConfigDraft{"a.png", 2, 2};
       },
       term::char_press(U'v'),
       [](const TuiApp& a) {
         EXPECT_TRUE(a.verbose_paths);
         // The pop-up takes the digits but leaves this letter to the global keys, and its row
         // count is not disturbed.
         EXPECT_EQ(a.grid_config->rows, 2u);
       }},
      {"1 on Home keeps the focus",
       [&](TuiApp& a) {
         a.active_manifest = manifest;
         a.welcome_focus = WelcomeFocus::ProjectList;
       },
       term::char_press(U'1'),
       [](const TuiApp& a) { EXPECT_EQ(a.welcome_focus, WelcomeFocus::ProjectList); }},
      {"a repeated Tab acts", [](TuiApp&) {},
       KeyEvent{KeyCode::of(Key::Tab), {}, KeyKind::Repeat, {}},
       [](const TuiApp& a) { EXPECT_EQ(a.view, View::Glyphs); }},
      {"q on Home quits", [](TuiApp&) {}, term::char_press(U'q'),
       [](const TuiApp& a) { EXPECT_TRUE(a.quit); }},
      {"Q does not", [](TuiApp&) {}, term::char_press(U'Q'),
       [](const TuiApp& a) { EXPECT_FALSE(a.quit); }},
      {"Esc on Glyphs quits", [](TuiApp& a) { a.view = View::Glyphs; }, press(Key::Esc),
       [](const TuiApp& a) { EXPECT_TRUE(a.quit); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets an app of its own, so the order of the table does not matter.
    TuiApp app;
    c.before(app);
    // A handler that fails stops the test here, before `check` reads a half-changed state.
    ASSERT_TRUE(handle_key_event(app, c.key));
    c.check(app);
  }
}

TEST(HandleKeyEvent, TheFirstInstallGuidanceTakesEveryKey) {
  struct Case {
    std::string name;
    KeyEvent key;
    bool closes;
  };
  for (const Case& c :
       {Case{"Enter", press(Key::Enter), true}, Case{"Esc", press(Key::Esc), true},
        Case{"Space", term::char_press(U' '), true}, Case{"q", term::char_press(U'q'), false},
        Case{"Tab", press(Key::Tab), false}}) {
    SCOPED_TRACE(c.name);
    TuiApp app;
    app.first_install_notice = true;
    ASSERT_TRUE(handle_key_event(app, c.key));
    // Enter, Esc and Space close the guidance. The other keys are swallowed: "q" does not quit and
    // Tab does not switch pages, as the next lines check.
    EXPECT_EQ(app.first_install_notice, !c.closes);
    EXPECT_FALSE(app.quit);
    // Holds for the closing keys as well: the key that closes the guidance does not act on the
    // page behind it too.
    EXPECT_EQ(app.view, View::Welcome);
  }
}

TEST(HandleKeyEvent, TheDeleteConfirmationTakesEveryKeyOnEitherPage) {
  // The dialog is drawn above whichever page is behind it and takes the keys
  // of the global table and of that page alike.
  for (const View view : {View::Welcome, View::Glyphs}) {
    for (const KeyEvent& key : {press(Key::Tab), press(Key::BackTab), term::char_press(U'1'),
                                term::char_press(U'2'), term::char_press(U'v'),
                                term::char_press(U'c'), term::char_press(U'D'), press(Key::Down)}) {
      SCOPED_TRACE(term::describe(key) + (view == View::Glyphs ? " on Glyphs" : " on Home"));
      TuiApp app;
      app.view = view;
      app.tab_cursor = view;
      // Opens the dialog by setting its selection, with no project loaded, as only the routing of
      // keys is tested.
      app.delete_confirm_selection = 0;
      ASSERT_TRUE(handle_key_event(app, key));
      EXPECT_EQ(app.view, view);
      // Still open and still on CANCEL, although Down and Tab are among the keys tried.
      EXPECT_EQ(app.delete_confirm_selection, 0);
      EXPECT_FALSE(app.verbose_paths);
      EXPECT_FALSE(app.quit);
    }
  }
  // Its own keys act on either page.
  TuiApp app;
  app.view = View::Glyphs;
  app.delete_confirm_selection = 0;
  ASSERT_TRUE(handle_key_event(app, press(Key::Right)));
  // Moved off CANCEL, so the Esc that follows is tried from the deleting choice and still cancels.
  EXPECT_EQ(app.delete_confirm_selection, 1);
  ASSERT_TRUE(handle_key_event(app, press(Key::Esc)));
  EXPECT_FALSE(app.delete_confirm_selection.has_value());
  EXPECT_EQ(app.status, "project deletion canceled");
  // The dialog takes Esc for itself; on the bare Glyphs page the same key quits.
  EXPECT_FALSE(app.quit);
}

TEST(HandleKeyEvent, ControlHeldCharactersAreInertEverywhere) {
  for (char32_t c : {U'q', U'v', U'1', U'2', U'c', U'r', U' '}) {
    SCOPED_TRACE(static_cast<uint32_t>(c));
    TuiApp app;
    // The guidance is up only for Space, the one character that would close it. With it open for
    // the others, it would swallow them and hide whether Control had made them inert.
    app.first_install_notice = c == U' ';
    ASSERT_TRUE(handle_key_event(app, term::char_press(c, term::modifiers::control)));
    EXPECT_FALSE(app.quit);
    EXPECT_EQ(app.view, View::Welcome);
    EXPECT_FALSE(app.verbose_paths);
    EXPECT_EQ(app.first_install_notice, c == U' ');
  }
  // Shift and Alt stay unconsulted.
  TuiApp app;
  // Alt is held here and "q" still quits, so it is Control alone, and not just any modifier, that
  // makes a character inert.
  ASSERT_TRUE(handle_key_event(app, term::char_press(U'q', term::modifiers::alt)));
  EXPECT_TRUE(app.quit);
}

}  // namespace
}  // namespace tallowick
