// The built program in a real terminal (tmux) ended by signals and by a quit
// while a job runs: the terminal comes back (main screen, cursor shown), the
// exit status is the signal's, and no child process or temporary frame is
// left behind.
#include "tui/session/signals_e2e_fixture.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/eventually.h"
#include "support/media_test_images.h"
#include "support/png_test_files.h"

namespace tallowick {
namespace {

using namespace signals_e2e;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FakePrograms;
using testing::TmuxDriver;

TEST_F(SignalsEndToEnd, EverySignalThatEndsTheProgramGivesTheTerminalBack) {
  for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGPIPE, SIGABRT,
                  SIGSEGV, SIGBUS, SIGFPE, SIGILL}) {
    SCOPED_TRACE(::sigabbrev_np(sig));
    TmuxDriver tmux(run());
    ASSERT_TRUE(tmux.started());
    ASSERT_TRUE(tmux.wait_for("No project detected in this folder.")) << tmux.capture();
    ASSERT_EQ(tmux.pane_format("#{alternate_on}"), "1");
    const auto pid = program_pid(tmux);
    ASSERT_TRUE(pid);
    ::kill(static_cast<pid_t>(*pid), sig);
    EXPECT_TRUE(tmux.wait_for("program ended: " + std::to_string(128 + sig)))
        << tmux.capture() << "\nthe program now:\n"
        << process_record(*pid);
    expect_terminal_back(tmux);
    EXPECT_EQ(tmux.capture().find("tui session closed"), std::string::npos) << tmux.capture();
  }
}

TEST_F(SignalsEndToEnd, QuittingWhileAMediaImportRunsEndsFfmpegAndRemovesItsFrames) {
  FakePrograms fakes;
  const FrameExtraction setup = prepare_frame_extraction(fakes);
  const fs::path& root = setup.root;
  const fs::path& video = setup.video;
  const fs::path& pid_file = setup.pid_file;

  struct Case {
    const char* what;
    std::vector<std::string> keys;  // the quit, when by keys
    int signal;                     // else the signal sent
    int status;
  };
  const std::vector<Case> cases = {
      {"Esc cancels the workflow, q quits", {"Escape", "q"}, 0, 0},
      {"SIGTERM", {}, SIGTERM, 128 + SIGTERM},
      {"SIGHUP", {}, SIGHUP, 128 + SIGHUP},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(pid_file);
    TmuxDriver tmux(run({{"PATH", fakes.bin().string() + ":/usr/bin:/bin"}}));
    ASSERT_TRUE(tmux.started());
    ASSERT_TRUE(tmux.wait_for("[active]")) << tmux.capture();
    tmux.send_keys({"3"});
    ASSERT_TRUE(tmux.wait_for("Creation Workflow In Progress")) << tmux.capture();
    tmux.paste(video.string());
    ASSERT_TRUE(tmux.wait_for("Processing")) << tmux.capture();
    ASSERT_TRUE(testing::eventually([&] { return fs::exists(pid_file); }));
    const uint64_t ffmpeg = read_pid_file(pid_file);
    ASSERT_FALSE(names_starting(tmp, "tallowick-frame-extract-").empty());

    if (c.signal != 0) {
      const auto pid = program_pid(tmux);
      ASSERT_TRUE(pid);
      ::kill(static_cast<pid_t>(*pid), c.signal);
    } else {
      tmux.send_keys({c.keys[0]});
      ASSERT_TRUE(tmux.wait_until_gone("Creation Workflow In Progress")) << tmux.capture();
      tmux.send_keys({c.keys[1]});
    }
    EXPECT_TRUE(tmux.wait_for("program ended: " + std::to_string(c.status))) << tmux.capture();
    expect_terminal_back(tmux);
    EXPECT_FALSE(process_exists(ffmpeg)) << "ffmpeg outlived the program";
    EXPECT_EQ(names_starting(tmp, "tallowick-frame-extract-"), std::vector<std::string>{});
    EXPECT_EQ(testing::entry_names(root / "images"), std::vector<std::string>{"a.png"});
  }
}

