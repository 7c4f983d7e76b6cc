// Two projects side by side, and what another terminal does to the first while
// a command or a terminal UI session holds it: it moves the first away and
// makes a new project of its name, or swaps it with the second. The tests of
// work held in a moved or swapped project check with these that nothing lands
// in the project then at the name, and what the folder held keeps.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "support/doctor_tree_snapshot.h"
#include "support/fuse_mount.h"
#include "support/install_place.h"
#include "support/places.h"
#include "support/temp_home.h"
#include "support/without_kernel_locks.h"

namespace tallowick::testing {

enum class ProjectChange {
  MovedAwayAndRemade,  // `mv first first-old`, then a new project of the first's name
  SwappedWithAnother,  // the two projects exchange names
};

// "MovedAwayAndRemade" or "Swapped", for the names of rows.
std::string project_change_name(ProjectChange change);

// The tree below `root` without the program's lock files (".tallowick…"),
// which a holder makes in the project it holds and may leave there.
TreeSnapshot without_lock_files(const std::filesystem::path& root);

// Whether a writer holds the project folder `project`: its lock file is
// there, or its kernel lock keeps this process's alone off.
bool held_by_writer(const std::filesystem::path& project);

// Whether the tree below `root` is still `before`, describing the changes
// when not.
::testing::AssertionResult tree_left_as_it_was(const std::filesystem::path& root,
                                               const TreeSnapshot& before);

// The projects `first` and `second` in a working folder: the first of one
// picture (images/a.png), the second of two (images/a.png and images/b.png),
// each with its font name (the folder's name, capitalised) and its project id
// (the folder's name + "-id").
struct TwoProjects {
  TwoProjects(const std::filesystem::path& work, const std::string& first_name = "alpha",
              const std::string& second_name = "beta");

  // Does `change` to the first project; gives the folder that was the first
  // project, where it stands now. The project remade at the first's name
  // (font "Remade", id "remade-id") holds one picture, images/r.png.
  std::filesystem::path change(ProjectChange change) const;

  std::filesystem::path first;
  std::filesystem::path second;
};

// A row of a held-project test: what the other terminal does, with the
// kernel's locks taken or refused, on a mount or, where none is named, on the
// test's own file system.
struct HeldRow {
  ProjectChange change;
  KernelLocks locks;
  std::optional<FuseKind> mount;
};

// The words a row's name ends with for its kernel locks and its mount:
// "_KernelLocks" or "_NoKernelLocks", then "_Bindfs" or "_Exfat" on a mount.
std::string held_row_suffix(KernelLocks locks, std::optional<FuseKind> mount = std::nullopt);

// A row's name from its `change`, its `locks` and, where it has one, its `mount`.
template <typename Row>
std::string held_row_name(const ::testing::TestParamInfo<Row>& info) {
  std::optional<FuseKind> mount;
  if constexpr (requires(const Row& row) { row.mount; }) mount = info.param.mount;
  return project_change_name(info.param.change) + held_row_suffix(info.param.locks, mount);
}

// What the other terminal does, as the case of a row of a test over places
// (see InPlace): "moved away and remade", or "swapped".
struct ChangeCase {
  const char* what;
  ProjectChange change;
};
inline constexpr ChangeCase kChangeCases[] = {
    {"moved away and remade", ProjectChange::MovedAwayAndRemade},
    {"swapped", ProjectChange::SwappedWithAnother}};

// The test's own file system ("local"), bindfs and exFAT, with the kernel's
// locks taken: the places of the held-project tests of a session.
inline constexpr Place kHeldSessionPlaces[] = {
    {"local", std::nullopt, KernelLocks::Taken},
    {"bindfs", FuseKind::Bindfs, KernelLocks::Taken},
    {"exFAT", FuseKind::Exfat, KernelLocks::Taken}};
// The same with the test's own file system also without kernel locks: the
// places of the held-project tests of the built program.
inline constexpr Place kHeldProgramPlaces[] = {
    {"local, kernel locks", std::nullopt, KernelLocks::Taken},
    {"local, no kernel locks", std::nullopt, KernelLocks::Refused},
    {"bindfs", FuseKind::Bindfs, KernelLocks::Taken},
    {"exFAT", FuseKind::Exfat, KernelLocks::Taken}};

// What the other terminal does in a row: its `change`, or its case's.
template <typename Row>
ProjectChange change_of(const Row& row) {
  return row.change;
}
template <typename Case>
ProjectChange change_of(const std::tuple<Place, Case>& row) {
  return std::get<1>(row).change;
}

// A test of work held in the first of two projects (see TwoProjects), made in
// a new home in the place of its row: its `mount` where it has one (the test
// skipped where that mount cannot be made), with fc-cache faked for installs
// (see InstallPlace); or, with InPlace for its `Base`, the place that mounts.
// The row's `change` (or its case's) is what the other terminal does.
template <typename Row, typename Base = ::testing::TestWithParam<Row>>
class HeldProjectTest : public Base {
 protected:
  explicit HeldProjectTest(std::string first_name = "alpha", std::string second_name = "beta")
      : first_name_(std::move(first_name)), second_name_(std::move(second_name)) {}

  void SetUp() override {
    if constexpr (std::is_same_v<Base, ::testing::TestWithParam<Row>>) {
      std::optional<FuseKind> mount;
      if constexpr (requires(const Row& row) { row.mount; }) mount = this->GetParam().mount;
      place_.emplace(mount);
      if (place_->skip_reason()) GTEST_SKIP() << *place_->skip_reason();
    } else {
      Base::SetUp();
      if (this->IsSkipped()) return;
    }
    home_.emplace();
    projects_.emplace(home_->work(), first_name_, second_name_);
    first_before_ = without_lock_files(first());
  }

  const HermeticHome& home() const { return *home_; }
  const TwoProjects& projects() const { return *projects_; }
  // The first project's folder by its name: the one the work holds, until
  // change_the_project.
  const std::filesystem::path& first() const { return projects_->first; }
  // The first project as it was made, without lock files.
  const TreeSnapshot& first_before() const { return first_before_; }

  // The other terminal does the row's change to the first project while the
  // work holds it; what is then at the name is kept to compare.
  void change_the_project() {
    held_ = projects_->change(change_of(this->GetParam()));
    at_name_ = snapshot_tree(first());
  }
  // Where the folder held stands once changed.
  const std::filesystem::path& held() const { return held_; }
  // The folder that took the first project's name, as it was made.
  const TreeSnapshot& at_name() const { return at_name_; }
  // Once the work ended: the project now at the name is left as it was.
  ::testing::AssertionResult name_left_as_it_was() const {
    return tree_left_as_it_was(first(), at_name_);
  }
  // Once the work ended: the folder held, without lock files, is `expected`.
  ::testing::AssertionResult held_folder_is(const TreeSnapshot& expected) const {
    const TreeSnapshot now = without_lock_files(held_);
    if (now == expected) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << held_ << ": " << describe_tree_changes(expected, now);
  }

 private:
  std::string first_name_;
  std::string second_name_;
  std::optional<InstallPlace> place_;
  std::optional<HermeticHome> home_;
  std::optional<TwoProjects> projects_;
  TreeSnapshot first_before_;
  std::filesystem::path held_;
  TreeSnapshot at_name_;
};

// A test of work held in the first of two projects, run in the place of its
// row (see InPlace) with a case whose `change` is what the other terminal does.
template <typename Case>
using HeldInPlace = HeldProjectTest<std::tuple<Place, Case>, InPlace<std::tuple<Place, Case>>>;

}  // namespace tallowick::testing
