// A command that works through several items (deleting projects, uninstalling
// fonts, the doctor repairing projects), run for real and stopped by SIGINT
// while it works on its first item: it finishes that item whole, begins no
// further one and ends by the signal, as a user who presses Ctrl-C on a
// mistaken batch expects. It reports nothing but a project deleted, which the
// user is told of: it is gone from its name once the deletion moved it.
#include <fcntl.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "install/font_codepoints.h"
#include "install/install_metadata.h"
#include "install/install_paths.h"
#include "support/fake_programs.h"
#include "support/font_build_fixtures.h"
#include "support/row_names.h"
#include "support/run_tallowick.h"
#include "support/stoppable_run.h"
#include "support/temp_home.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using testing::Ran;
using testing::run_tallowick;

// The items of every batch: projects a, b and c, each with its font installed
// (families A, B and C) and a glyph lock that holds one entry twice, which
// the doctor's repair drops.
const std::vector<std::string> kItems{"a", "b", "c"};

// The font family of a project: its name in capitals.
std::string family_of(const std::string& item) { return std::string(1, item[0] - 'a' + 'A'); }

struct Batch {
  Batch() {
    fakes.add("fc-cache");
    for (const std::string& item : kItems) {
      EXPECT_EQ(run_tallowick({"new-project", item}).status, 0);
      testing::write_picture_png(home.work() / item / "images/arrow.png",
                                 {"..#..", ".###.", "#####"}, 3);
      const Ran installed = run_tallowick({"use-project", item, "install-font"});
      EXPECT_EQ(installed.status, 0) << installed.err;
      json lock = json::parse(testing::read_file(glyph_lock(item)));
      lock["entries"].push_back(lock["entries"][0]);
      testing::write_file(glyph_lock(item), lock.dump(2));
    }
    fonts = installed_fonts();
  }

  fs::path glyph_lock(const std::string& item) const {
    return home.work() / item / "tallowick.lock";
  }

  // Installed family -> its font file, as the install metadata records them.
  std::map<std::string, fs::path> installed_fonts() const {
    std::map<std::string, fs::path> found;
    Result<std::vector<fs::path>> records = list_install_metadata_paths(home.managed_dir());
    EXPECT_TRUE(records) << records.error().full_text();
    for (const fs::path& record : records ? *records : std::vector<fs::path>{}) {
      Result<InstalledFontMetadata> read =
          deserialize_installed_font_metadata(testing::read_file(record));
      EXPECT_TRUE(read) << record;
      if (read) found[read->font_name] = read->installed_ttf;
    }
    return found;
  }

  testing::HermeticHome home;
  testing::FakePrograms fakes;
  std::map<std::string, fs::path> fonts;  // as installed before the batch
};

struct Case {
  const char* what;
  std::vector<std::string> args;
  // Where the batch is caught at work on its first item: the first change of
  // the kind `event` among the entries of this folder.
  std::function<fs::path(const Batch&)> watched;
  long event;
  // "done" when the batch did all of its work on the item, "untouched" when
  // it did none, anything else in between.
  std::function<std::string(const Batch&, const std::string& item)> state;
  // What it prints ("{work}" stands for the working folder).
  std::string out = "";
};

