// A build of the project "alpha" with the debug log on, held by the kernel at
// a moment when it holds its project while another terminal moves the project
// away and makes a new one of its name, or swaps it with another project (see
// HeldInPlace), and then let go.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/doctor_tree_snapshot.h"
#include "support/held_projects.h"
#include "support/removal_pause.h"
#include "support/run_tallowick.h"
#include "support/temp_home.h"

namespace tallowick::testing {

class HeldDebugBuild : public HeldInPlace<ChangeCase> {
 protected:
  // `build` of alpha with the debug log on, held at its first open of an
  // entry named `name` once it holds the project, let go after the row's
  // change; gives its debug log in the folder held. The build fails once it
  // finds its project moved; the project now at the name is left as it was,
  // and the folder held, beside its log, is as it was.
  void run_build_held_at_open_of(const std::string& name, std::string& log) {
    const std::filesystem::path outputs = home().root() / "build-run";
    RemovalPause build(
        RemovalPause::AtOpen{},
        [&](const std::filesystem::path& opened) {
          return opened.filename() == name && held_by_writer(first());
        },
        [&] {
          return exec({"--debug", "use-project", "alpha", "build"}, outputs);
        });
    ASSERT_TRUE(build.reached());
    change_the_project();

    const Ran ran = outputs_of_run(build.finish(), outputs);
    EXPECT_EQ(ran.status, 1);
    EXPECT_EQ(ran.err,
              "project folder " + first().string() + " was deleted or moved during the build\n");
    EXPECT_TRUE(name_left_as_it_was());
    log = read_file(held() / "debug/pipeline.log");
    // Beside its log, the folder held is as it was.
    TreeSnapshot held_after = without_lock_files(held());
    std::erase_if(held_after, [](const auto& entry) { return entry.first.starts_with("debug"); });
    EXPECT_EQ(held_after, first_before()) << describe_tree_changes(first_before(), held_after);
  }
};

}  // namespace tallowick::testing
