// Every command ended by SIGINT, SIGTERM or SIGHUP, run for real and caught at
// a known point of its work: a program it runs that waits (ffmpeg extracting
// frames or answering the start-up check, fc-cache refreshing the font cache),
// or a lock the test holds that it waits for. The command must end by the
// signal without a report and leave nothing it made: no frame folder or other
// temporary file, no install lock, no font that no install metadata names.
// Each case runs again as the first process of a new process namespace (a
// container started without an init), where the kernel drops a signal that the
// process has no handler for. The font-cache refresh is the one child left to
// finish: the command ends by the signal once it has.
//
// Every wait of a table draws on one deadline for the whole test, so that a
// hang fails the test, naming the row and what it waited for, well before the
// test runner's own limit.
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "install/install_metadata.h"
#include "install/install_paths.h"
#include "platform/advisory_lock.h"
#include "platform/lock_file.h"
#include "platform/process.h"
#include "project/manifest.h"
#include "support/background_program.h"
#include "support/eventually.h"
#include "support/fake_programs.h"
#include "support/png_test_files.h"
#include "support/row_names.h"
#include "support/run_tallowick.h"
#include "support/temp_home.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;
using testing::BackgroundProgram;
using testing::HermeticHome;
using testing::TestDeadline;

// The whole of one test of a table: several times what a table takes on a
// busy machine (about 70 s), and with the cleaning up of the row it gives up
// in (each kill bounded by testing::kKilledProcessLimit) well below the test
// runner's limit of 600 s.
constexpr std::chrono::seconds kTableLimit{360};

// Where a case catches the command.
enum class StopPoint {
  FfmpegExtracting,  // the fake ffmpeg waits when asked to extract frames (-i)
  FfmpegChecked,     // the fake ffmpeg waits when asked for its version (start-up check)
  FontCacheRefresh,  // the fake fc-cache waits
  ManifestLock,      // the test holds the project's manifest lock
  InstallLock,       // the test holds the install lock
};

struct Case {
  const char* what;
  int signal;
  std::vector<std::string> args;
  StopPoint stop;
  bool font_installed = false;  // a font of the project is installed first
  bool orphan_font = false;     // the managed folder holds a font no metadata names
};

// A command ended by the signal prints nothing, but a creation whose import
// stands done before the font-cache refresh, and whose install that refresh
// let finish completes: it is reported.
void expect_output_of_stopped(const Case& c, const std::string& out) {
  if (c.stop == StopPoint::FontCacheRefresh &&
      std::find(c.args.begin(), c.args.end(), "create") != c.args.end()) {
    EXPECT_TRUE(
        out.starts_with("tallowick: glyph creation complete\n  project: demo\n"
                        "  stages:  resolve, import, configure, build, install, sample\n"))
        << out;
    return;
  }
  EXPECT_EQ(out, "");
}

// The fakes: each waits, when the run names it in TALLOWICK_TEST_WAITS and its
// arguments include TALLOWICK_TEST_WAIT_ARG, on the FIFO TALLOWICK_TEST_GATE
// after making TALLOWICK_TEST_GATE.reached; otherwise it succeeds at once.
std::string waiting_fake(const std::string& name) {
  return fmt::format(
      "if [ \"$TALLOWICK_TEST_WAITS\" = {} ]; then\n"
      "  case \" $* \" in *\" $TALLOWICK_TEST_WAIT_ARG \"*)\n"
      "    : > \"$TALLOWICK_TEST_GATE.reached\"\n"
      "    read line < \"$TALLOWICK_TEST_GATE\";;\n"
      "  esac\n"
      "fi\n"
      "exit 0\n",
      testing::shell_quote(name));
}

// The variables that make the fake of `stop` wait (none for a lock).
std::vector<std::string> waiting_env(StopPoint stop, const fs::path& gate) {
  auto waits = [&](const char* program, const char* arg) {
    return std::vector<std::string>{std::string("TALLOWICK_TEST_WAITS=") + program,
                                    std::string("TALLOWICK_TEST_WAIT_ARG=") + arg,
                                    "TALLOWICK_TEST_GATE=" + gate.string()};
  };
  switch (stop) {
    case StopPoint::FfmpegExtracting:
      return waits("ffmpeg", "-i");
    case StopPoint::FfmpegChecked:
      return waits("ffmpeg", "-version");
    case StopPoint::FontCacheRefresh:
      return waits("fc-cache", "-f");
    case StopPoint::ManifestLock:
    case StopPoint::InstallLock:
      break;
  }
  return {};
}

