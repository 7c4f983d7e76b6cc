// A command stopped by Ctrl-C (SIGINT) once its work is done: an import whose
// picture is in the images folder and whose manifest save has named the new
// manifest, a deletion whose project is moved away from its name, a new project
// moved to its name, an install that has recorded its font. Nothing the
// stop could undo is left to undo, so the command tells what it did (its
// report, or a failure whose text says what was kept) and then ends by the
// signal, as a shell shows with status 130. The command is held at that very
// system call and takes the signal right after it has run.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "support/background_program.h"
#include "support/font_build_fixtures.h"
#include "support/png_test_files.h"
#include "support/row_names.h"
#include "support/run_tallowick.h"
#include "support/step_stops.h"
#include "support/temp_home.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;
using testing::BackgroundProgram;
using testing::entry_names;
using testing::read_file;
using testing::run_tallowick;
using testing::StepStops;

struct Case {
  const char* what;
  std::vector<std::string> args;  // "{drop}" stands for the picture to import
  // The call the command is stopped right after, in the working folder.
  std::function<StepStops::Step(const fs::path& work)> step;
  std::string out;  // "{work}" stands for the working folder, "{fonts}" for the managed one
  std::string err;
  // What stands in the working folder afterwards, each project with the
  // pictures in its images folder.
  std::vector<std::string> projects;
  // A command run to the end first, to give the command its work.
  std::vector<std::string> before = {};
};

const fs::path kManifest = "tallowick.toml";

std::vector<Case> cases() {
  const auto manifest_save = [](const fs::path& work) {
    return StepStops::on(StepStops::kMove, work / "alpha" / kManifest);
  };
  const auto move_aside = [](const fs::path& work) {
    return StepStops::on(StepStops::kMove, work / "alpha");
  };
  const std::string alpha_deleted =
      "tallowick: project deleted\n"
      "  manifest:  {work}/alpha/tallowick.toml\n"
      "  directory: {work}/alpha\n";
  const auto move_into_place = [](const fs::path& work) {
    return StepStops::on(StepStops::kMove, work / "gamma");
  };
  const auto first_install_recorded = [](const fs::path& work) {
    return StepStops::on(
        StepStops::kMove,
        work.parent_path() / "home/.local/share/fonts/tallowick/first-install.json");
  };
  return {
      {"an import, at its manifest save",
       {"use-project", "alpha", "create", "glyph", "--input", "{drop}"},
       manifest_save,
       "tallowick: glyph creation complete\n"
       "  project: alpha\n"
       "  stages:  resolve, import, configure\n"
       "  source:  arrow.png\n",
       "",
       {"alpha: arrow.png", "beta:"}},
      {"an import with a build, at its manifest save",
       {"use-project", "alpha", "create", "glyph", "--input", "{drop}", "--build"},
       manifest_save,
       "",
       "creation workflow failed during `build` after completing [resolve, import, configure]: "
       "stopped because tallowick is ending. Imported files and manifest changes were retained; "
       "fix the error and rerun the project build or install command.\n",
       {"alpha: arrow.png", "beta:"}},
      {"a deletion, at its move aside",
       {"delete-project", "alpha"},
       move_aside,
       alpha_deleted,
       "",
       {"beta:"}},
      {"a deletion of two projects, at the first one's move aside",
       {"delete-project", "alpha", "beta"},
       move_aside,
       alpha_deleted,
       "",
       {"beta:"}},
      {"a new project, at its move to its name",
       {"new-project", "gamma"},
       move_into_place,
       "tallowick: project created\n"
       "  manifest: {work}/gamma/tallowick.toml\n",
       "",
       {"alpha:", "beta:", "gamma:"}},
      {"an install, at its record of the first install",
       {"use-project", "alpha", "install-font"},
       first_install_recorded,
       "tallowick: font installed\n"
       "  source:                 {work}/alpha/build/alpha.ttf\n"
       "  installed:              {fonts}/alpha.ttf\n"
       "  install-dir:            {fonts}\n"
       "  replaced-previous-ttfs: 0\n",
       "",
       {"alpha: arrow.png", "beta:"},
       {"use-project", "alpha", "create", "glyph", "--input", "{drop}"}},
  };
}

// The projects in `work` (what a later command's sweep leaves there), each
// as "name: " and the names in its images folder.
std::vector<std::string> projects_in(const fs::path& work) {
  std::vector<std::string> found;
  for (const std::string& name : entry_names(work)) {
    std::string line = name + ":";
    for (const std::string& picture : entry_names(work / name / "images")) line += " " + picture;
    found.push_back(line);
  }
  return found;
}

void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }

std::string with_places(std::string text, const testing::HermeticHome& home) {
  for (const auto& [mark, place] :
       {std::pair<std::string, fs::path>{"{work}", home.work()},
        std::pair<std::string, fs::path>{"{fonts}", home.managed_dir()}}) {
    for (size_t at; (at = text.find(mark)) != std::string::npos;) {
      text.replace(at, mark.size(), place.string());
    }
  }
  return text;
}

std::vector<std::string> with_drop(const std::vector<std::string>& args, const fs::path& drop) {
  std::vector<std::string> argv;
  for (const std::string& arg : args) argv.push_back(arg == "{drop}" ? drop.string() : arg);
  return argv;
}

class StoppedPastItsWork : public ::testing::TestWithParam<Case> {};

TEST_P(StoppedPastItsWork, ReportsWhatItDidAndEndsByTheSignal) {
  const Case& c = GetParam();
  testing::HermeticHome home;
  const fs::path work = home.work();
  ASSERT_EQ(run_tallowick({"new-project", "alpha"}).status, 0);
  ASSERT_EQ(run_tallowick({"new-project", "beta"}).status, 0);
  const fs::path drop = home.root() / "drops" / "arrow.png";
  testing::write_picture_png(drop, {"..#..", ".###.", "#####"}, 3);

  if (!c.before.empty()) {
    const testing::Ran before = run_tallowick(with_drop(c.before, drop));
    ASSERT_EQ(before.status, 0) << before.err;
  }
  std::vector<std::string> argv{TALLOWICK_BINARY};
  for (const std::string& arg : with_drop(c.args, drop)) argv.push_back(arg);
  StepStops stops;
  stops.hold(c.step(work));
  const fs::path outputs = home.root() / "command";
  BackgroundProgram command(stops.launch(argv), work, {}, outputs);
  struct Continued {
    pid_t pid;
    ~Continued() { ::kill(pid, SIGCONT); }
  } continued{command.pid()};
  ASSERT_TRUE(stops.stop_past_held(c.what));
  ::kill(command.pid(), SIGINT);
  ::kill(command.pid(), SIGCONT);
  const int status = command.wait();
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << "wait status " << status;
  EXPECT_EQ(read_file(outputs.string() + ".out"), with_places(c.out, home));
  EXPECT_EQ(read_file(outputs.string() + ".err"), c.err);

  // The next command sweeps what a deletion cut short left under a hidden
  // name; what the command did stays done.
  const testing::Ran listed = run_tallowick({"list", "projects"});
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(projects_in(work), c.projects);
}

INSTANTIATE_TEST_SUITE_P(Rows, StoppedPastItsWork, ::testing::ValuesIn(cases()),
                         [](const auto& row) { return testing::row_name_of(row.param.what); });

}  // namespace
}  // namespace tallowick
