/*
 * Covers the gate that looks for ffmpeg before a command goes on. ensure_ffmpeg_available calls
 * the given probe and, if that fails, either returns a failed outcome or announces the plan's
 * install command, runs it and probes again. The plan comes from installer_plan, and
 * ffmpeg_missing_message words the failure. HermeticHome, shell scripts and lambda probes stand in
 * for the real environment, programs and checks.
 */
#include "cli/ffmpeg_gate.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_home.h"

namespace tallowick {
namespace {

using testing::HermeticHome;

const std::string kLinuxLong =
    "FFmpeg was not found.\n\ntallowick requires FFmpeg for media processing and will not start "
    "without it.\n\nDetected system: Linux\nSuggested command:\n\n  sudo apt install ffmpeg\n\n"
    "Install FFmpeg, make sure `ffmpeg` is available on PATH, then restart tallowick.";
const std::string kShort =
    "FFmpeg was not found. Install FFmpeg and make sure `ffmpeg` is available on PATH before "
    "running tallowick.";

// The first line and the execute bits let the script be started by name through PATH like a real
// program.
void write_script(const std::filesystem::path& p, const std::string& body) {
  testing::write_file(p, "#!/bin/sh\n" + body + "\n");
  ::chmod(p.c_str(), 0755);
}

TEST(FfmpegGate, PlansOfTheHosts) {
  InstallerPlan win = installer_plan(Platform::Windows);
  EXPECT_EQ(win.system, "Windows");
  EXPECT_EQ(win.suggested_command,
            "winget install --id Gyan.FFmpeg --exact --accept-package-agreements "
            "--accept-source-agreements");
  EXPECT_EQ(win.program, "winget");
  // The Linux plan has a command to suggest but no program to run, which is why an automatic
  // install with it fails further down.
  EXPECT_EQ(installer_plan(Platform::Linux),
            (InstallerPlan{"Linux", "sudo apt install ffmpeg", std::nullopt, {}}));
}

TEST(FfmpegGate, MissingMessageFollowsPromptVariable) {
  HermeticHome home;
  struct Case {
    std::optional<std::string> value;
    bool short_form;
  };
  // The value is compared as text, not read as a number or a boolean: unset, empty and exactly "0"
  // keep the long message, while "00", " 0" and even "false" select the short one.
  for (const Case& c : std::vector<Case>{{std::nullopt, false},
                                         {"", false},
                                         {"0", false},
                                         {"1", true},
                                         {"00", true},
                                         {" 0", true},
                                         {"false", true}}) {
    SCOPED_TRACE(c.value.value_or("<unset>"));
    home.set("TALLOWICK_NO_FFMPEG_PROMPT", c.value);
    EXPECT_EQ(ffmpeg_missing_message(installer_plan(Platform::Linux)),
              c.short_form ? kShort : kLinuxLong);
  }
}

TEST(FfmpegGate, ProbeNeedsStatusZero) {
  HermeticHome home;
  // PATH holds only the test's own folder, so an ffmpeg installed on the host cannot be found; the
  // first probe runs before any script exists.
  home.set("PATH", (home.root() / "bin").string());
  EXPECT_FALSE(probe_ffmpeg());
  write_script(home.root() / "bin/ffmpeg", "exit 1");
  EXPECT_FALSE(probe_ffmpeg());
  write_script(home.root() / "bin/ffmpeg", "exit 0");
  EXPECT_TRUE(probe_ffmpeg());
}

// A check that a signal ends did not exit with status 0: ffmpeg counts as missing.
TEST(FfmpegGate, ProbeTakesAProgramKilledByASignalAsMissing) {
  HermeticHome home;
  home.set("PATH", (home.root() / "bin").string());
  for (const std::string signal : {"KILL", "SEGV", "TERM"}) {
    SCOPED_TRACE(signal);
    // $$ is the shell's own process id, so the script ends itself by the signal and never reaches
    // an exit status.
    write_script(home.root() / "bin/ffmpeg", "kill -" + signal + " $$");
    EXPECT_FALSE(probe_ffmpeg());
  }
}

TEST(FfmpegGate, OutcomesWithoutInstall) {
  HermeticHome home;
  InstallerPlan plan = installer_plan(Platform::Linux);
  auto present = [] { return true; };
  auto missing = [] { return false; };
  EXPECT_FALSE(ensure_ffmpeg_available({"doctor", true}, plan, present).failed);

  ::testing::internal::CaptureStderr();
  // Neither call may try an install, so stderr must stay empty: the first has a JSON id, which
  // rules it out even with the flag true, and the second has the flag false.
  CommandOutcome json = ensure_ffmpeg_available({"doctor", true}, plan, missing);
  CommandOutcome text = ensure_ffmpeg_available({std::nullopt, false}, plan, missing);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(json.failed);
  EXPECT_EQ(json.json_id, "doctor");
  EXPECT_EQ(json.error->error.full_text(), kLinuxLong);
  ASSERT_TRUE(text.failed);
  EXPECT_EQ(text.json_id, std::nullopt);
  EXPECT_EQ(text.error->error, Error(kLinuxLong));
}

TEST(FfmpegGate, AutoInstallOutcomes) {
  HermeticHome home;
  // The variable shortens the failure message but does not stop the install attempt.
  home.set("TALLOWICK_NO_FFMPEG_PROMPT", "1");
  home.set("PATH", (home.root() / "bin").string());
  // The Windows plan is used because it names a program to run; a script called winget plays its
  // part on this host.
  InstallerPlan winget = installer_plan(Platform::Windows);
  const std::string announce =
      "FFmpeg was not found.\nAttempting install with:\n\n  " + winget.suggested_command + "\n\n";
  int probes = 0;
  // The first probe fails and the second succeeds, as if the installer had put ffmpeg in place
  // between them.
  auto second_probe_finds = [&] { return ++probes > 1; };
  auto never = [] { return false; };
  struct Case {
    std::string label;
    InstallerPlan plan;
    // Unset means that no winget is on PATH; an unset failure below means that the gate lets the
    // command go on.
    std::optional<std::string> script;
    bool found_after;
    std::optional<std::string> failure;
    std::string stderr_text;
  };
  const InstallerPlan linux_plan = installer_plan(Platform::Linux);
  // The rows follow the attempt step by step: no program in the plan, program not found, nonzero
  // exit status, status 0 with ffmpeg still missing, and success. The announcement comes first in
  // each, even when nothing can be run. What the script echoes to its standard output is expected
  // on stderr.
  std::vector<Case> cases{
      {"no program", linux_plan, std::nullopt, false,
       kShort + "\n\nFFmpeg install command failed: no executable install command is available "
                "for Linux; run the suggested command manually",
       "FFmpeg was not found.\nAttempting install with:\n\n  sudo apt install ffmpeg\n\n"},
      {"not on PATH", winget, std::nullopt, false,
       kShort + "\n\nFFmpeg install command failed: could not resolve executable 'winget' from "
                "PATH for ffmpeg auto-install",
       announce},
      {"exits 1", winget, "echo installing; exit 1", false,
       kShort + "\n\nFFmpeg install command failed: installer exited with status 1",
       announce + "installing\n"},
      {"still missing", winget, "exit 0", false,
       kShort + "\n\nFFmpeg install command completed, but `ffmpeg` is still not on PATH. You may "
                "need to restart your terminal session.",
       announce},
      {"installed", winget, "exit 0", true, std::nullopt,
       announce + "FFmpeg install completed and is now available on PATH.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Each row starts without the script of the row before, and with the probe count at zero;
    // otherwise the first probe could already report ffmpeg as found and skip the install.
    std::filesystem::remove_all(home.root() / "bin");
    if (c.script) write_script(home.root() / "bin/winget", *c.script);
    probes = 0;
    ::testing::internal::CaptureStderr();
    CommandOutcome out =
        c.found_after ? ensure_ffmpeg_available({std::nullopt, true}, c.plan, second_probe_finds)
                      : ensure_ffmpeg_available({std::nullopt, true}, c.plan, never);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.stderr_text);
    EXPECT_EQ(out.failed, c.failure.has_value());
    EXPECT_EQ(out.json_id, std::nullopt);
    // The error is read only where a failure is expected, as a successful outcome need not hold
    // one.
    if (c.failure) {
      EXPECT_EQ(out.error->error, Error(*c.failure));
    }
  }
}

}  // namespace
}  // namespace tallowick