// Whether the main thread of `pid` sleeps: between two attempts at a lock,
// the only sleep of the commands caught at one.
bool sleeps(pid_t pid) {
  const std::optional<std::string> call =
      testing::read_file_that_may_go(fmt::format("/proc/{0}/task/{0}/syscall", pid));
  if (!call) return false;
  const long number = std::atol(call->c_str());
  return number == SYS_clock_nanosleep || number == SYS_nanosleep;
}

// Writes a PNG of `rows` ('#' opaque black, anything else transparent), each
// text pixel `scale` times over, byte by byte: the test itself runs no image
// library, whose worker threads could hang it where no wait of its own is.
void write_rows_png(const fs::path& path, const std::vector<std::string>& rows, uint32_t scale) {
  testing::PngLayout layout;
  layout.width = static_cast<uint32_t>(rows.front().size()) * scale;
  layout.height = static_cast<uint32_t>(rows.size()) * scale;
  for (uint32_t y = 0; y < layout.height; ++y) {
    for (uint32_t x = 0; x < layout.width; ++x) {
      const bool ink = rows[y / scale][x / scale] == '#';
      layout.samples.insert(layout.samples.end(), {0, 0, 0, static_cast<uint16_t>(ink ? 255 : 0)});
    }
  }
  fs::create_directories(path.parent_path());
  testing::write_file(path, testing::png_file_bytes(layout));
}

// Whether `signal` is no longer pending for `pid`: once sent, its delivery
// has begun (the program's handler has been called). A process gone counts.
bool delivered(pid_t pid, int signal) {
  const std::optional<std::string> status =
      testing::read_file_that_may_go(fmt::format("/proc/{}/status", pid));
  if (!status) return true;
  std::istringstream lines(*status);
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("SigPnd:") && !line.starts_with("ShdPnd:")) continue;
    const unsigned long long pending = std::stoull(line.substr(line.find(':') + 1), nullptr, 16);
    if ((pending >> (signal - 1)) & 1U) return false;
  }
  return true;
}

// Whether `pid` is the first process of its process namespace.
bool first_of_its_namespace(pid_t pid) {
  const std::optional<std::string> status =
      testing::read_file_that_may_go(fmt::format("/proc/{}/status", pid));
  if (!status) return false;
  std::istringstream lines(*status);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("NSpid:")) return line.ends_with("\t1");
  }
  return false;
}

// The process the program `launcher` (unshare --fork) started, once it runs
// tallowick; 0 before.
pid_t tallowick_child_of(pid_t launcher) {
  const std::optional<std::string> children =
      testing::read_file_that_may_go(fmt::format("/proc/{0}/task/{0}/children", launcher));
  if (!children) return 0;
  const pid_t child = static_cast<pid_t>(std::atol(children->c_str()));
  if (child <= 0) return 0;
  std::error_code ec;
  const fs::path exe = fs::read_symlink(fmt::format("/proc/{}/exe", child), ec);
  return !ec && fs::equivalent(exe, TALLOWICK_BINARY, ec) ? child : 0;
}

// The font files in `managed` that no install metadata there names.
std::set<fs::path> fonts_without_metadata(const fs::path& managed) {
  std::set<fs::path> fonts;
  std::error_code ec;
  if (!fs::is_directory(managed, ec)) return fonts;
  for (const auto& entry : fs::directory_iterator(managed)) {
    if (entry.path().extension() == ".ttf") fonts.insert(entry.path());
  }
  Result<std::vector<fs::path>> records = list_install_metadata_paths(managed);
  EXPECT_TRUE(records) << records.error().full_text();
  for (const fs::path& record : records ? *records : std::vector<fs::path>{}) {
    Result<InstalledFontMetadata> read =
        deserialize_installed_font_metadata(testing::read_file(record));
    if (read) fonts.erase(fs::path(read->installed_ttf));
  }
  return fonts;
}

