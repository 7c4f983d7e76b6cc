// A test run in the place of its row (see InPlace), with a case of its own, on
// one project the program made: "alpha", in a new home with fc-cache faked,
// holding one picture, images/first.png.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <tuple>

#include "support/fake_programs.h"
#include "support/font_build_fixtures.h"
#include "support/places.h"
#include "support/run_tallowick.h"
#include "support/temp_home.h"

namespace tallowick::testing {

template <typename Case>
class ProjectInPlace : public InPlace<std::tuple<Place, Case>> {
 protected:
  void SetUp() override {
    InPlace<std::tuple<Place, Case>>::SetUp();
    if (this->IsSkipped()) return;
    fakes_.add("fc-cache");
    home_.emplace();
    ASSERT_EQ(run_tallowick({"new-project", "alpha"}).status, 0);
    project_ = std::filesystem::canonical(home_->work() / "alpha");
    write_picture_png(project_ / "images" / "first.png", {"#"}, 1);
  }

  FakePrograms fakes_;
  std::optional<HermeticHome> home_;
  std::filesystem::path project_;
};

}  // namespace tallowick::testing