const std::vector<Case>& cases() {
  static const std::vector<Case> all{
      {"delete-project, as it moves the first project aside",
       {"delete-project", "a", "b", "c"},
       [](const Batch& b) { return b.home.work(); },
       DN_RENAME,
       [](const Batch& b, const std::string& item) -> std::string {
         const std::vector<std::string> names = testing::entry_names(b.home.work());
         const bool listed = std::find(names.begin(), names.end(), item) != names.end();
         if (!listed) {
           // Gone from its name; what its removal, ended at the stop, left
           // under a hidden name goes with the next command's sweep.
           const Ran swept = run_tallowick({"list", "projects"});
           if (swept.status != 0) return "list projects failed: " + swept.err;
           for (const std::string& name : testing::entry_names(b.home.work())) {
             if (name.starts_with("." + item + ".")) return "left " + name;
           }
           return "done";
         }
         return fs::is_regular_file(b.home.work() / item / "images/arrow.png") ? "untouched"
                                                                               : "emptied";
       },
       "tallowick: project deleted\n"
       "  manifest:  {work}/a/tallowick.toml\n"
       "  directory: {work}/a\n"},
      {"uninstall-font, as it removes the first font",
       {"uninstall-font", "A", "B", "C"},
       [](const Batch& b) { return b.home.managed_dir(); },
       DN_DELETE,
       [](const Batch& b, const std::string& item) -> std::string {
         const std::string family = family_of(item);
         const bool recorded = b.installed_fonts().contains(family);
         const bool present = fs::exists(b.fonts.at(family));
         if (!recorded && !present) return "done";
         if (recorded && present) return "untouched";
         return recorded ? "recorded without its font" : "font without its record";
       }},
      {"doctor --repair, as it takes the first project's build lock to rewrite its glyph lock",
       {"doctor", "--repair"},
       [](const Batch& b) { return b.home.work() / "a"; },
       DN_CREATE,
       [](const Batch& b, const std::string& item) -> std::string {
         const size_t entries =
             json::parse(testing::read_file(b.glyph_lock(item)))["entries"].size();
         return entries == 1   ? "done"
                : entries == 2 ? "untouched"
                               : fmt::format("{} entries", entries);
       }},
  };
  return all;
}

class ABatchStoppedAtItsFirstItem : public ::testing::TestWithParam<Case> {};

TEST_P(ABatchStoppedAtItsFirstItem, FinishesItAloneAndEndsByTheSignal) {
  const Case& c = GetParam();
  Batch batch;
  testing::StoppableRun run(c.args);
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(run.stop_at(c.watched(batch), c.event));
  run.send(SIGINT);
  const Ran ran = run.resume();
  const int status = run.wait_status();
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT)
      << (WIFEXITED(status) ? fmt::format("exited with {}", WEXITSTATUS(status))
                            : fmt::format("ended by signal {}", WTERMSIG(status)));
  std::string out = c.out;
  for (size_t at; (at = out.find("{work}")) != std::string::npos;) {
    out.replace(at, 6, batch.home.work().string());
  }
  EXPECT_EQ(ran.out, out);
  EXPECT_EQ(ran.err, "");
  std::map<std::string, std::string> states;
  for (const std::string& item : kItems) states[item] = c.state(batch, item);
  EXPECT_EQ(states, (std::map<std::string, std::string>{
                        {"a", "done"}, {"b", "untouched"}, {"c", "untouched"}}));
}

INSTANTIATE_TEST_SUITE_P(StoppedBatches, ABatchStoppedAtItsFirstItem, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& row) {
                           const std::string what = row.param.what;
                           return testing::row_name_of(what.substr(0, what.find(',')));
                         });

// uninstall-all-fonts goes item by item through the managed fonts folder, in
// the order the system lists it, a font's file and its record being one item;
// stopped as it removes the first entry, it finishes that font whole (file and
// record, whichever of the two the listing shows first), and removes nothing
// else: no font stays installed without its record, no record names a file
// that is gone.
TEST(StoppedBatches, UninstallAllFontsStoppedAtItsFirstRemovalFinishesThatFontAlone) {
  Batch batch;
  const fs::path managed = batch.home.managed_dir();
  // Only the fonts and their records stay, so the first removal is a font's.
  Result<std::vector<fs::path>> records = list_install_metadata_paths(managed);
  ASSERT_TRUE(records) << records.error().full_text();
  std::vector<fs::path> kept = *records;
  for (const auto& [family, file] : batch.fonts) kept.push_back(file);
  for (const std::string& name : testing::entry_names(managed)) {
    if (std::find(kept.begin(), kept.end(), managed / name) == kept.end()) {
      fs::remove(managed / name);
    }
  }
  ASSERT_EQ(testing::entry_names(managed).size(), 2 * kItems.size());
  testing::StoppableRun run({"uninstall-all-fonts"});
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(run.stop_at(managed, DN_DELETE));
  run.send(SIGINT);
  const Ran ran = run.resume();
  const int status = run.wait_status();
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
  EXPECT_EQ(ran.out, "");
  EXPECT_EQ(ran.err, "");
  std::map<std::string, int> fonts_by_state;
  const std::map<std::string, fs::path> recorded = batch.installed_fonts();
  for (const auto& [family, file] : batch.fonts) {
    const bool is_recorded = recorded.contains(family);
    const bool present = fs::exists(file);
    ++fonts_by_state[is_recorded && present     ? "untouched"
                     : !is_recorded && !present ? "done"
                     : is_recorded              ? "recorded without its font"
                                                : "font without its record"];
  }
  EXPECT_EQ(fonts_by_state, (std::map<std::string, int>{{"done", 1}, {"untouched", 2}}));
  EXPECT_EQ(testing::entry_names(managed).size(), 2 * kItems.size() - 2)
      << fmt::format("left: {}", fmt::join(testing::entry_names(managed), ", "));
}