// Entries below the working folder and the fonts folder whose names start
// with a dot (temporary files, staging folders, lock files), other than state
// records (".json", written whole) and the manifest's lock file (which stays,
// as every kernel lock's file does).
std::set<std::string> hidden_entries(const fs::path& work, const fs::path& fonts) {
  std::set<std::string> out;
  for (const fs::path& root : {work, fonts}) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (name.starts_with(".") && !name.ends_with(".json") && name != ".tallowick-manifest.lock") {
        out.insert(it->path().string());
      }
    }
  }
  return out;
}

// Whether `status` (of the program the test started) says it ended by
// `signal`: killed by it, or, as the first process of a process namespace,
// which no signal's default action ends, exited with 128 + its number (which
// its launcher passes on).
::testing::AssertionResult ended_by(int status, int signal, bool as_init) {
  if (WIFSIGNALED(status) && WTERMSIG(status) == signal) return ::testing::AssertionSuccess();
  if (as_init && WIFEXITED(status) && WEXITSTATUS(status) == 128 + signal) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure()
         << (WIFEXITED(status) ? fmt::format("exited with {}", WEXITSTATUS(status))
                               : fmt::format("ended by signal {}", WTERMSIG(status)));
}

// Whether a process can be started as the first of a new process namespace.
std::optional<std::string> no_process_namespace() {
  ProcessOptions options;
  options.time_limit = testing::kEventLimit;
  const auto probe = run_process({"unshare", "--pid", "--fork", "--kill-child", "true"}, options);
  if (probe && probe->success()) return std::nullopt;
  if (probe && probe->timed_out) {
    ADD_FAILURE() << "unshare --pid --fork --kill-child true did not end within "
                  << testing::kEventLimit.count() << " s";
  }
  return "a new process namespace cannot be made here (unshare --pid --fork): " +
         (probe ? probe->stderr_text : probe.error().full_text());
}

void run_case(const Case& c, bool as_init, const TestDeadline& deadline) {
  HermeticHome home;
  testing::FakePrograms fakes;
  fakes.add("ffmpeg", waiting_fake("ffmpeg"));
  fakes.add("fc-cache", waiting_fake("fc-cache"));
  const fs::path root = home.work() / "demo";
  const fs::path manifest = root / "tallowick.toml";
  const testing::Ran created = testing::run_tallowick({"new-project", "demo"}, deadline.left());
  ASSERT_EQ(created.status, 0) << created.err;
  write_rows_png(root / "images/a.png", {"..#..", ".###.", "#####"}, 1);
  write_rows_png(home.root() / "in/b.png", {"#..", ".#.", "..#"}, 2);
  testing::write_file(home.root() / "in/clip.mp4", "a clip the fake ffmpeg cuts");
  if (c.font_installed) {
    const testing::Ran installed =
        testing::run_tallowick({"use-project", "demo", "install-font"}, deadline.left());
    ASSERT_EQ(installed.status, 0) << installed.err;
  }
  if (c.orphan_font) testing::write_file(home.managed_dir() / "Orphan.ttf", "not recorded");
  const std::set<fs::path> unrecorded_before = fonts_without_metadata(home.managed_dir());
  const std::set<std::string> hidden_before = hidden_entries(home.work(), home.user_fonts());
  const std::vector<std::string> projects_before = testing::entry_names(home.work());

  std::optional<ManifestLock> manifest_lock;
  std::optional<LockFileGuard> install_lock;
  if (c.stop == StopPoint::ManifestLock) {
    Result<ManifestLock> taken = lock_manifest(manifest);
    ASSERT_TRUE(taken) << taken.error().full_text();
    manifest_lock.emplace(std::move(*taken));
  }
  if (c.stop == StopPoint::InstallLock) {
    Result<std::optional<LockFileGuard>> taken =
        try_create_lock_file(install_lock_path(home.user_fonts()));
    ASSERT_TRUE(taken && taken->has_value());
    install_lock.emplace(std::move(**taken));
  }
  const fs::path gate = fakes.scratch() / "gate";
  // A fake's read there waits for a line that never comes.
  const testing::FifoGate opened(gate);
  ASSERT_TRUE(opened.ready());
  const fs::path tmp = home.root() / "tmp";
  fs::create_directories(tmp);

  std::vector<std::string> argv;
  if (as_init) argv = {"unshare", "--pid", "--fork", "--kill-child"};
  argv.push_back(TALLOWICK_BINARY);
  argv.insert(argv.end(), c.args.begin(), c.args.end());
  std::vector<std::string> env = waiting_env(c.stop, gate);
  env.push_back("TMPDIR=" + tmp.string());
  BackgroundProgram run(argv, home.work(), env, home.root() / "run");
  pid_t target = run.pid();
  if (as_init) {
    ASSERT_TRUE(caught(
        run, [&] { return (target = tallowick_child_of(run.pid())) > 0; }, "its start",
        deadline.left()));
    ASSERT_TRUE(first_of_its_namespace(target));
  }
  const bool waits_on_fake = !waiting_env(c.stop, gate).empty();
  ASSERT_TRUE(caught(
      run, [&] { return waits_on_fake ? fs::exists(gate.string() + ".reached") : sleeps(target); },
      "its stop point", deadline.left()));
  ::kill(target, c.signal);
  if (c.stop == StopPoint::FontCacheRefresh) {
    // The refresh is left to finish: once the signal is in, the test lets it.
    ASSERT_TRUE(caught(
        run, [&] { return delivered(target, c.signal); }, "the signal's delivery",
        deadline.left()));
    ASSERT_TRUE(opened.open());
  }

  ASSERT_TRUE(testing::eventually([&] { return run.ended(); }, deadline.left()))
      << "it did not end after the signal";
  const testing::Ran ran = run.finish();
  EXPECT_TRUE(ended_by(run.wait(), c.signal, as_init));
  expect_output_of_stopped(c, ran.out);
  EXPECT_EQ(ran.err, "");
  EXPECT_TRUE(fs::exists(manifest)) << "the project";
  EXPECT_EQ(testing::entry_names(home.work()), projects_before) << "the projects";
  EXPECT_EQ(testing::entry_names(tmp), std::vector<std::string>{}) << "temporary files";
  EXPECT_EQ(fonts_without_metadata(home.managed_dir()), unrecorded_before);
  install_lock.reset();
  EXPECT_FALSE(fs::exists(install_lock_path(home.user_fonts()))) << "the install lock";
  // The test's own hold of the manifest leaves a record of its work beside it.
  manifest_lock.reset();
  std::set<std::string> made;
  for (const std::string& name : hidden_entries(home.work(), home.user_fonts())) {
    if (!hidden_before.contains(name)) made.insert(name);
  }
  EXPECT_EQ(made, std::set<std::string>{}) << "files the command made";
}

