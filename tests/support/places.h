// Where a test runs: the temporary folder, or a FUSE mount (bindfs, exFAT),
// with the kernel's locks taken there or refused. A parameterized test over
// such places (alone, or each with a case of its own) mounts its place in
// SetUp, before its home is made, and is skipped where that mount cannot be
// made. Also what a deletion in such a place says when its project was
// replaced meanwhile, which the tests of deletions share.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "support/fuse_mount.h"
#include "support/row_names.h"
#include "support/run_tallowick.h"
#include "support/without_kernel_locks.h"

namespace tallowick::testing {

struct Place {
  const char* what;
  std::optional<FuseKind> fuse;  // none: the temporary folder
  KernelLocks locks;
};

inline void PrintTo(const Place& place, std::ostream* out) { *out << place.what; }

// The place of a row: the row itself, or the first of its values.
inline const Place& place_of(const Place& row) { return row; }
template <typename Case>
const Place& place_of(const std::tuple<Place, Case>& row) {
  return std::get<0>(row);
}

// The test's name for a row: the words of its place, and of its case (a
// value with a `what`).
inline std::string place_row_name(const ::testing::TestParamInfo<Place>& row) {
  return row_name_of(row.param.what);
}
template <typename Case>
std::string place_case_row_name(const ::testing::TestParamInfo<std::tuple<Place, Case>>& row) {
  return row_name_of(std::get<0>(row.param).what) + row_name_of(std::get<1>(row.param).what);
}

// A test run in the place of its row.
template <typename Row = Place>
class InPlace : public ::testing::TestWithParam<Row> {
 protected:
  void SetUp() override {
    if (!place().fuse) return;
    fuse_.emplace(*place().fuse);
    if (fuse_->skip_reason()) GTEST_SKIP() << place().what << ": " << *fuse_->skip_reason();
  }

  const Place& place() const { return place_of(this->GetParam()); }
  bool on_exfat() const { return place().fuse == FuseKind::Exfat; }
  KernelLocks locks() const { return place().locks; }
  // The built program run to its end in a child, with the place's locks.
  Ran run(const std::vector<std::string>& args) const {
    return run_tallowick_in_child(args, place().locks);
  }
  // Execs the program with `args` in this (child) process, its outputs beside
  // `outputs`; returns only when that failed.
  int exec(const std::vector<std::string>& args, const std::filesystem::path& outputs) const {
    return exec_tallowick(args, outputs, place().locks);
  }

 private:
  std::optional<FuseTempFolder> fuse_;
};

// The test's own temporary folder, bindfs and exFAT, each with the kernel's
// locks taken and refused.
inline constexpr Place kPlacesWithKernelLocks[] = {
    {"the temporary folder", std::nullopt, KernelLocks::Taken},
    {"bindfs", FuseKind::Bindfs, KernelLocks::Taken},
    {"exFAT", FuseKind::Exfat, KernelLocks::Taken}};
inline constexpr Place kPlacesWithoutKernelLocks[] = {
    {"the temporary folder without kernel locks", std::nullopt, KernelLocks::Refused},
    {"bindfs without kernel locks", FuseKind::Bindfs, KernelLocks::Refused},
    {"exFAT without kernel locks", FuseKind::Exfat, KernelLocks::Refused}};
inline constexpr Place kEveryPlace[] = {kPlacesWithKernelLocks[0],    kPlacesWithKernelLocks[1],
                                        kPlacesWithKernelLocks[2],    kPlacesWithoutKernelLocks[0],
                                        kPlacesWithoutKernelLocks[1], kPlacesWithoutKernelLocks[2]};

// What a deletion that found its project's name leading to another folder
// says, with nothing more to note.
inline std::string replaced_text(const std::filesystem::path& project) {
  return "project folder " + std::filesystem::weakly_canonical(project).string() +
         " was deleted or replaced by another process meanwhile; nothing was deleted\n";
}

}  // namespace tallowick::testing
