// A hermetic home for the tests of a session whose project another terminal
// changes: the projects "demo" and "other" (see TwoProjects), the home's own
// folder for temporary files, and sessions opened on "demo".
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>

#include "support/held_projects.h"
#include "support/temp_home.h"
#include "tui/model/load.h"
#include "tui/state_fixtures.h"

namespace tallowick::testing {

class TwoProjectsSession {
 public:
  TwoProjectsSession()
      : tmpdir_("TMPDIR", made_folder(home_.root() / "tmp").string()),
        projects_(home_.work(), "demo", "other") {}

  const HermeticHome& home() const { return home_; }
  const TwoProjects& projects() const { return projects_; }
  const std::filesystem::path& demo() const { return projects_.first; }

  // A file to drop, named `name` in the home's drops/, holding `bytes`.
  std::filesystem::path dropped(const std::string& name,
                                const std::string& bytes = "not really a video") const {
    const std::filesystem::path path = home_.root() / "drops" / name;
    write_file(path, bytes);
    return path;
  }

  // A session on "demo".
  TuiApp open_session() const {
    Result<TuiApp> loaded = load_app_state(home_.work(), demo() / "tallowick.toml", {});
    EXPECT_TRUE(loaded) << loaded.error().full_text();
    return loaded ? std::move(*loaded) : TuiApp{};
  }

 private:
  static std::filesystem::path made_folder(const std::filesystem::path& path) {
    std::filesystem::create_directories(path);
    return path;
  }

  HermeticHome home_;
  ScopedEnv tmpdir_;
  TwoProjects projects_;
};

}  // namespace tallowick::testing