const std::vector<Case>& cases() {
  static const std::vector<Case> all{
      {"create animated-glyph while ffmpeg extracts frames",
       SIGINT,
       {"use-project", "demo", "create", "animated-glyph", "--input", "../in/clip.mp4", "--fps",
        "4"},
       StopPoint::FfmpegExtracting},
      {"create glyph waiting for the manifest",
       SIGTERM,
       {"use-project", "demo", "create", "glyph", "--input", "../in/b.png"},
       StopPoint::ManifestLock},
      {"create glyph --build --install while the font cache is refreshed",
       SIGTERM,
       {"use-project", "demo", "create", "glyph", "--input", "../in/b.png", "--build", "--install"},
       StopPoint::FontCacheRefresh},
      {"configure waiting for the manifest",
       SIGHUP,
       {"use-project", "demo", "configure", "glyph", "a.png", "--threshold", "3"},
       StopPoint::ManifestLock},
      {"delete animation waiting for the manifest",
       SIGTERM,
       {"use-project", "demo", "delete", "animation", "wave"},
       StopPoint::ManifestLock},
      {"delete-project in its check of ffmpeg",
       SIGINT,
       {"delete-project", "demo"},
       StopPoint::FfmpegChecked},
      {"new-project in its check of ffmpeg",
       SIGTERM,
       {"new-project", "fresh"},
       StopPoint::FfmpegChecked},
      {"create glyph in its check of ffmpeg",
       SIGTERM,
       {"use-project", "demo", "create", "glyph", "--input", "../in/b.png"},
       StopPoint::FfmpegChecked},
      {"uninstall-font while the font cache is refreshed",
       SIGTERM,
       {"uninstall-font", "Demo"},
       StopPoint::FontCacheRefresh,
       true},
      {"uninstall-all-fonts while the font cache is refreshed",
       SIGHUP,
       {"uninstall-all-fonts"},
       StopPoint::FontCacheRefresh,
       true},
      {"doctor --repair waiting for the install lock",
       SIGTERM,
       {"doctor", "--repair"},
       StopPoint::InstallLock,
       true,
       true},
  };
  return all;
}

