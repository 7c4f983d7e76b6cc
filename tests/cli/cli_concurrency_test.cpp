// The built program run as eight processes at once on one project, a few rounds
// each: every command that reports success has done all it says.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "install/font_install.h"
#include "platform/process.h"
#include "support/fake_programs.h"
#include "support/font_build_fixtures.h"
#include "support/fuse_mount.h"
#include "support/run_tallowick.h"
#include "support/temp_home.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

constexpr int kProcesses = 8;
constexpr int kRounds = 3;
using testing::Ran;
using testing::run_tallowick;

// Runs `args_of(i)` for i in 0..kProcesses-1 at the same time; then `check(i, ran)`
// on each, in the thread that ran it, right after its process ended.
void run_together(const std::function<std::vector<std::string>(int)>& args_of,
                  const std::function<void(int, const Ran&)>& check) {
  std::vector<Ran> results(kProcesses);
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < kProcesses; ++i) {
      threads.emplace_back([&, i] {
        results[static_cast<size_t>(i)] = run_tallowick(args_of(i));
        check(i, results[static_cast<size_t>(i)]);
      });
    }
  }
}

std::map<std::string, std::string> files_below(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file()) {
      out[fs::relative(entry.path(), dir).string()] = testing::read_file(entry.path());
    }
  }
  return out;
}

class Concurrent : public ::testing::Test {
 protected:
  Concurrent() {
    fakes_.add("fc-cache");
    EXPECT_EQ(run_tallowick({"new-project", "demo"}).status, 0);
    testing::write_picture_png(project_ / "images" / "arrow.png",
                               {"..#..", ".###.", "#####", "..#..", "..#.."}, 3);
    testing::write_picture_png(project_ / "images" / "zig.png", {"#...", ".#..", "..#.", "...#"},
                               4);
  }
  testing::HermeticHome home_;
  testing::FakePrograms fakes_;
  fs::path project_ = home_.work() / "demo";
};

// Builds of one project at once: the last to finish wins, and every build that
// says it succeeded left whole files at the paths it lists.
TEST_F(Concurrent, BuildsOfOneProjectEachLeaveWholeOutputs) {
  ASSERT_EQ(run_tallowick({"use-project", "demo", "build"}).status, 0);
  const auto reference = files_below(project_ / "build");
  ASSERT_FALSE(reference.empty());
  const bool lingering = testing::removed_open_files_linger(project_);
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    std::mutex failures_mutex;
    std::vector<std::string> failures;
    auto note = [&](std::string text) {
      std::lock_guard lock(failures_mutex);
      failures.push_back(std::move(text));
    };
    run_together(
        [](int) {
          return std::vector<std::string>{"use-project", "demo", "build", "--json"};
        },
        [&](int i, const Ran& ran) {
          const json e = json::parse(ran.out, nullptr, false);
          if (ran.status != 0 || e.is_discarded() || e["ok"] != true) {
            return note(fmt::format("build {} failed: {} {}", i, ran.out, ran.err));
          }
          for (const char* key : {"ttf", "bdf", "map", "sample"}) {
            const fs::path file = e["data"][key].get<std::string>();
            const auto want = reference.find(file.filename().string());
            if (want == reference.end() || testing::read_file(file) != want->second) {
              note(fmt::format("build {}: {} is missing or not whole", i, file.string()));
            }
          }
          if (!fs::is_directory(e["data"]["previews"].get<std::string>())) {
            note(fmt::format("build {}: no previews folder", i));
          }
        });
    EXPECT_EQ(failures, std::vector<std::string>{});
    EXPECT_EQ(files_below(project_ / "build"), reference);
    // Nothing staged is left beside the output folder. Where a removed file
    // that is still open lingers as a hidden entry (FUSE, NFS), an old output
    // folder swapped out while this test read one of its files cannot be
    // removed at that moment: it is left empty, and the next build removes it.
    std::vector<fs::path> left;
    for (const auto& entry : fs::directory_iterator(project_)) {
      if (entry.path().filename().string().find(".build.tallowick-build") == std::string::npos) {
        continue;
      }
      if (lingering && entry.is_directory() && fs::is_empty(entry.path())) {
        left.push_back(entry.path());
      } else {
        ADD_FAILURE() << entry.path() << " was left";
      }
    }
    if (!left.empty()) {
      ASSERT_EQ(run_tallowick({"use-project", "demo", "build"}).status, 0);
      for (const fs::path& folder : left) EXPECT_FALSE(fs::exists(folder)) << folder;
    }
  }
}

// An install beside builds of the same project never installs a font cut short.
TEST_F(Concurrent, InstallsBesideBuildsInstallWholeFonts) {
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    std::mutex failures_mutex;
    std::vector<std::string> failures;
    run_together(
        [](int i) {
          return std::vector<std::string>{"use-project", "demo",
                                          i % 2 == 0 ? "build" : "install-font", "--json"};
        },
        [&](int i, const Ran& ran) {
          const json e = json::parse(ran.out, nullptr, false);
          if (ran.status != 0 || e.is_discarded() || e["ok"] != true) {
            std::lock_guard lock(failures_mutex);
            failures.push_back(fmt::format("process {} failed: {} {}", i, ran.out, ran.err));
          }
        });
    EXPECT_EQ(failures, std::vector<std::string>{});
    for (const auto& entry : fs::directory_iterator(home_.managed_dir())) {
      if (entry.path().extension() != ".ttf") continue;
      const std::string bytes = testing::read_file(entry.path());
      EXPECT_TRUE(check_font_tables_fit(entry.path(), bytes)) << entry.path();
    }
  }
}

// Edits of one manifest at once: each holds the manifest from load to save, so
// every composition and override lands.
TEST_F(Concurrent, EditsOfOneManifestAreNeverLost) {
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    auto picture = [&](int i) { return home_.work() / fmt::format("pic-{}-{}.png", round, i); };
    for (int i = 0; i < kProcesses; ++i) {
      testing::write_picture_png(picture(i), {"#.", ".#"}, static_cast<uint32_t>(i + 1));
    }
    std::mutex failures_mutex;
    std::vector<std::string> failures;
    auto expect_ok = [&](int i, const Ran& ran) {
      if (ran.status == 0) return;
      std::lock_guard lock(failures_mutex);
      failures.push_back(fmt::format("process {} failed: {} {}", i, ran.out, ran.err));
    };
    run_together(
        [&](int i) {
          return std::vector<std::string>{
              "use-project", "demo", "create", "grid-glyph", "--input", picture(i).string(),
              "--rows",      "1",    "--cols", "2",          "--json"};
        },
        expect_ok);
    run_together(
        [&](int i) {
          return std::vector<std::string>{"use-project",
                                          "demo",
                                          "configure",
                                          "glyph",
                                          picture(i).filename().string(),
                                          "--threshold",
                                          std::to_string(10 + i)};
        },
        expect_ok);
    EXPECT_EQ(failures, std::vector<std::string>{});
    const std::string manifest = testing::read_file(project_ / "tallowick.toml");
    for (int i = 0; i < kProcesses; ++i) {
      const std::string key = picture(i).filename().string();
      EXPECT_NE(manifest.find("[compositions.\"" + key + "\"]"), std::string::npos) << key << "\n"
                                                                                    << manifest;
      EXPECT_NE(manifest.find("\"" + key + "\" = " + std::to_string(10 + i)), std::string::npos)
          << key << "\n"
          << manifest;
    }
  }
}

}  // namespace
}  // namespace tallowick
