// The built program's locks where they are hard to keep: a stale lock taken
// over by two processes at the same moment, and a file system that cannot take
// the kernel's locks at all.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "font_build/build_lock.h"
#include "platform/lock_file.h"
#include "project/manifest.h"
#include "support/font_build_fixtures.h"
#include "support/removal_pause.h"
#include "support/result_matchers.h"
#include "support/run_tallowick.h"
#include "support/system_call_traps.h"
#include "support/temp_home.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;
using testing::Ran;
using testing::read_file;
using testing::run_tallowick;

// The id of a process that has ended and been reaped.
uint64_t gone_process_id() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return static_cast<uint64_t>(child);
}

// In a child process: runs the built program with `args`, its output going to
// `outputs` + ".out" and ".err"; returns only when it could not be run.
int exec_tallowick(const std::vector<std::string>& args, const fs::path& outputs) {
  const std::string out = outputs.string() + ".out";
  const std::string err = outputs.string() + ".err";
  const int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (out_fd < 0 || err_fd < 0 || ::dup2(out_fd, 1) < 0 || ::dup2(err_fd, 2) < 0) return 126;
  std::vector<std::string> words{TALLOWICK_BINARY};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  ::execv(argv[0], argv.data());
  return 127;
}

Ran outputs_of(int status, const fs::path& outputs) {
  return {status, read_file(outputs.string() + ".out"), read_file(outputs.string() + ".err")};
}

// The doctor's repair is held at the very removal of a killed build's stale
// lock while another build takes the project's build lock: that build's lock
// must stay, or a third build would run beside it.
TEST(CliLockFallbacks, RepairNeverRemovesTheLockOfABuildThatTookTheStaleOneOver) {
  testing::HermeticHome home;
  ASSERT_EQ(run_tallowick({"new-project", "p1"}).status, 0);
  const fs::path project = home.work() / "p1";
  const fs::path lock = project / kBuildLockFileName;
  testing::write_file(lock, lock_file_line(gone_process_id(), 1));
  const fs::path outputs = home.root() / "doctor";

  testing::RemovalPause doctor(testing::RemovalPause::named_as(lock), [&] {
    return exec_tallowick({"doctor", "--manifest", "p1/tallowick.toml", "--repair"}, outputs);
  });
  ASSERT_TRUE(doctor.reached());
  Result<std::optional<LockFileGuard>> build = try_acquire_build_lock(project);
  ASSERT_OK(build);
  doctor.let_go();
  const Ran repaired = outputs_of(doctor.finish(), outputs);
  EXPECT_NE(repaired.out.find("- [Warning/Repaired] stale_project_lock: removed stale project "
                              "lock p1/.tallowick-build.lock\n"),
            std::string::npos)
      << repaired.out << repaired.err;
  if (!*build) build = try_acquire_build_lock(project);
  ASSERT_OK(build);
  ASSERT_TRUE(build->has_value());
  ASSERT_TRUE(fs::exists(lock)) << "the build's lock was removed";
  EXPECT_EQ(read_file(lock).rfind("pid=" + std::to_string(::getpid()) + " ", 0), 0u);
}

// Where flock fails (ENOLCK: an NFS mount whose lock service is down;
// EOPNOTSUPP: some network file systems), edits of the manifest go on at once
// under the lock file that stands for the manifest's lock, and leave nothing.
TEST(CliLockFallbacks, ManifestEditsGoOnWhereTheFileSystemTakesNoKernelLock) {
  testing::HermeticHome home;
  ASSERT_EQ(run_tallowick({"new-project", "p1"}).status, 0);
  const fs::path project = home.work() / "p1";
  const fs::path manifest = project / "tallowick.toml";
  testing::write_picture_png(project / "images" / "g1.png", {"#"}, 1);
  testing::write_picture_png(home.root() / "g2.png", {"#"}, 1);
  struct Case {
    const char* name;
    int error;
    std::vector<std::string> args;
    std::string out;
    std::string in_manifest;
  };
  const Case cases[] = {
      {"configure, ENOLCK",
       ENOLCK,
       {"use-project", "p1", "configure", "glyph", "g1.png", "--threshold", "100"},
       "tallowick: configuration updated\n  manifest: " + manifest.string() + "\n",
       "\"g1.png\" = 100"},
      {"create, EOPNOTSUPP",
       EOPNOTSUPP,
       {"use-project", "p1", "create", "glyph", "--input", (home.root() / "g2.png").string(),
        "--threshold", "90"},
       "tallowick: glyph creation complete\n  project: p1\n  stages:  resolve, import, "
       "configure\n  source:  g2.png\n",
       "\"g2.png\" = 90"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path outputs = home.root() / "edit";
    const pid_t child = ::fork();
    if (child == 0) {
      if (!testing::refuse_system_calls({SYS_flock}, c.error)) ::_exit(125);
      ::_exit(exec_tallowick(c.args, outputs));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    const Ran ran = outputs_of(WIFEXITED(status) ? WEXITSTATUS(status) : -1, outputs);
    EXPECT_EQ(ran.status, 0) << ran.out << ran.err;
    EXPECT_EQ(ran.err, "");
    EXPECT_EQ(ran.out, c.out);
    EXPECT_NE(read_file(manifest).find(c.in_manifest), std::string::npos) << read_file(manifest);
    EXPECT_FALSE(fs::exists(AdvisoryLock::fallback_lock_path(manifest_lock_path(manifest))));
  }
}

}  // namespace
}  // namespace tallowick