// One row as a command of a terminal, or as the first process of a new
// process namespace: each runs the program a few times, so each is a test of
// its own, within its own deadline.
class EveryCommandEndsByTheSignal : public ::testing::TestWithParam<std::tuple<Case, bool>> {};

TEST_P(EveryCommandEndsByTheSignal, AndLeavesNothingItMade) {
  const auto& [c, as_init] = GetParam();
  if (as_init) {
    if (const auto why = no_process_namespace()) GTEST_SKIP() << *why;
  }
  const TestDeadline deadline(kTableLimit);
  SCOPED_TRACE(fmt::format("{}: {}", c.what, ::sigabbrev_np(c.signal)));
  run_case(c, as_init, deadline);
}

// The test's name for a row: its case, and where it runs.
std::string row_name(const ::testing::TestParamInfo<EveryCommandEndsByTheSignal::ParamType>& row) {
  const Case& c = std::get<0>(row.param);
  return testing::row_name_of(fmt::format("{} {}", c.what, ::sigabbrev_np(c.signal))) +
         (std::get<1>(row.param) ? "AsTheFirstProcessOfANamespace" : "");
}

INSTANTIATE_TEST_SUITE_P(CliCommandSignals, EveryCommandEndsByTheSignal,
                         ::testing::Combine(::testing::ValuesIn(cases()), ::testing::Bool()),
                         row_name);

// A fake fc-cache that records each ending signal it receives, waits at the
// FIFO `gate` after making `gate`.reached, and records its finish.
std::string recording_font_cache(const fs::path& gate, const fs::path& record) {
  const std::string to = " >> " + testing::shell_quote(record.string());
  return "trap 'echo INT" + to + "' INT\n" + "trap 'echo TERM" + to + "' TERM\n" +
         "trap 'echo HUP" + to + "' HUP\n" + ": > " +
         testing::shell_quote(gate.string() + ".reached") + "\n" + "read line < " +
         testing::shell_quote(gate.string()) + "\n" + "echo finished" + to + "\n";
}

struct RefreshCase {
  const char* what;
  int signal;
  std::vector<std::string> args;
  bool to_group;        // sent to the command's process group, as a terminal's Ctrl-C is
  bool font_installed;  // a font of the project is installed first
  size_t fonts_after;   // install records left in the managed folder
  bool reports_install;  // the font it installed stands, so it is reported before the end
};