TEST_F(SignalsEndToEnd, NoChildOutlivesTheProgramAndItsFrameFoldersGoAtTheNextStart) {
  FakePrograms fakes;
  const FrameExtraction setup = prepare_frame_extraction(fakes);
  const std::vector<std::pair<std::string, std::string>> env = {
      {"PATH", fakes.bin().string() + ":/usr/bin:/bin"}};
  // SIGTERM and SIGHUP end the session like a quit (see above); these end the
  // program at once, SIGKILL without its knowing.
  for (int sig : {SIGQUIT, SIGUSR1, SIGALRM, SIGKILL}) {
    SCOPED_TRACE(::sigabbrev_np(sig));
    TmuxDriver tmux(run(env));
    ASSERT_TRUE(tmux.started());
    const std::optional<uint64_t> ffmpeg = start_frame_extraction(tmux, setup);
    ASSERT_TRUE(ffmpeg) << tmux.capture();
    ASSERT_FALSE(names_starting(tmp, "tallowick-frame-extract-").empty());
    const auto pid = program_pid(tmux);
    ASSERT_TRUE(pid);
    ::kill(static_cast<pid_t>(*pid), sig);
    if (sig == SIGKILL) {
      // Killed mid-frame, the terminal may swallow the shell's line: the
      // process itself is watched.
      EXPECT_TRUE(wait_until_ended(*pid));
    } else {
      EXPECT_TRUE(tmux.wait_for("program ended: " + std::to_string(128 + sig))) << tmux.capture();
    }
    EXPECT_TRUE(wait_until_ended(*ffmpeg)) << "ffmpeg outlived the program";
  }
  // The next start removes the frame folders the killed sessions left.
  TmuxDriver tmux(run(env));
  ASSERT_TRUE(tmux.started());
  ASSERT_TRUE(tmux.wait_for("[active]")) << tmux.capture();
  EXPECT_EQ(names_starting(tmp, "tallowick-frame-extract-"), std::vector<std::string>{});
  EXPECT_EQ(testing::entry_names(setup.root / "images"), std::vector<std::string>{"a.png"});
}

TEST_F(SignalsEndToEnd, TheStartUpFfmpegCheckEndsWithTheProgram) {
  FakePrograms fakes;
  const fs::path pid_file = fakes.scratch() / "check.pid";
  fakes.add("ffmpeg", "echo $$ > " + testing::shell_quote(pid_file.string()) +
                          "\nwhile :; do sleep 0.05; done\n");
  for (int sig : {SIGTERM, SIGINT, SIGQUIT, SIGKILL}) {
    SCOPED_TRACE(::sigabbrev_np(sig));
    fs::remove(pid_file);
    TmuxDriver tmux(run({{"PATH", fakes.bin().string() + ":/usr/bin:/bin"}}, {"list", "projects"}));
    ASSERT_TRUE(tmux.started());
    ASSERT_TRUE(wait_for_file(pid_file)) << tmux.capture();
    const uint64_t check = read_pid_file(pid_file);
    const auto pid = program_pid(tmux);
    ASSERT_TRUE(pid);
    ::kill(static_cast<pid_t>(*pid), sig);
    EXPECT_TRUE(tmux.wait_for("program ended: " + std::to_string(128 + sig))) << tmux.capture();
    EXPECT_TRUE(wait_until_ended(check)) << "the check's ffmpeg outlived the program";
  }
}

TEST_F(SignalsEndToEnd, AQuitThatWaitsForItsWorkSaysSoAndASignalThenStillEndsTheChildren) {
  // An ffmpeg that ignores SIGTERM holds the quit until it is killed two
  // seconds after it: left alone, the quit says it waits and then ends the
  // program by itself; a SIGQUIT sent once ffmpeg has had its SIGTERM (the
  // quit is waiting for it, and it stays until it is killed) ends the program
  // with its child.
  struct Case {
    const char* what;
    int signal;  // sent during the wait, or none
    int status;
  };
  for (const Case& c : {Case{"left alone", 0, 0}, Case{"SIGQUIT", SIGQUIT, 128 + SIGQUIT}}) {
    SCOPED_TRACE(c.what);
    FakePrograms fakes;
    const FrameExtraction setup = prepare_frame_extraction(fakes, true);
    TmuxDriver tmux(run({{"PATH", fakes.bin().string() + ":/usr/bin:/bin"}}));
    ASSERT_TRUE(tmux.started());
    const std::optional<uint64_t> ffmpeg = start_frame_extraction(tmux, setup);
    ASSERT_TRUE(ffmpeg) << tmux.capture();
    const auto pid = program_pid(tmux);
    ASSERT_TRUE(pid);
    tmux.send_keys({"Escape"});
    ASSERT_TRUE(tmux.wait_until_gone("Creation Workflow In Progress")) << tmux.capture();
    tmux.send_keys({"q"});
    ASSERT_TRUE(wait_for_file(setup.term_file)) << tmux.capture();
    if (c.signal != 0) ::kill(static_cast<pid_t>(*pid), c.signal);
    EXPECT_TRUE(tmux.wait_for("program ended: " + std::to_string(c.status) + "\n"))
        << tmux.capture();
    expect_terminal_back(tmux);
    EXPECT_TRUE(wait_until_ended(*ffmpeg)) << "ffmpeg outlived the program";
    if (c.signal == 0) {
      EXPECT_NE(tmux.capture().find("waiting for the media import to stop\n"), std::string::npos)
          << tmux.capture();
    }
  }
}

