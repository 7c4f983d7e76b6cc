// The install ('i') builds and installs only the project folder the session
// opened and the install held. Held by the kernel right after its hold and
// check, at its read of the project's manifest, while another terminal moves
// the project away and makes a new one of its name, or swaps it with another
// project: let go, it builds nothing of the project now at the name, installs
// no font and says that the project the session opened was replaced. Through the real
// key dispatch and install job, with and without kernel locks, and on bindfs
// and exFAT through exfat-fuse.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "support/eventually.h"
#include "support/fuse_mount.h"
#include "support/held_projects.h"
#include "support/removal_pause.h"
#include "support/system_call_traps.h"
#include "support/temp_home.h"
#include "support/without_kernel_locks.h"
#include "term/event.h"
#include "tui/jobs/slots.h"
#include "tui/model/load.h"
#include "tui/session/session.h"
#include "tui/state_fixtures.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;
using testing::held_by_writer;
using testing::HermeticHome;
using testing::KernelLocks;

using Change = testing::ProjectChange;

using Row = testing::HeldRow;

// The fonts installed below the user fonts folder.
std::vector<std::string> installed_fonts(const HermeticHome& home) {
  std::vector<std::string> found;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(home.user_fonts(), ec), end; !ec && it != end;
       it.increment(ec)) {
    if (it->path().extension() == ".ttf") found.push_back(it->path().filename().string());
  }
  return found;
}

// In the child: opens the project `alpha` as the session does, presses 'i' on
// the Glyphs screen, waits for the install job and writes the status line
// into `status`.
int install_alpha(const fs::path& work, const fs::path& status, KernelLocks locks) {
  if (locks == KernelLocks::Refused && !testing::refuse_system_calls({SYS_flock}, ENOLCK)) {
    return 2;
  }
  Result<TuiApp> loaded = load_app_state(work, work / "alpha/tallowick.toml", {});
  if (!loaded) return 3;
  TuiApp app = std::move(*loaded);
  app.view = View::Glyphs;
  if (!handle_key_event(app, term::char_press(U'i'))) return 4;
  const bool ended = testing::eventually([&] {
    poll_task_slots(app, clock().now_monotonic());
    return !app.install_task.busy();
  });
  if (!ended) return 5;
  testing::write_file(status, app.status.value_or(""));
  return 0;
}

using HeldProjectInstall = testing::HeldProjectTest<Row>;

TEST_P(HeldProjectInstall, BuildsAndInstallsNothingOfTheProjectThatTookTheName) {
  const Row& row = GetParam();
  const fs::path& alpha = first();
  const fs::path status = home().root() / "status";

  // Its first read of the manifest once it holds the project.
  testing::RemovalPause install(
      testing::RemovalPause::AtOpen{},
      [&, manifest = fs::weakly_canonical(alpha / "tallowick.toml")](const fs::path& opened) {
        return opened == manifest && held_by_writer(alpha);
      },
      [&] { return install_alpha(home().work(), status, row.locks); });
  ASSERT_TRUE(install.reached());
  change_the_project();

  ASSERT_EQ(install.finish(), 0);
  const std::string shown = testing::read_file(status);
  EXPECT_TRUE(shown.starts_with("project folder " + alpha.string() +
                                " was deleted or replaced since this session opened it; nothing "
                                "was written"))
      << shown;
  EXPECT_TRUE(name_left_as_it_was());
  EXPECT_TRUE(held_folder_is(first_before()));
  EXPECT_EQ(installed_fonts(home()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Places, HeldProjectInstall,
    ::testing::Values(
        Row{Change::MovedAwayAndRemade, KernelLocks::Taken, std::nullopt},
        Row{Change::SwappedWithAnother, KernelLocks::Taken, std::nullopt},
        Row{Change::MovedAwayAndRemade, KernelLocks::Refused, std::nullopt},
        Row{Change::SwappedWithAnother, KernelLocks::Refused, std::nullopt},
        Row{Change::MovedAwayAndRemade, KernelLocks::Taken, testing::FuseKind::Bindfs},
        Row{Change::SwappedWithAnother, KernelLocks::Taken, testing::FuseKind::Exfat}),
    testing::held_row_name<Row>);

}  // namespace
}  // namespace tallowick