TEST(CliCommandSignals, TheFontCacheRefreshIsLeftToFinishAndTheCommandThenEndsByTheSignal) {
  const std::vector<RefreshCase> all{
      {"install-font", SIGTERM, {"use-project", "demo", "install-font"}, false, false, 1, true},
      {"install-font, the signal sent to its group",
       SIGINT,
       {"use-project", "demo", "install-font"},
       true,
       false,
       1,
       true},
      {"uninstall-font", SIGHUP, {"uninstall-font", "Demo"}, false, true, 0, false},
      {"uninstall-all-fonts, the signal sent to its group",
       SIGHUP,
       {"uninstall-all-fonts"},
       true,
       true,
       0,
       false},
  };
  const TestDeadline deadline(kTableLimit);
  for (const RefreshCase& c : all) {
    SCOPED_TRACE(fmt::format("{}: {}", c.what, ::sigabbrev_np(c.signal)));
    HermeticHome home;
    testing::FakePrograms fakes;
    fakes.add("ffmpeg");
    const testing::Ran created = testing::run_tallowick({"new-project", "demo"}, deadline.left());
    ASSERT_EQ(created.status, 0) << created.err;
    write_rows_png(home.work() / "demo/images/a.png", {"..#..", ".###.", "#####"}, 1);
    if (c.font_installed) {
      fakes.add("fc-cache");
      const testing::Ran installed =
          testing::run_tallowick({"use-project", "demo", "install-font"}, deadline.left());
      ASSERT_EQ(installed.status, 0) << installed.err;
    }
    const fs::path gate = fakes.scratch() / "gate";
    const fs::path record = fakes.scratch() / "fc-cache.record";
    const testing::FifoGate held(gate);
    ASSERT_TRUE(held.ready());
    fakes.add("fc-cache", recording_font_cache(gate, record));

    std::vector<std::string> argv{TALLOWICK_BINARY};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    BackgroundProgram run(argv, home.work(), {}, home.root() / "run", true);
    ASSERT_TRUE(caught(
        run, [&] { return fs::exists(gate.string() + ".reached"); }, "the font-cache refresh",
        deadline.left()));
    ::kill(c.to_group ? -run.pid() : run.pid(), c.signal);
    ASSERT_TRUE(caught(
        run, [&] { return delivered(run.pid(), c.signal); }, "the signal's delivery",
        deadline.left()));
    EXPECT_EQ(testing::read_file_that_may_go(record), std::nullopt)
        << "what the refresh received before it was let go";
    ASSERT_TRUE(held.open());

    ASSERT_TRUE(testing::eventually([&] { return run.ended(); }, deadline.left()))
        << "it did not end once the refresh was let go";
    const testing::Ran ran = run.finish();
    EXPECT_TRUE(ended_by(run.wait(), c.signal, false));
    EXPECT_EQ(ran.out, c.reports_install ? "tallowick: font installed\n"
                                           "  source:                 " +
                                               (home.work() / "demo/build/demo.ttf").string() +
                                               "\n"
                                               "  installed:              " +
                                               (home.managed_dir() / "demo.ttf").string() +
                                               "\n"
                                               "  install-dir:            " +
                                               home.managed_dir().string() +
                                               "\n"
                                               "  replaced-previous-ttfs: 0\n"
                                         : "");
    EXPECT_EQ(ran.err, "");
    EXPECT_EQ(testing::read_file_that_may_go(record), std::optional<std::string>("finished\n"))
        << "the refresh";
    EXPECT_EQ(fakes.calls("fc-cache").size(), c.font_installed ? 2U : 1U);
    EXPECT_EQ(fonts_without_metadata(home.managed_dir()), std::set<fs::path>{});
    Result<std::vector<fs::path>> records = fs::is_directory(home.managed_dir())
                                                ? list_install_metadata_paths(home.managed_dir())
                                                : std::vector<fs::path>{};
    ASSERT_TRUE(records) << records.error().full_text();
    EXPECT_EQ(records->size(), c.fonts_after);
    EXPECT_FALSE(fs::exists(install_lock_path(home.user_fonts()))) << "the install lock";
  }
}

// A terminal's Ctrl-C during the start-up check of ffmpeg reaches the command
// alone, which ends the check as a stop: no advice for a missing program.
TEST(CliCommandSignals, ATerminalsCtrlCInTheCheckOfFfmpegStopsTheCommandWithoutAdvice) {
  HermeticHome home;
  testing::FakePrograms fakes;
  const fs::path gate = fakes.scratch() / "gate";
  const fs::path record = fakes.scratch() / "ffmpeg.record";
  const testing::FifoGate held(gate);
  ASSERT_TRUE(held.ready());
  fakes.add("ffmpeg", "trap 'echo INT >> " + testing::shell_quote(record.string()) + "' INT\n" +
                          ": > " + testing::shell_quote(gate.string() + ".reached") + "\n" +
                          "read line < " + testing::shell_quote(gate.string()) + "\n");
  BackgroundProgram run({TALLOWICK_BINARY, "new-project", "fresh"}, home.work(), {},
                        home.root() / "run", true);
  ASSERT_TRUE(caught(
      run, [&] { return fs::exists(gate.string() + ".reached"); }, "the check of ffmpeg"));
  ::kill(-run.pid(), SIGINT);
  ASSERT_TRUE(testing::eventually([&] { return run.ended(); }))
      << "it did not end after the signal";
  const testing::Ran ran = run.finish();
  EXPECT_TRUE(ended_by(run.wait(), SIGINT, false));
  EXPECT_EQ(ran.out, "");
  EXPECT_EQ(ran.err, "");
  EXPECT_EQ(testing::read_file_that_may_go(record), std::nullopt) << "what the check received";
  EXPECT_EQ(testing::entry_names(home.work()), std::vector<std::string>{});
}

}  // namespace
}  // namespace tallowick
