/*
 * Runs real children, largely /bin/sh scripts, through run_process and run_external_command and
 * checks what comes back: the streams, the exit code or signal, the timeout mark and the error
 * from feeding input. A typical test fills a ProcessOptions, runs one script and compares the
 * ProcessOutput. Where a program is called by bare name, FakePrograms supplies it and its record
 * of calls shows which arguments arrived. A request to shut down is state shared by the whole
 * process, so the tests that raise one from a helper thread join that thread and withdraw the
 * request before they assert anything about the result.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/shutdown.h"
#include "support/eventually.h"
#include "support/fake_programs.h"
#include "support/result_matchers.h"
#include "support/temp_home.h"

namespace tallowick {
namespace {

using testing::FakePrograms;

TEST(RunProcess, CapturesBothStreamsAndTheExitCode) {
  auto r = run_process({"/bin/sh", "-c", "printf out; printf err >&2; exit 3"});
  ASSERT_OK(r);
  // Comparing the whole struct also pins the fields that an ordinary exit must leave unset, such
  // as signal and stdin_error.
  EXPECT_EQ(*r, (ProcessOutput{.exit_code = 3,
                               .signal = std::nullopt,
                               .stdout_text = "out",
                               .stderr_text = "err",
                               .timed_out = false,
                               .stdin_error = std::nullopt}));
  // A non-zero exit is still a value, not an error: the run worked, and it is the program that
  // reports failure.
  EXPECT_FALSE(r->success());
  EXPECT_EQ(r->status_text(), "exit code 3");
}

TEST(RunProcess, PassesArgumentsExactlyWithoutAShell) {
  FakePrograms fakes;
  fakes.add("tool", "exit 0");
  // A shell would alter each of these: split at the blank, expand $HOME, strip the quotes, drop
  // the empty word, match files for the star and end the command at the line break.
  std::vector<std::string> args = {"a b", "$HOME", "'q'", "", "*", "line\nbreak"};
  std::vector<std::string> argv = {"tool"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto r = run_process(argv);
  ASSERT_OK(r);
  EXPECT_TRUE(r->success());
  // The record has one entry per call and leaves out the program's own name, so a single call
  // gives a list holding just args.
  EXPECT_EQ(fakes.calls("tool"), std::vector<std::vector<std::string>>{args});
}

TEST(RunProcess, MissingProgramCannotStart) {
  FakePrograms fakes(FakePrograms::PathMode::Replace);
  fakes.add_non_executable("notexec");
  // Three ways not to be found: in no folder of PATH, on PATH but not executable, and a path whose
  // folder does not exist.
  for (std::string program : {"no-such-program-xyz", "notexec", "/no/such/dir/prog"}) {
    SCOPED_TRACE(program);
    auto r = run_process({program});
    ASSERT_FALSE(r);
    // A file on PATH that cannot be executed counts as not found, hence error 2. The next test
    // names such a file by its path and gets error 13 instead.
    EXPECT_EQ(r.error().full_text(), "No such file or directory (os error 2)");
  }
}

TEST(RunProcess, NonExecutableFileByPathCannotStart) {
  FakePrograms fakes;
  auto file = fakes.add_non_executable("plain");
  auto r = run_process({file.string()});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().full_text(), "Permission denied (os error 13)");
}

TEST(RunProcess, StandardInputIsTheNullDevice) {
  // With no input given, cat must meet the end of file at once. If it inherited the test's own
  // input it could wait for a terminal and never reach the echo.
  auto r = run_process({"/bin/sh", "-c", "cat; echo done"});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->stdout_text, "done\n");
}

TEST(RunProcess, FeedsStandardInputWhenGiven) {
  // More than a Linux pipe holds by default (65536 bytes). Since cat writes back what it reads,
  // the parent must read and write in turn, or both sides would block on full pipes.
  std::string big(300000, 'x');
  ProcessOptions options;
  options.stdin_text = big;
  auto r = run_process({"/bin/cat"}, options);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->stdout_text, big);
}

TEST(RunProcess, ChildThatStopsReadingInputDoesNotKillUs) {
  ProcessOptions options;
  // 1048576 bytes cannot fit in the default pipe buffer, so some of the writing has to meet a
  // closed reading end. By default that raises SIGPIPE, which would end the test process itself.
  options.stdin_text = std::string(1 << 20, 'y');
  auto r = run_process({"/bin/sh", "-c", "exit 0"}, options);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->success());
  // The refused input is reported, and the child was still waited for.
  EXPECT_TRUE(r->stdin_error.has_value());
  EXPECT_EQ(r->exit_code, 0);
}

TEST(RunProcess, FeedsStandardInputWhateverHappensToTheOutput) {
  // The setting concerns the child's output, and the input must arrive the same way under all
  // three values.
  for (ProcessStdio stdio : {ProcessStdio::Capture, ProcessStdio::Null, ProcessStdio::Inherit}) {
    SCOPED_TRACE(static_cast<int>(stdio));
    testing::TempDir dir;
    ProcessOptions options;
    options.stdio = stdio;
    options.stdin_text = "text\nwith two lines";
    // Generous on purpose: it only turns a hang into a failed check, as when cat never sees the
    // end of its input.
    options.time_limit = std::chrono::seconds(60);
    // The child writes to a file because its standard output is not returned under Null and
    // Inherit.
    auto r = run_process({"/bin/sh", "-c", "cat > " + testing::shell_quote((dir / "got").string())},
                         options);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->success());
    EXPECT_FALSE(r->timed_out);
    EXPECT_EQ(r->stdin_error, std::nullopt);
    EXPECT_EQ(testing::read_file(dir / "got"), "text\nwith two lines");
  }
}

TEST(RunProcess, TimeLimitKillsAChildThatDoesNotFinish) {
  // Either the streams stay open past the limit (a child that neither reads
  // nor writes), or they are done and the child itself does not exit.
  struct Case {
    ProcessStdio stdio;
    std::optional<std::string> input;
  };
  // The first case has idle pipes that stay open. In the second, 1 MiB of input that nobody reads
  // is still being written when the limit passes. In the third the few bytes fit into the pipe, so
  // feeding is finished and only the exit is awaited.
  for (const Case& c : {Case{ProcessStdio::Capture, std::nullopt},
                        Case{ProcessStdio::Capture, std::string(1 << 20, 'z')},
                        Case{ProcessStdio::Null, std::string("small")}}) {
    SCOPED_TRACE(static_cast<int>(c.stdio));
    ProcessOptions options;
    options.stdio = c.stdio;
    options.stdin_text = c.input;
    options.time_limit = std::chrono::milliseconds(150);
    // With exec, sleep takes over the shell's process, so the kill hits the process that holds the
    // pipes. A separate sleep could survive its shell and keep them open for 30 seconds.
    auto r = run_process({"/bin/sh", "-c", "exec sleep 30"}, options);
    ASSERT_TRUE(r);
    // Running out of time is reported inside an ordinary result: the mark tells this SIGKILL from
    // one that came from elsewhere.
    EXPECT_TRUE(r->timed_out);
    EXPECT_EQ(r->signal, SIGKILL);
    EXPECT_FALSE(r->success());
  }
}

TEST(RunProcess, ChildWithinItsTimeLimitIsNotMarked) {
  ProcessOptions options;
  options.time_limit = std::chrono::seconds(60);
  auto r = run_process({"/bin/sh", "-c", "printf ok; exit 2"}, options);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (ProcessOutput{.exit_code = 2,
                               .signal = std::nullopt,
                               .stdout_text = "ok",
                               .stderr_text = "",
                               .timed_out = false,
                               .stdin_error = std::nullopt}));
}

TEST(RunProcess, LargeOutputOnBothPipesDoesNotDeadlock) {
  // Each stream far exceeds a pipe's buffer; reading one at a time would hang.
  auto r = run_process({"/bin/sh", "-c",
                        "i=0; while [ $i -lt 2000 ]; do "
                        "echo 0123456789012345678901234567890123456789012345678901234567890123; "
                        "echo abcdefghijabcdefghijabcdefghijabcdefghijabcdefghijabcdefghijabc >&2; "
                        "i=$((i+1)); done"});
  ASSERT_TRUE(r);
  // Each line is 64 digits and a newline, so 130000 bytes here. The other stream has 63 letters
  // and a newline, so 128000.
  EXPECT_EQ(r->stdout_text.size(), 2000u * 65);
  EXPECT_EQ(r->stderr_text.size(), 2000u * 64);
}

TEST(RunProcess, SignalDeathIsWorded) {
  auto r = run_process({"/bin/sh", "-c", "kill -9 $$"});
  ASSERT_TRUE(r);
  // The code stays empty instead of taking the shell's convention of 128 plus the signal, which
  // would be 137 here.
  EXPECT_EQ(r->exit_code, std::nullopt);
  EXPECT_EQ(r->signal, SIGKILL);
  EXPECT_FALSE(r->success());
  EXPECT_EQ(r->status_text(), "killed by signal 9 (SIGKILL)");
}

TEST(RunProcess, WorkingFolderAndExtraEnvironment) {
  testing::HermeticHome home;
  testing::TempDir dir;
  ProcessOptions options;
  options.working_dir = dir.path().string();
  // One variable is new and the other replaces a value that the child would otherwise inherit.
  options.env = {{"TW_ONE", "1"}, {"HOME", "/elsewhere"}};
  auto r = run_process({"/bin/sh", "-c", "pwd; echo \"$TW_ONE\"; echo \"$HOME\""}, options);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->stdout_text, dir.path().string() + "\n1\n/elsewhere\n");
}

TEST(RunProcess, NoOtherDescriptorReachesTheChild) {
  // A descriptor opened without close-on-exec must still not leak.
  int fd = ::open("/dev/null", O_RDONLY);
  // A lower number would be one of the standard streams, which the child has anyway, and the test
  // would prove nothing.
  ASSERT_GE(fd, 3);
  // Here /proc/self is ls itself. If the open descriptor had come through as 3, ls would need
  // another number for the folder and the list would grow by a line.
  auto r = run_process({"/bin/sh", "-c", "ls /proc/self/fd"});
  ::close(fd);
  ASSERT_TRUE(r);
  // 0, 1, 2 and the descriptor ls opens to read the folder.
  EXPECT_EQ(r->stdout_text, "0\n1\n2\n3\n");
}

TEST(RunProcess, NullStdioCapturesNothing) {
  ProcessOptions options;
  // Dropping the output must not lose the exit code: 4 is still reported below.
  options.stdio = ProcessStdio::Null;
  auto r = run_process({"/bin/sh", "-c", "echo out; echo err >&2; exit 4"}, options);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (ProcessOutput{.exit_code = 4,
                               .signal = std::nullopt,
                               .stdout_text = "",
                               .stderr_text = "",
                               .timed_out = false,
                               .stdin_error = std::nullopt}));
}

TEST(ProcessOutput, StatusTexts) {
  struct Case {
    ProcessOutput output;
    std::string text;
  };
  // Two forms are covered: a code is printed as it is, while a signal gets both its number and its
  // name.
  std::vector<Case> cases = {
      {{.exit_code = 0,
        .signal = std::nullopt,
        .stdout_text = "",
        .stderr_text = "",
        .timed_out = false,
        .stdin_error = std::nullopt},
       "exit code 0"},
      {{.exit_code = 255,
        .signal = std::nullopt,
        .stdout_text = "",
        .stderr_text = "",
        .timed_out = false,
        .stdin_error = std::nullopt},
       "exit code 255"},
      {{.exit_code = std::nullopt,
        .signal = SIGSEGV,
        .stdout_text = "",
        .stderr_text = "",
        .timed_out = false,
        .stdin_error = std::nullopt},
       "killed by signal 11 (SIGSEGV)"},
      {{.exit_code = std::nullopt,
        .signal = SIGTERM,
        .stdout_text = "",
        .stderr_text = "",
        .timed_out = false,
        .stdin_error = std::nullopt},
       "killed by signal 15 (SIGTERM)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.output.status_text(), c.text);
  }
}

TEST(RunExternalCommand, FailedRunIsOneMessage) {
  testing::HermeticHome home;
  FakePrograms fakes(FakePrograms::PathMode::Replace);
  // The text is trimmed at both ends for the message: two blanks, done, a blank and a newline
  // become just "done".
  fakes.add("tool", "printf '  done \\n'; exit 3");
  // Octal 377 is the byte 0xFF, which can never occur in valid UTF-8.
  fakes.add("bad-utf8", "printf 'a\\377b' >&2; exit 4");

  auto result = run_external_command({"tool", "x"}, "Label");
  ASSERT_FALSE(result);
  // The chain has a single entry, so the status and both streams sit in one message. The stderr
  // heading stays even though nothing was written there.
  EXPECT_EQ(
      result.error().chain(),
      std::vector<std::string>{"Label failed with status exit code: 3\nstdout:\ndone\nstderr:\n"});
  EXPECT_EQ(fakes.calls("tool"), (std::vector<std::vector<std::string>>{{"x"}}));

  auto lossy = run_external_command({"bad-utf8"}, "L");
  ASSERT_FALSE(lossy);
  // The bad byte becomes U+FFFD, which is EF BF BD in UTF-8. The literal is split before the b
  // because the hex escape would otherwise take it in as another digit.
  EXPECT_EQ(lossy.error().message(),
            "L failed with status exit code: 4\nstdout:\n\nstderr:\na\xEF\xBF\xBD"
            "b");

  fakes.add("ok", "echo fine");
  EXPECT_TRUE(run_external_command({"ok"}, "L"));
}

TEST(RunExternalCommand, StatusTexts) {
  struct Case {
    int code;
    std::string expected;
  };
  // Codes from zero up are shown in decimal and negative ones as unsigned hex. The two middle
  // values of the range mark the border: 0x7fffffff is the largest int and still decimal,
  // 0x80000000 the smallest and already hex.
  std::vector<Case> cases = {
      {3, "exit code: 3"},
      {0x7fffffff, "exit code: 2147483647"},
      {static_cast<int>(0xC0000135u), "exit code: 0xc0000135"},
      {static_cast<int>(0x80000000u), "exit code: 0x80000000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    ProcessOutput output;
    output.exit_code = c.code;
    EXPECT_EQ(external_status_text(output), c.expected);
  }
}

TEST(RunProcess, AProgramThatIsEndingEndsItsChildAndFails) {
  // The child records its id and then outlasts any test: on its pipes (still
  // open), after closing them, with no pipes at all, and one that ignores
  // SIGTERM (killed after the grace time).
  struct Case {
    const char* what;
    ProcessStdio stdio;
    const char* script;
  };
  // The exec in the first three scripts keeps the shell's id, so the id written to the file is
  // that of the sleeping process. The last script stays a shell, because it is the shell's trap
  // that has to ignore SIGTERM.
  const std::vector<Case> cases = {
      {"pumping its output", ProcessStdio::Capture, "echo $$ > \"$1\"; exec sleep 30"},
      {"streams closed", ProcessStdio::Capture, "echo $$ > \"$1\"; exec sleep 30 >&- 2>&-"},
      {"no pipes", ProcessStdio::Null, "echo $$ > \"$1\"; exec sleep 30"},
      {"ignoring SIGTERM", ProcessStdio::Capture,
       "trap '' TERM; echo $$ > \"$1\"; while :; do sleep 0.05; done"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    const std::filesystem::path pid_file = dir.path() / "pid";
    ProcessOptions options;
    options.stdio = c.stdio;
    std::thread stopper([&] {
      // The shell creates the file before echo writes to it, so existence alone is not enough. An
      // earlier request could end the child before its id is recorded, and the parsing below would
      // then fail.
      while (!std::filesystem::exists(pid_file) || testing::read_file(pid_file).empty()) {
        std::this_thread::yield();
      }
      request_shutdown();
    });
    // The word after the script becomes $0, which makes the file's path $1.
    auto r = run_process({"/bin/sh", "-c", c.script, "sh", pid_file.string()}, options);
    // Joining first makes sure the request has been made before it is withdrawn; the other way
    // round it could stay set for the next case. Both steps come before the assertions, since a
    // failing one leaves the test at once.
    stopper.join();
    clear_shutdown_request();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().full_text(), "stopped because tallowick is ending");
    const uint64_t pid = std::stoull(testing::read_file(pid_file));
    EXPECT_FALSE(process_exists(pid)) << "the child is ended and reaped";
  }
  // Once the request is withdrawn, children run as before.
  auto after = run_process({"/bin/sh", "-c", "echo ok"});
  ASSERT_TRUE(after);
  EXPECT_EQ(after->stdout_text, "ok\n");
}

// A child left to finish is waited for through a request to stop, in a
// process group of its own, and its output is returned as usual.
TEST(RunProcess, AChildLeftToFinishOutlivesAStopRequestInAGroupOfItsOwn) {
  testing::TempDir dir;
  const std::filesystem::path gate = dir.path() / "gate";
  const testing::FifoGate held(gate);
  ASSERT_TRUE(held.ready());
  ProcessOptions options;
  options.own_process_group = true;
  options.finish_when_stopping = true;
  std::thread stopper([&] {
    // The child creates "up" and then blocks reading the gate, so the request is certain to find
    // it running.
    ASSERT_TRUE(testing::eventually([&] { return std::filesystem::exists(dir.path() / "up"); }))
        << "the child's start";
    // The gate opens only after the request. A child ended by the request would never reach the
    // commands that print its ids.
    request_shutdown();
    EXPECT_TRUE(held.open());
  });
  // Fields 1 and 5 of the child's stat: its id and its process group's.
  auto r = run_process({"/bin/sh", "-c",
                        ": > \"$1/up\"; read line < \"$1/gate\"; set -- $(cat /proc/$$/stat); "
                        "echo \"$1 $5\"",
                        "sh", dir.path().string()},
                       options);
  stopper.join();
  clear_shutdown_request();
  ASSERT_OK(r);
  EXPECT_TRUE(r->success()) << r->stderr_text;
  std::istringstream fields(r->stdout_text);
  std::string pid, group;
  fields >> pid >> group;
  EXPECT_FALSE(pid.empty());
  // A process that leads its own group has a group id equal to its process id.
  EXPECT_EQ(group, pid) << "the child's process group";
}

TEST(ProcessExists, TellsRunningFromEndedAndKeepsIdsThatNameNoProcess) {
  // The shell prints its own id, and run_process has already waited for it on return, so the id no
  // longer names a process.
  auto ended = run_process({"/bin/sh", "-c", "echo $$"});
  ASSERT_TRUE(ended);
  struct Case {
    const char* what;
    uint64_t pid;
    bool exists;
  };
  // The last two ids cannot be tested as a process, and the answer is true so that they are not
  // taken for ended. Cut to 32 bits, 1 << 40 would turn into 0.
  const std::vector<Case> cases = {
      {"this process", static_cast<uint64_t>(::getpid()), true},
      {"its parent", static_cast<uint64_t>(::getppid()), true},
      {"an ended child", std::stoull(ended->stdout_text), false},
      {"0 (a process group, not a process)", 0, true},
      {"beyond the range of ids", uint64_t{1} << 40, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(process_exists(c.pid), c.exists);
  }
}

}  // namespace
}  // namespace tallowick
