// A SIGTERM or SIGHUP that reaches a command after its report, while it puts
// back the default handlers it replaced for its run, still ends it by that
// signal (128 + its number as a shell tells it), not with 0. The command is
// held at the system call that puts SIGINT's default action back (the first
// it puts back), the signal is sent there and the call then runs. Each case
// runs again as the first process of a new process namespace (a container
// started without an init), where the kernel drops a signal whose handler is
// the default.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "platform/process.h"
#include "support/eventually.h"
#include "support/png_test_files.h"
#include "support/row_names.h"
#include "support/run_tallowick.h"
#include "support/stoppable_run.h"
#include "support/temp_home.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;
using testing::Ran;
using testing::StepStops;

struct Case {
  const char* what;
  std::vector<std::string> args;
  // The start of its report (the rest names the places of its files).
  const char* report;
};

// The value of the line of /proc/`pid`/status that starts with `key`.
std::optional<std::string> status_line(pid_t pid, const std::string& key) {
  const std::optional<std::string> status =
      testing::read_file_that_may_go(fmt::format("/proc/{}/status", pid));
  if (!status) return std::nullopt;
  std::istringstream lines(*status);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with(key + ":")) return line.substr(key.size() + 1);
  }
  return std::nullopt;
}

bool runs_tallowick(pid_t pid) {
  std::error_code ec;
  const fs::path exe = fs::read_symlink(fmt::format("/proc/{}/exe", pid), ec);
  return !ec && fs::equivalent(exe, TALLOWICK_BINARY, ec);
}

// The call that puts SIGINT's default action back, made by the program itself
// (the main thread of a tallowick whose parent is not one: a child it starts
// puts every default action back before it runs its program).
StepStops::Step putting_back_sigint() {
  return [](const StepStops::Call& call) {
    if ((call.acts & StepStops::kSignalAction) == 0 || call.signal != SIGINT || !call.to_default ||
        !runs_tallowick(call.thread)) {
      return false;
    }
    const std::optional<std::string> group = status_line(call.thread, "Tgid");
    const std::optional<std::string> parent = status_line(call.thread, "PPid");
    return group && std::stoi(*group) == call.thread && parent &&
           !runs_tallowick(std::stoi(*parent));
  };
}

// Whether a process can be started as the first of a new process namespace.
std::optional<std::string> no_process_namespace() {
  ProcessOptions options;
  options.time_limit = testing::kEventLimit;
  const auto probe = run_process({"unshare", "--pid", "--fork", "--kill-child", "true"}, options);
  if (probe && probe->success()) return std::nullopt;
  return "a new process namespace cannot be made here (unshare --pid --fork): " +
         (probe ? probe->stderr_text : probe.error().full_text());
}

class HandlersPutBack : public ::testing::TestWithParam<std::tuple<Case, int, bool>> {};

TEST_P(HandlersPutBack, ASignalArrivingMeanwhileEndsTheCommandByIt) {
  const auto& [c, signal, as_init] = GetParam();
  if (as_init) {
    if (const auto why = no_process_namespace()) GTEST_SKIP() << *why;
  }
  testing::HermeticHome home;
  const Ran created = testing::run_tallowick({"new-project", "demo"});
  ASSERT_EQ(created.status, 0) << created.err;
  testing::write_file(home.root() / "in/b.png", testing::small_picture_png(1));

  std::vector<std::string> argv;
  if (as_init) argv = {"/usr/bin/unshare", "--pid", "--fork", "--kill-child"};
  argv.push_back(TALLOWICK_BINARY);
  argv.insert(argv.end(), c.args.begin(), c.args.end());
  testing::StoppableRun run([&argv] {
    std::vector<char*> pointers;
    for (std::string& arg : argv) pointers.push_back(arg.data());
    pointers.push_back(nullptr);
    ::execv(pointers[0], pointers.data());
    return 127;
  });
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(run.hold_at(putting_back_sigint(), "putting SIGINT's default action back"));
  pid_t program = 0;
  // The held call's process: the one tallowick of the run that is no child of another.
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::stoi(name);
    const std::optional<std::string> parent = status_line(pid, "PPid");
    if (runs_tallowick(pid) && parent &&
        (std::stoi(*parent) == run.pid() || (!as_init && pid == run.pid()))) {
      program = pid;
    }
  }
  ASSERT_GT(program, 0);
  ::kill(program, signal);
  run.let_go();
  const Ran ran = run.resume();
  EXPECT_TRUE(ran.out.starts_with(c.report)) << ran.out;
  EXPECT_EQ(ran.err, "");
  if (as_init) {
    // The namespace's launcher passes on the status of its first process.
    EXPECT_EQ(ran.status, 128 + signal);
  } else {
    EXPECT_EQ(ran.status, -1);
    EXPECT_EQ(run.ended_by(), signal);
  }
}

const std::vector<Case>& cases() {
  static const std::vector<Case> all{
      {"new-project", {"new-project", "fresh"}, "tallowick: project created\n  manifest: "},
      {"delete-project", {"delete-project", "demo"}, "tallowick: project deleted\n"},
      {"create glyph",
       {"use-project", "demo", "create", "glyph", "--input", "../in/b.png"},
       "tallowick: glyph creation complete\n  project: demo\n"},
  };
  return all;
}

std::string row_name(const ::testing::TestParamInfo<std::tuple<Case, int, bool>>& row) {
  const auto& [c, signal, as_init] = row.param;
  return testing::row_name_of(c.what) + "_" + (signal == SIGTERM ? "SIGTERM" : "SIGHUP") +
         (as_init ? "_AsFirstProcess" : "");
}

INSTANTIATE_TEST_SUITE_P(CliCommandSignals, HandlersPutBack,
                         ::testing::Combine(::testing::ValuesIn(cases()),
                                            ::testing::Values(SIGTERM, SIGHUP), ::testing::Bool()),
                         row_name);

}  // namespace
}  // namespace tallowick