TEST_F(SignalsEndToEnd, APasteImportedOutsideAWorkflowStopsAtTheSignal) {
  // Five pictures pasted on Home are imported one by one in the program's
  // main thread. The program is stopped right after the first entry it makes
  // in the images folder (held at that call, then sent SIGSTOP, which it takes
  // as the call returns), and SIGTERM, sent to that thread meanwhile, is taken
  // as it goes on: the import finishes the copy it has begun and begins no
  // other one.
  const fs::path root = home.work() / "demo";
  const fs::path images = root / "images";
  testing::write_tui_manifest(root, "Demo");
  testing::write_tui_image(images / "a.png");
  const fs::path drops = home.root() / "drops";
  std::string payload;
  for (uint32_t i = 0; i < 5; ++i) {
    const fs::path source = drops / fmt::format("p{}.png", i);
    testing::write_file(source,
                        testing::png_file_bytes(testing::patterned_png(32, 32, 0, 8, false, i)));
    payload += source.string() + "\n";
  }
  testing::StepStops stops;  // outlives the program
  TmuxDriver::Options options = run();
  options.argv = launched(stops, options.argv);
  TmuxDriver tmux(options);
  ASSERT_TRUE(tmux.started());
  ASSERT_TRUE(tmux.wait_for("[active]")) << tmux.capture();
  const auto found = program_pid(tmux);
  ASSERT_TRUE(found);
  const pid_t pid = static_cast<pid_t>(*found);
  // Never left stopped, whatever happens below.
  struct Continued {
    pid_t pid;
    ~Continued() { ::kill(pid, SIGCONT); }
  } continued{pid};
  stops.hold(testing::StepStops::in_folder(testing::StepStops::kMake, images));

  tmux.paste(payload);
  ASSERT_TRUE(stops.stop_past_held("the first entry made in the images folder")) << tmux.capture();
  // The first entry made: the copy given its name whole, or, where a file
  // system has no unnamed files, the temporary file it is written into.
  const std::vector<std::string> at_stop = testing::entry_names(images);
  ASSERT_EQ(at_stop.size(), 2u) << fmt::format("{}", fmt::join(at_stop, " "));
  const bool named = at_stop == std::vector<std::string>{"a.png", "p0.png"};
  const bool temporary = at_stop[1] == "a.png" && at_stop[0].starts_with(".tallowick-") &&
                         at_stop[0].ends_with(".tmp");
  ASSERT_TRUE(named || temporary) << fmt::format("{}", fmt::join(at_stop, " "));
  ::syscall(SYS_tgkill, pid, pid, SIGTERM);
  ::kill(pid, SIGCONT);
  ASSERT_TRUE(tmux.wait_for("program ended: " + std::to_string(128 + SIGTERM))) << tmux.capture();
  EXPECT_EQ(testing::entry_names(images), (std::vector<std::string>{"a.png", "p0.png"}));
  EXPECT_EQ(testing::read_file(images / "p0.png"), testing::read_file(drops / "p0.png"));
}

