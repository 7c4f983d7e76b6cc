// install-font builds the project and installs the font of that very build: no
// other build of the project runs between the two, so the font installed is
// the one the command reports, and no build replaces the output folder while
// the install holds the font open (on FUSE that leaves hidden names behind).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "font_build/build_lock.h"
#include "install/font_codepoints.h"
#include "support/fake_programs.h"
#include "support/font_build_fixtures.h"
#include "support/fuse_mount.h"
#include "support/install_place.h"
#include "support/row_names.h"
#include "support/stoppable_run.h"
#include "support/temp_home.h"
#include "support/without_kernel_locks.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using testing::KernelLocks;
using testing::Ran;
using testing::read_file;

// Whether process `pid` has the file `path` open.
bool holds_open(pid_t pid, const fs::path& path) {
  std::error_code ec;
  const fs::path wanted = fs::weakly_canonical(path, ec);
  for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end; !ec && it != end;
       it.increment(ec)) {
    std::error_code link_ec;
    if (fs::read_symlink(it->path(), link_ec) == wanted && !link_ec) return true;
  }
  return false;
}

// The entries below `dir` that a file system makes for a removed file still
// open (".fuse_hidden…" on FUSE, ".nfs…" on NFS).
std::vector<std::string> hidden_names(const fs::path& dir) {
  std::vector<std::string> found;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with(".fuse_hidden") || name.starts_with(".nfs")) {
      found.push_back(it->path().string());
    }
  }
  return found;
}

struct Stop {
  std::string name;
  bool while_open;  // else: once it has let go of the build lock
};
struct Place {
  std::string name;
  std::optional<testing::FuseKind> mount;
  KernelLocks locks;
};
void PrintTo(const Stop& stop, std::ostream* out) { *out << stop.name; }
void PrintTo(const Place& place, std::ostream* out) { *out << place.name; }

// Each place and stop runs the program some six times: each pair is a test of
// its own.
class InstallOwnBuild : public ::testing::TestWithParam<std::tuple<Place, Stop>> {};

// install-font of a project of one picture is stopped at a point of its run;
// a second picture is added and the project built beside it. The install
// installs the font of its own build (one glyph, at U+100000), and the build
// beside it runs before the install's build or after its copy: it warns of
// nothing and leaves no hidden names in the output folder.
TEST_P(InstallOwnBuild, TheFontInstalledIsTheOneItsBuildMade) {
  const auto& [place, stop] = GetParam();
  const testing::InstallPlace at(place.mount);
  if (at.skip_reason()) GTEST_SKIP() << place.name << ": " << *at.skip_reason();
  SCOPED_TRACE(place.name + ", stopped " + stop.name);
  testing::HermeticHome home;
  const fs::path project = home.work() / "p";
  ASSERT_EQ(testing::run_tallowick_in_child({"new-project", "p"}, place.locks).status, 0);
  testing::write_picture_png(project / "images/a.png", {"#."}, 1);
  const fs::path lock = project / kBuildLockFileName;
  const fs::path font = project / "build/p.ttf";

  testing::StoppableRun install({"use-project", "p", "install-font", "--json"}, place.locks);
  ASSERT_TRUE(install.started());
  if (stop.while_open) {
    while (!fs::exists(font)) ASSERT_TRUE(install.stop_at(project, DN_RENAME | DN_CREATE));
    while (!holds_open(install.pid(), font)) {
      ASSERT_TRUE(install.stop_at(project / "build", DN_ACCESS));
    }
  } else {
    bool locked = false;
    while (!locked || fs::exists(lock)) {
      ASSERT_TRUE(install.stop_at(project, DN_CREATE | DN_DELETE | DN_RENAME));
      locked = locked || fs::exists(lock);
    }
  }
  testing::write_picture_png(project / "images/b.png", {".#"}, 1);
  testing::StoppableRun build({"use-project", "p", "build"}, place.locks);
  ASSERT_TRUE(build.started());
  build.send(SIGCONT);
  // The build beside runs to its end while the install is stopped, unless
  // it must wait for the build lock, which the install holds: then it
  // goes on once the install is let go.
  const bool install_holds_lock =
      fs::exists(lock) && read_file(lock).starts_with("pid=" + std::to_string(install.pid()) + " ");
  std::optional<Ran> built;
  if (!install_holds_lock) built = build.resume();
  const Ran installed = install.resume();
  if (!built) built = build.resume();

  EXPECT_EQ(installed.status, 0) << installed.err;
  EXPECT_EQ(installed.err, "");
  const json report = json::parse(installed.out, nullptr, false);
  ASSERT_FALSE(report.is_discarded()) << installed.out;
  EXPECT_EQ(report["data"]["build"]["glyph_count"], 1);
  EXPECT_EQ(font_codepoints(read_file(report["data"]["installed_ttf"].get<std::string>())),
            (std::set<uint32_t>{0x100000}));
  EXPECT_EQ(built->status, 0) << built->err;
  EXPECT_EQ(built->err, "");
  EXPECT_EQ(font_codepoints(read_file(font)), (std::set<uint32_t>{0x100000, 0x100001}));
  EXPECT_EQ(hidden_names(project), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    InstallOwnBuild, InstallOwnBuild,
    ::testing::Combine(
        ::testing::Values(Place{"local, kernel locks", std::nullopt, KernelLocks::Taken},
                          Place{"local, no kernel locks", std::nullopt, KernelLocks::Refused},
                          Place{"bindfs", testing::FuseKind::Bindfs, KernelLocks::Taken},
                          Place{"exFAT", testing::FuseKind::Exfat, KernelLocks::Taken}),
        ::testing::Values(Stop{"once it has let go of the build lock", false},
                          Stop{"while it holds the built font open", true})),
    [](const ::testing::TestParamInfo<InstallOwnBuild::ParamType>& row) {
      return testing::row_name_of(std::get<0>(row.param).name + " stopped " +
                                  std::get<1>(row.param).name);
    });

}  // namespace
}  // namespace tallowick
