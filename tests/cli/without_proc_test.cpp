// Commands run where /proc is not mounted (a chroot, a small container). The
// program reaches a project folder it holds through /proc/self/fd: without it,
// a command that writes into a project refuses before it changes anything,
// with one plain line, and never goes on by the project's path; one that only
// reads, and the making of a new project, do their whole work. On the
// temporary folder, bindfs and exFAT.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "cli/cli_test_names.h"
#include "platform/process.h"
#include "support/doctor_tree_snapshot.h"
#include "support/font_build_fixtures.h"
#include "support/places.h"
#include "support/project_in_place.h"
#include "support/run_tallowick.h"
#include "support/temp_home.h"
#include "support/without_kernel_locks.h"

namespace tallowick {
namespace {

// What the sanitizers of a test build read from /proc as they start, before
// the program runs: their options (leak checking off, as it reads /proc at
// the end) and the program's name. Nothing the program itself looks for.
constexpr char kSanitizerOptions[] = "ASAN_OPTIONS=detect_leaks=0";

// In a child process of the test: moves it into a mount namespace of its own
// where /proc is an empty tmpfs, but for what the sanitizers read. 0 when
// done, else the errno of the step that failed.
int hide_proc() {
  if (::unshare(CLONE_NEWNS) != 0) return errno;
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return errno;
  if (::mount("none", "/proc", "tmpfs", 0, nullptr) != 0) return errno;
  if (::mkdir("/proc/self", 0755) != 0) return errno;
  const int fd = ::open("/proc/self/environ", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return errno;
  const bool written =
      ::write(fd, kSanitizerOptions, sizeof kSanitizerOptions) == sizeof kSanitizerOptions;
  ::close(fd);
  if (!written) return EIO;
  if (::symlink(TALLOWICK_BINARY, "/proc/self/exe") != 0) return errno;
  return 0;
}

// The exit status of the child `child`, waited for (-1 when it did not exit).
int status_of(pid_t child) {
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Why /proc cannot be hidden from a child here, or empty when it can.
std::string why_proc_stays() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(hide_proc());
  const int error = status_of(child);
  if (error == 0) return "";
  return "no mount namespace without /proc can be made here (unshare --mount, then a tmpfs "
         "over /proc): " +
         std::string(std::strerror(error));
}

// One command run without /proc, and how it ends.
struct WithoutProc {
  const char* what;
  std::vector<std::string> args;
  int status;
  // What it prints, as with_work reads it.
  std::string out;
  std::string err;
  // The entries it adds to the working folder; none for a refusal.
  std::vector<std::string> made = {};
};

// `text` with "{work}" for the working folder `work`, "{root}" for the
// folder above it and "{id}" for the project id of alpha.
std::string with_work(std::string text, const fs::path& work) {
  const std::string id = [&] {
    const std::string manifest =
        testing::read_file_that_may_go(work / "alpha" / "tallowick.toml").value_or("");
    const std::size_t at = manifest.find("project_id = \"");
    return at == std::string::npos ? std::string() : manifest.substr(at + 14, 32);
  }();
  for (const auto& [mark, value] : {std::pair<std::string, std::string>{"{work}", work.string()},
                                    {"{root}", work.parent_path().string()},
                                    {"{id}", id}}) {
    for (std::size_t at; (at = text.find(mark)) != std::string::npos;) {
      text.replace(at, mark.size(), value);
    }
  }
  return text;
}

const std::string kRefused =
    "cannot work in project folder {work}/alpha: /proc/self/fd does not show this process's open "
    "files (is /proc mounted?); nothing was changed\n";

std::vector<WithoutProc> cases() {
  return {
      {"a deletion", {"delete-project", "alpha"}, 1, "", kRefused},
      {"an import",
       {"use-project", "alpha", "create", "glyph", "--input", "../second.png"},
       1,
       "",
       kRefused},
      {"an import and its build",
       {"use-project", "alpha", "create", "glyph", "--input", "../second.png", "--build"},
       1,
       "",
       kRefused},
      {"a build", {"use-project", "alpha", "build"}, 1, "", kRefused},
      {"a manifest edit",
       {"use-project", "alpha", "configure", "glyph", "first.png", "--threshold", "50"},
       1,
       "",
       kRefused},
      // The project is checked as a report does, under a finding that says
      // why it was not repaired.
      {"a repair",
       {"use-project", "alpha", "doctor", "--repair"},
       0,
       "tallowick doctor: issues detected\n"
       "  warnings:    2\n"
       "  errors:      1\n"
       "  repaired:    0\n"
       "  install-dir: {root}/home/.local/share/fonts/tallowick\n"
       "  registry:    {root}/home/.local/share/fonts/tallowick/.unicode-registry.json\n"
       "  manifest:    {work}/alpha/tallowick.toml\n"
       "  project-id:  {id}\n"
       "\n"
       "- [Info/Ok] install_dir_missing: managed install directory does not exist yet: "
       "{root}/home/.local/share/fonts/tallowick\n"
       "- [Info/Ok] registry_readable: Unicode registry is readable with 0 assignment(s)\n"
       "- [Error/Issue] project_repair_failed: failed to repair project {work}/alpha: " +
           kRefused.substr(0, kRefused.size() - 1) +
           " (run `tallowick doctor --repair`)\n"
           "- [Info/Ok] project_sources_visible: project has 1 source image(s) in "
           "{work}/alpha/images\n"
           "- [Warning/Issue] glyph_lock_missing: glyph lock is missing at "
           "{work}/alpha/tallowick.lock (run a build to create it)\n"
           "- [Warning/Issue] registry_project_missing: project has no Unicode range assignment "
           "in registry (run `tallowick doctor --repair`)\n",
       ""},
      {"a listing", {"list", "projects"}, 0, "projects:\n  - alpha (alpha, font: Alpha)\n", ""},
      {"a new project",
       {"new-project", "beta"},
       0,
       "tallowick: project created\n  manifest: {work}/beta/tallowick.toml\n",
       "",
       {"beta", "beta/build", "beta/images", "beta/tallowick.toml"}},
  };
}

class WithoutProcTest : public testing::InPlace<testing::Place> {
 protected:
  void SetUp() override {
    if (const std::string why = why_proc_stays(); !why.empty()) GTEST_SKIP() << why;
    InPlace::SetUp();
    if (IsSkipped()) return;
    fakes_.add("fc-cache");
    home_.emplace();
    ASSERT_EQ(testing::run_tallowick({"new-project", "alpha"}).status, 0);
    testing::write_picture_png(home_->work() / "alpha" / "images" / "first.png", {"#"}, 1);
    testing::write_picture_png(home_->work().parent_path() / "second.png", {"#"}, 1);
  }

  // The program with `args` in a child process without /proc, with the
  // place's locks.
  Ran run_without_proc(const std::vector<std::string>& args) const {
    const fs::path outputs = home_->root() / "run";
    const pid_t child = ::fork();
    if (child == 0) {
      if (hide_proc() != 0) ::_exit(124);
      ::_exit(exec(args, outputs));
    }
    return testing::outputs_of_run(status_of(child), outputs);
  }

  testing::FakePrograms fakes_;
  std::optional<testing::HermeticHome> home_;
};

// Each command against the project alpha, in turn: the refusals leave the
// working folder as it was, byte for byte; a command that does its work
// adds what it makes and changes nothing else.
TEST_P(WithoutProcTest, EachCommandDoesItsWholeWorkOrChangesNothing) {
  const fs::path work = fs::canonical(home_->work());
  for (const WithoutProc& row : cases()) {
    SCOPED_TRACE(row.what);
    std::vector<std::string> args;
    for (const std::string& word : row.args) args.push_back(with_work(word, work));
    const testing::TreeSnapshot before = testing::snapshot_tree(work);

    const Ran ran = run_without_proc(args);
    EXPECT_EQ(ran.status, row.status);
    EXPECT_EQ(ran.out, with_work(row.out, work));
    EXPECT_EQ(ran.err, with_work(row.err, work));

    testing::TreeSnapshot after = testing::snapshot_tree(work);
    std::vector<std::string> made;
    for (auto it = after.begin(); it != after.end();) {
      if (before.contains(it->first)) {
        ++it;
        continue;
      }
      made.push_back(it->first);
      it = after.erase(it);
    }
    EXPECT_EQ(made, row.made);
    EXPECT_EQ(after, before) << testing::describe_tree_changes(before, after);
  }
  // The project refused its deletion and is listed as ever, here and by a
  // listing with /proc, which finds nothing to sweep.
  const Ran listed = testing::run_tallowick({"list", "projects"});
  EXPECT_EQ(listed.out, "projects:\n  - alpha (alpha, font: Alpha)\n  - beta (beta, font: Beta)\n");
  EXPECT_EQ(entry_names(work), (std::vector<std::string>{"alpha", "beta"}));
}

INSTANTIATE_TEST_SUITE_P(Places, WithoutProcTest,
                         ::testing::ValuesIn(testing::kPlacesWithKernelLocks),
                         testing::place_row_name);

}  // namespace
}  // namespace tallowick