// A session ended by the terminal closing, SIGTERM or SIGINT while a creation
// workflow holds the files imported for it discards them as the workflow's
// cancel does: no picture or frame is left for the next build to take as a
// glyph, and the manifest is as it was.
TEST_F(SignalsEndToEnd, ASessionEndedWhileAWorkflowHoldsImportedFilesDiscardsThem) {
  const fs::path root = home.work() / "demo";
  const fs::path images = root / "images";
  const fs::path manifest = testing::write_tui_manifest(
      root, "Demo", "project_id = \"0123456789abcdef0123456789abcdef\"\n");
  testing::write_tui_image(images / "a.png");
  const std::string before = testing::read_file(manifest);
  const fs::path drops = home.root() / "drops";
  testing::write_tui_image(drops / "p1.png", 1);
  testing::write_tui_image(drops / "p2.png", 2);
  testing::write_file(drops / "walk.gif", testing::gif_bytes(4, 4,
                                                             {testing::gif_fill_frame(4, 4, 1),
                                                              testing::gif_fill_frame(4, 4, 2),
                                                              testing::gif_fill_frame(4, 4, 3)}));
  struct Step {
    std::vector<std::string> keys;
    const char* shown;  // once the keys are taken
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
    int signal;
  };
  const Step create_glyph{{"Right", "Up", "Enter"}, "Creation Workflow In Progress"};
  const Step create_animated{{"3"}, "Creation Workflow In Progress"};
  const std::vector<Case> cases = {
      {"copies dropped into Create glyph, the terminal closed",
       {create_glyph, {{}, "Images added: 2 ✓"}},
       SIGHUP},
      {"the frames of a GIF dropped into Create animated glyph",
       {create_animated, {{}, "Media added: 3 ✓"}},
       SIGTERM},
      {"the animation pop-up over those frames",
       {create_animated,
        {{}, "Media added: 3 ✓"},
        {{"Enter"}, "then Continue to animation settings"},
        {{"Enter"}, "Configuring standard animation (frames: 3)"}},
       SIGINT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TmuxDriver tmux(run());
    ASSERT_TRUE(tmux.started());
    ASSERT_TRUE(tmux.wait_for("[active]")) << tmux.capture();
    for (const Step& step : c.steps) {
      if (step.keys.empty()) {
        // The drop: the pictures or the GIF.
        tmux.paste(step.shown == std::string("Images added: 2 ✓")
                       ? (drops / "p1.png").string() + "\n" + (drops / "p2.png").string()
                       : (drops / "walk.gif").string());
      } else {
        tmux.send_keys(step.keys);
      }
      ASSERT_TRUE(tmux.wait_for(step.shown)) << tmux.capture();
    }
    ASSERT_GT(testing::entry_names(images).size(), 1u);
    const auto pid = program_pid(tmux);
    ASSERT_TRUE(pid);
    ::kill(static_cast<pid_t>(*pid), c.signal);
    EXPECT_TRUE(tmux.wait_for("program ended: " + std::to_string(128 + c.signal)))
        << tmux.capture();
    EXPECT_EQ(testing::entry_names(images), std::vector<std::string>{"a.png"});
    EXPECT_EQ(testing::read_file(manifest), before);
  }
}

TEST_F(SignalsEndToEnd, ASessionStoppedAndContinuedGivesTheTerminalBackThenReadsKeysAgain) {
  // A job-control shell runs the program, as a user's would.
  testing::write_tui_manifest(home.work() / "demo", "Demo");
  testing::write_tui_image(home.work() / "demo/images/a.png");
  TmuxDriver::Options options = run({{"PS1", "shell> "}});
  options.argv = {"/bin/bash", "--norc", "--noprofile", "-i"};
  TmuxDriver tmux(options);
  ASSERT_TRUE(tmux.started());
  ASSERT_TRUE(tmux.wait_for("shell>")) << tmux.capture();
  tmux.send_text(testing::shell_quote(TALLOWICK_BINARY) + "\n");
  ASSERT_TRUE(tmux.wait_for("[active]")) << tmux.capture();
  const auto pid = program_pid(tmux);
  ASSERT_TRUE(pid);
  const std::string tty = tmux.pane_format("#{pane_tty}");
  auto terminal_modes = [&tty]() {
    termios modes{};
    const int fd = ::open(tty.c_str(), O_RDONLY | O_NOCTTY);
    EXPECT_GE(fd, 0) << tty;
    EXPECT_EQ(::tcgetattr(fd, &modes), 0);
    ::close(fd);
    return modes;
  };

  ::kill(static_cast<pid_t>(*pid), SIGTSTP);
  testing::eventually([&] { return process_state(*pid) == 'T'; });
  ASSERT_EQ(process_state(*pid), 'T');
  // Stopped: the shell's screen and cursor are back.
  expect_terminal_back(tmux);
  ASSERT_TRUE(tmux.wait_for("Stopped")) << tmux.capture();

  tmux.send_text("fg\n");
  ASSERT_TRUE(tmux.wait_for("[active]")) << tmux.capture();
  EXPECT_EQ(tmux.pane_format("#{alternate_on}"), "1");
  EXPECT_EQ(tmux.pane_format("#{cursor_flag}"), "0");
  // Raw mode again: no echo, no line editing, no signals from keys.
  const termios modes = terminal_modes();
  EXPECT_EQ(modes.c_lflag & (ICANON | ECHO | ISIG), 0u);
  // The whole frame is there, not only what changed since the stop.
  EXPECT_NE(tmux.capture().find("Demo"), std::string::npos) << tmux.capture();
  tmux.send_keys({"q"});
  EXPECT_TRUE(tmux.wait_for("tui session closed for Demo")) << tmux.capture();
  EXPECT_TRUE(wait_until_ended(*pid));
}

}  // namespace
}  // namespace tallowick
