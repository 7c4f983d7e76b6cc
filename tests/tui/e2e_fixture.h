// The fixture of the terminal UI's end-to-end tests: the built program in a
// real terminal (tmux), started in the work folder of a hermetic home.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "support/temp_home.h"
#include "support/tmux_driver.h"
#include "tui/state_fixtures.h"

namespace tallowick::testing {

class TuiEndToEndFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TmuxDriver::available()) GTEST_SKIP() << "tmux is needed for the terminal tests";
  }

  // The program with `words` and `env` in a terminal of 160 columns and
  // `terminal_rows` rows.
  TmuxDriver::Options run(std::vector<std::string> words,
                          std::vector<std::pair<std::string, std::string>> env = {}) {
    TmuxDriver::Options options;
    options.working_dir = home.work();
    options.argv = {TALLOWICK_BINARY};
    options.argv.insert(options.argv.end(), words.begin(), words.end());
    options.env = std::move(env);
    options.columns = 160;
    options.rows = terminal_rows;
    return options;
  }

  // A project in work/<folder> whose font is `font_name`, with `images` pictures.
  std::filesystem::path make_project(const std::string& folder, const std::string& font_name,
                                     int images) {
    const std::filesystem::path manifest = write_tui_manifest(home.work() / folder, font_name);
    for (int i = 0; i < images; ++i) {
      write_tui_image(home.work() / folder / "images" / fmt::format("g{}.png", i), i);
    }
    return manifest;
  }

  int terminal_rows = 50;
  HermeticHome home;
};

}  // namespace tallowick::testing