// Where uninstall-all-fonts is killed: once it has made a removal that
// leaves this true.
struct Stop {
  const char* what;
  std::function<bool(const Batch&)> reached;
};
const Stop kStops[] = {
    {"right after the registry's removal",
     [](const Batch& b) { return !fs::exists(unicode_registry_path(b.home.managed_dir())); }},
    {"right after the first font file's removal",
     [](const Batch& b) {
       return std::any_of(b.fonts.begin(), b.fonts.end(),
                          [](const auto& font) { return !fs::exists(font.second); });
     }},
};

class UninstallAllFontsKilled : public ::testing::TestWithParam<Stop> {};

// uninstall-all-fonts killed at any of its removals leaves every font it has
// not reached installed, recorded and registered: the next project installed
// takes none of their code points, and the same command run again finishes.
TEST_P(UninstallAllFontsKilled, AtAnyRemovalLeavesTheFontsItKeepsRegistered) {
  const Stop& stop = GetParam();
  Batch batch;
  const fs::path managed = batch.home.managed_dir();
  {
    testing::StoppableRun run({"uninstall-all-fonts"});
    ASSERT_TRUE(run.started());
    do {
      ASSERT_TRUE(run.stop_at(managed, DN_DELETE));
    } while (!stop.reached(batch));
    run.kill();
  }
  // The fonts left installed, each with its record, and their code points.
  std::set<uint32_t> kept;
  const std::map<std::string, fs::path> recorded = batch.installed_fonts();
  for (const auto& [family, file] : batch.fonts) {
    if (!fs::exists(file)) continue;
    EXPECT_TRUE(recorded.contains(family)) << family << " installed without its record";
    const std::set<uint32_t> codepoints = font_codepoints(testing::read_file(file));
    EXPECT_FALSE(codepoints.empty()) << file;
    kept.insert(codepoints.begin(), codepoints.end());
  }
  // A new project with as many pictures as the three fonts have glyphs.
  ASSERT_EQ(run_tallowick({"new-project", "d"}).status, 0);
  const fs::path images = batch.home.work() / "d/images";
  testing::write_picture_png(images / "1.png", {"#.", ".."}, 3);
  testing::write_picture_png(images / "2.png", {".#", ".."}, 3);
  testing::write_picture_png(images / "3.png", {"..", "#."}, 3);
  const Ran installed = run_tallowick({"use-project", "d", "install-font"});
  ASSERT_EQ(installed.status, 0) << installed.err;
  const std::map<std::string, fs::path> now = batch.installed_fonts();
  ASSERT_TRUE(now.contains("D"));
  const std::set<uint32_t> taken = font_codepoints(testing::read_file(now.at("D")));
  EXPECT_EQ(taken.size(), 3u);
  std::vector<uint32_t> shared;
  std::set_intersection(kept.begin(), kept.end(), taken.begin(), taken.end(),
                        std::back_inserter(shared));
  EXPECT_EQ(shared, std::vector<uint32_t>{})
      << fmt::format("shared with a font left installed: {:X}", fmt::join(shared, ", "));

  const Ran again = run_tallowick({"uninstall-all-fonts"});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_FALSE(fs::exists(managed));
}

INSTANTIATE_TEST_SUITE_P(StoppedBatches, UninstallAllFontsKilled, ::testing::ValuesIn(kStops),
                         [](const ::testing::TestParamInfo<Stop>& row) {
                           return testing::row_name_of(row.param.what);
                         });

}  // namespace
}  // namespace tallowick
