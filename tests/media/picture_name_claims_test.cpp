// On exFAT through exfat-fuse, which neither refuses a taken name in a rename
// nor makes hard links, a picture an import places into a project's images/
// never replaces a file that another terminal makes at its name meanwhile:
// the import claims the name in the same step that finds it free, and the
// picture then replaces only that claim. The claim of an import killed before
// its picture had the name is swept by the next import, while a user's file
// of any content, an empty one included, stays. With the kernel's locks taken
// and refused.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/atomic_write.h"
#include "platform/no_replace_rename.h"
#include "support/media_test_images.h"
#include "support/places.h"
#include "support/run_tallowick.h"
#include "support/step_stops.h"
#include "support/stoppable_run.h"
#include "support/temp_home.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;
using testing::Ran;
using testing::StepStops;
using testing::StoppableRun;

// Whether the path a call names is `at` (as weakly_canonical spells it).
bool names(const fs::path& path, const fs::path& at) {
  if (path.empty()) return false;
  std::error_code ec;
  const fs::path spelt = fs::weakly_canonical(path, ec);
  return !ec && spelt == at;
}

// A project "alpha" in a new home in the place of the row, and a picture
// star.png beside it to import.
class PictureNameClaims : public testing::InPlace<> {
 protected:
  void SetUp() override {
    InPlace::SetUp();
    if (IsSkipped()) return;
    home_.emplace();
    ASSERT_EQ(run({"new-project", "alpha"}).status, 0);
    fs::create_directories(images());
    testing::write_image(source(), testing::solid_rgba(8, 8, {0, 0, 0, 255}));
  }

  fs::path images() const { return home_->work() / "alpha" / "images"; }
  fs::path source() const { return home_->root() / "star.png"; }
  std::vector<std::string> import_args() const {
    return {"use-project", "alpha", "create", "glyph", "--input", source().string()};
  }
  // The step at which the import gives the picture's name an entry once it
  // has judged the name free, other than by a move that refuses a taken name
  // itself: where the file system has no such move, a file made at the name
  // before this step must never be replaced.
  StepStops::Step gives_the_name_an_entry() const {
    const fs::path at = fs::weakly_canonical(images() / "star.png");
    return [at](const StepStops::Call& call) {
      const bool plain_rename = (call.acts & StepStops::kMove) != 0 && call.move_flags == 0;
      const bool made_by_open =
          (call.acts & StepStops::kOpen) != 0 && (call.acts & StepStops::kMake) != 0;
      return (plain_rename || made_by_open) && (names(call.to, at) || names(call.path, at));
    };
  }

 private:
  std::optional<testing::HermeticHome> home_;
};

TEST_P(PictureNameClaims, AFileMadeAtTheNameMeanwhileIsKeptAndThePictureTakesTheNextName) {
  StoppableRun import(import_args(), locks());
  ASSERT_TRUE(import.started());
  ASSERT_TRUE(import.hold_at(gives_the_name_an_entry(), "the entry at images/star.png"));
  // Another terminal saves a file of its own at the name.
  testing::write_file(images() / "star.png", "the user's own star");
  import.let_go();
  const Ran ran = import.resume();

  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(testing::read_file(images() / "star.png"), "the user's own star");
  EXPECT_EQ(testing::entry_names(images()), (std::vector<std::string>{"star-2.png", "star.png"}));
  EXPECT_EQ(testing::read_file(images() / "star-2.png"), testing::read_file(source()));
}

TEST_P(PictureNameClaims, AClaimLeftByAKilledImportGoesWithTheNextImportAndUsersFilesStay) {
  // Users' files that hold nothing of a claim's mark, or more than it.
  testing::write_file(images() / "empty.png", "");
  const std::string marked_and_more =
      std::string(kNameClaimMark) + "1\nand the user's own lines after it\n";
  testing::write_file(images() / "notes.txt", marked_and_more);
  {
    StoppableRun import(import_args(), locks());
    ASSERT_TRUE(import.started());
    // Held at the plain rename that would give the picture its name: its
    // claim stands there, marked.
    ASSERT_TRUE(import.hold_at(
        [at = fs::weakly_canonical(images() / "star.png")](const StepStops::Call& call) {
          return (call.acts & StepStops::kMove) != 0 && call.move_flags == 0 && names(call.to, at);
        },
        "the rename onto images/star.png"));
    import.kill();
  }
  ASSERT_TRUE(name_claim_maker(testing::read_file(images() / "star.png")));
  if (locks() == testing::KernelLocks::Refused || on_exfat()) {
    // Without the kernel's lock, what the killed import left (its claim, the
    // copy it was naming, its lock files in the project) is abandoned once
    // old enough; so is the copy where nothing records its maker (exFAT
    // keeps no extended attributes).
    const auto age = [](const fs::path& path) {
      testing::set_file_times(path, fs::file_time_type::clock::now() - std::chrono::minutes(5));
    };
    for (const std::string& name : testing::entry_names(images())) {
      if (name == "star.png" || is_atomic_write_temporary_name(name)) age(images() / name);
    }
    for (const std::string& name : testing::entry_names(images().parent_path())) {
      if (name.starts_with(".tallowick")) age(images().parent_path() / name);
    }
  }

  const Ran again = run(import_args());
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(testing::entry_names(images()),
            (std::vector<std::string>{"empty.png", "notes.txt", "star.png"}));
  EXPECT_EQ(testing::read_file(images() / "star.png"), testing::read_file(source()));
  EXPECT_EQ(testing::read_file(images() / "empty.png"), "");
  EXPECT_EQ(testing::read_file(images() / "notes.txt"), marked_and_more);
}

INSTANTIATE_TEST_SUITE_P(Exfat, PictureNameClaims,
                         ::testing::Values(testing::kPlacesWithKernelLocks[2],
                                           testing::kPlacesWithoutKernelLocks[2]),
                         testing::place_row_name);

}  // namespace
}  // namespace tallowick
