// `doctor --repair` beside another process that holds a project alone, as a
// deletion or a rename does (suspended part way, say): the repair waits for
// the project as long as every writer does, then reports that it could not
// repair it, with what it found there, rather than a healthy verdict. Only a
// project that is gone is passed over in silence (see the project hold tests).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "doctor_fixture.h"
#include "platform/clock.h"
#include "platform/folder_lock.h"
#include "support/eventually.h"
#include "support/run_tallowick.h"
#include "support/wait_clock.h"

namespace tallowick::testing {
namespace {

namespace fs = std::filesystem;

// The entry of a picture the glyph lock gives the code point of a.png again.
constexpr std::string_view kDuplicateCodepoint =
    R"j({ "source_file": "b.png", "codepoint": "U+F0000", "image_fingerprint": "fnv1a64:0000000000000005", "active": true })j";

// The program's command line (the same entry point as the built program's)
// run in a child process of the test, under a clock whose waits pass at once:
// the 15 s for which a writer waits for a project held alone run out without
// taking that time. Its exit status and what it printed.
Ran run_command_line_without_waiting(const std::vector<std::string>& args,
                                     const fs::path& outputs) {
  const fs::path out = outputs.string() + ".out";
  const fs::path err = outputs.string() + ".err";
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out_fd < 0 || err_fd < 0 || ::dup2(out_fd, 1) < 0 || ::dup2(err_fd, 2) < 0) ::_exit(90);
    InstantWaitClock instant;
    ScopedClock scoped(instant.make());
    std::vector<std::string> argv{"tallowick"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> pointers;
    for (std::string& arg : argv) pointers.push_back(arg.data());
    pointers.push_back(nullptr);
    const int status = cli_main(static_cast<int>(argv.size()), pointers.data());
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(status);
  }
  int status = -1;
  const bool ended = eventually([&] { return ::waitpid(pid, &status, WNOHANG) == pid; });
  if (!ended) {
    ADD_FAILURE() << "the command did not end";
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(out), read_file(err)};
}

TEST(DoctorHeldProject, ARepairOfAProjectHeldElsewhereReportsWhatItCouldNotRepair) {
  DoctorFixture fx;
  write_file(fx.project_dir / "images/b.png", "not decoded by the doctor");
  fx.write_lock(std::string(kHealthyLockEntries) + ",\n    " + std::string(kDuplicateCodepoint));
  const std::string damaged = read_file(fx.lock);
  Result<FolderLock> deletion = FolderLock::open(fx.project_dir);
  ASSERT_TRUE(deletion) << deletion.error().full_text();
  ASSERT_EQ(deletion->try_lock(false), LockAttempt::Taken);

  const Ran repaired = run_command_line_without_waiting(
      {"doctor", "--repair", "--manifest", fx.manifest.string()}, fx.home.root() / "doctor");
  EXPECT_EQ(repaired.status, 0) << repaired.err;
  EXPECT_EQ(repaired.err, "");
  const std::string project = fx.project_dir.string();
  EXPECT_EQ(repaired.out,
            "tallowick doctor: issues detected\n"
            "  warnings:    0\n"
            "  errors:      2\n"
            "  repaired:    0\n"
            "  install-dir: " +
                fx.managed.string() +
                "\n"
                "  registry:    " +
                fx.registry.string() +
                "\n"
                "  manifest:    " +
                fx.manifest.string() +
                "\n"
                "  project-id:  demo-id\n"
                "\n"
                "- [Info/Ok] registry_readable: Unicode registry is readable with 1 assignment(s)\n"
                "- [Info/Ok] install_metadata_consistent: install metadata references existing "
                "TTF files\n"
                "- [Info/Ok] installed_ttfs_tracked: all installed TTF files are tracked by "
                "metadata\n"
                "- [Error/Issue] project_repair_failed: failed to repair project " +
                project + ": timed out waiting for project folder lock " + project +
                " (run `tallowick doctor --repair`)\n"
                "- [Info/Ok] project_sources_visible: project has 4 source image(s) in " +
                project +
                "/images\n"
                "- [Error/Issue] glyph_lock_duplicate_codepoint: duplicate codepoint U+F0000 in " +
                fx.lock.string() +
                "\n"
                "- [Info/Ok] registry_project_range_ok: project owns Unicode range "
                "U+F0000..U+F000F\n");
  EXPECT_EQ(read_file(fx.lock), damaged);
  EXPECT_FALSE(fs::exists(fx.build_lock));
}

}  // namespace
}  // namespace tallowick::testing
