// A deletion refused while an import runs in another process namespace (a
// container sharing the project's folder, say), where the import's process id
// is another than here: the refusal names the import's process as the
// deletion's own namespace knows it, and where the import shows nowhere there,
// names no process at all rather than a wrong one. With the kernel's locks
// taken and refused, on the temporary folder and bindfs (exFAT keeps no record
// of the namespace a lock was made in).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "cli/cli_test_names.h"
#include "platform/process.h"
#include "support/font_build_fixtures.h"
#include "support/in_new_namespace.h"
#include "support/places.h"
#include "support/project_in_place.h"
#include "support/removal_pause.h"
#include "support/run_tallowick.h"
#include "support/system_call_traps.h"
#include "support/temp_home.h"
#include "support/without_kernel_locks.h"

namespace tallowick {
namespace {

using testing::InNewNamespace;

// Where the deletion runs.
struct Deletion {
  const char* what;
  bool own_namespace;  // in a new process namespace of its own, where the import shows nowhere
};
constexpr Deletion kDeletions[] = {
    {"deletion here", false},
    {"deletion in a namespace of its own", true},
};

constexpr testing::Place kPlaces[] = {
    testing::kPlacesWithKernelLocks[0], testing::kPlacesWithoutKernelLocks[0],
    testing::kPlacesWithKernelLocks[1], testing::kPlacesWithoutKernelLocks[1]};

class WorkInAnotherNamespace : public testing::ProjectInPlace<Deletion> {
 protected:
  void SetUp() override {
    const auto probe = run_process({"unshare", "--pid", "--fork", "--mount-proc", "true"});
    if (!probe || !probe->success()) {
      GTEST_SKIP() << "a new process namespace cannot be made here (unshare --pid --fork "
                      "--mount-proc): "
                   << (probe ? probe->stderr_text : probe.error().full_text());
    }
    ProjectInPlace::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    input_ = home_->root() / "second.png";
    testing::write_picture_png(input_, {"#"}, 1);
  }
  const Deletion& deletion() const { return std::get<1>(GetParam()); }
  Ran delete_alpha() const {
    if (!deletion().own_namespace) return run({"delete-project", "alpha"});
    const fs::path outputs = home_->root() / "deletion";
    InNewNamespace deleting({"delete-project", "alpha"}, outputs, locks());
    const pid_t child = ::fork();
    if (child == 0) ::_exit(deleting.exec());
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return testing::outputs_of_run(WIFEXITED(status) ? WEXITSTATUS(status) : -1, outputs);
  }

  fs::path input_;
};

// The import, in a new process namespace, is held at its look at the picture
// to import, holding the project. The deletion is refused, names the import
// by the id it has in the deletion's namespace (none where it has none there),
// and leaves the project as it is; let go, the import records its picture.
TEST_P(WorkInAnotherNamespace, ARefusalNamesTheImportAsTheDeletionKnowsIt) {
  const fs::path import_outputs = home_->root() / "import";
  InNewNamespace importing({"use-project", "alpha", "create", "glyph", "--input", input_.string()},
                           import_outputs, locks());
  testing::RemovalPause import(testing::RemovalPause::AtLook{},
                               testing::RemovalPause::named_as(input_),
                               [&] { return importing.exec(); });
  ASSERT_TRUE(import.reached());
  const std::string process =
      deletion().own_namespace ? std::string("unknown") : std::to_string(import.held_process());

  const Ran refused = delete_alpha();
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, "an import into this project is running (process " + process +
                             "); wait before deleting a project\n");
  EXPECT_EQ(testing::entry_names(home_->work()), std::vector<std::string>{"alpha"});

  import.let_go();
  const Ran imported = testing::outputs_of_run(import.finish(), import_outputs);
  EXPECT_EQ(imported.status, 0) << imported.err;
  EXPECT_EQ(testing::entry_names(project_ / "images"),
            (std::vector<std::string>{"first.png", "second.png"}));
}

INSTANTIATE_TEST_SUITE_P(Places, WorkInAnotherNamespace,
                         ::testing::Combine(::testing::ValuesIn(kPlaces),
                                            ::testing::ValuesIn(kDeletions)),
                         testing::place_case_row_name<Deletion>);

}  // namespace
}  // namespace tallowick
