// The built program run on two projects of one home: a glyph keeps its code
// point through every build, even when its project must grow and the only room
// left lies across the noncharacters U+FFFFE and U+FFFFF.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/process.h"
#include "support/font_build_fixtures.h"
#include "support/run_tallowick.h"
#include "support/temp_home.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using testing::HermeticHome;
using testing::read_file;
using testing::Ran;
using testing::run_tallowick;

// Builds `project` and returns its glyph map.
json build(const std::string& project) {
  const Ran ran = run_tallowick({"use-project", project, "build", "--json"});
  EXPECT_EQ(ran.status, 0) << ran.out << ran.err;
  const json envelope = json::parse(ran.out, nullptr, false);
  if (envelope.is_discarded() || !envelope["data"].contains("map")) {
    ADD_FAILURE() << ran.out;
    return json();
  }
  return json::parse(read_file(envelope["data"]["map"].get<std::string>()));
}

json map_of(const std::vector<std::pair<std::string, std::string>>& glyphs) {
  json map = json::array();
  for (const auto& [name, codepoint] : glyphs) {
    map.push_back({{"glyph_name", name}, {"source_file", name + ".png"}, {"codepoint", codepoint}});
  }
  return map;
}

// images/<stem><n>.png of `project`: a small picture, a different one for each n.
void write_picture(const fs::path& project, const std::string& stem, int n) {
  std::vector<std::string> rows(4, "#...");
  for (int cell = 0; cell < 12; ++cell) {
    if ((n >> (cell % 4)) & 1) rows[cell / 3][1 + cell % 3] = '#';
  }
  testing::write_picture_png(project / "images" / (stem + std::to_string(n) + ".png"), rows, 2);
}

std::string project_id_of(const fs::path& project) {
  return json::parse(read_file(project / "tallowick.lock"))["project_id"].get<std::string>();
}

TEST(CodepointStability, AProjectBoxedInAtU100000GrowsDownwardAcrossTheNoncharacters) {
  HermeticHome home;
  const fs::path work = home.work();
  ASSERT_EQ(run_tallowick({"new-project", "one"}).status, 0);
  ASSERT_EQ(run_tallowick({"new-project", "two"}).status, 0);
  for (int n = 1; n <= 3; ++n) write_picture(work / "one", "a", n);
  for (int n = 1; n <= 4; ++n) write_picture(work / "two", "b", n);

  EXPECT_EQ(build("one"), map_of({{"a1", "U+100000"}, {"a2", "U+100001"}, {"a3", "U+100002"}}));
  EXPECT_EQ(
      build("two"),
      map_of({{"b1", "U+100003"}, {"b2", "U+100004"}, {"b3", "U+100005"}, {"b4", "U+100006"}}));

  // `two` sits right above `one`, so `one` can only grow downward, across
  // U+FFFFE and U+FFFFF, which no glyph is given.
  for (int n = 4; n <= 6; ++n) write_picture(work / "one", "a", n);
  EXPECT_EQ(build("one"), map_of({{"a1", "U+100000"},
                                  {"a2", "U+100001"},
                                  {"a3", "U+100002"},
                                  {"a4", "U+FFFFB"},
                                  {"a5", "U+FFFFC"},
                                  {"a6", "U+FFFFD"}}));
  const std::string one_id = project_id_of(work / "one");
  const std::string two_id = project_id_of(work / "two");
  EXPECT_EQ(read_file(home.managed_dir() / ".unicode-registry.json"),
            "{\n"
            "  \"version\": 1,\n"
            "  \"assignments\": [\n"
            "    {\n"
            "      \"project_id\": \"" +
                one_id +
                "\",\n"
                "      \"range_start\": \"U+FFFFB\",\n"
                "      \"range_end\": \"U+100002\"\n"
                "    },\n"
                "    {\n"
                "      \"project_id\": \"" +
                two_id +
                "\",\n"
                "      \"range_start\": \"U+100003\",\n"
                "      \"range_end\": \"U+100006\"\n"
                "    }\n"
                "  ]\n"
                "}");
  // And `two` keeps its own on its next build.
  EXPECT_EQ(
      build("two"),
      map_of({{"b1", "U+100003"}, {"b2", "U+100004"}, {"b3", "U+100005"}, {"b4", "U+100006"}}));
}

// The files of a project whose build was refused, to compare before and after.
struct ProjectState {
  std::string glyph_lock, registry, map;
  bool operator==(const ProjectState&) const = default;
};

ProjectState state_of(const HermeticHome& home, const fs::path& project) {
  return {read_file(project / "tallowick.lock"),
          read_file(home.managed_dir() / ".unicode-registry.json"),
          read_file(project / "build" / "glyph-map.json")};
}

// A project grows by one picture while other projects sit beside its range.
// Without `--force-remap` every code point it had stays where it was: its range
// grows in place or moves around them, or the build is refused and changes
// nothing; asked for, the remap gives every glyph a new one.
TEST(CodepointStability, AGrowingProjectKeepsItsCodepointsOrIsRefused) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, int>> before;  // built in this order
    std::vector<std::string> command;                 // after b3 is added to p2
    json map;                                          // p2's glyph map after; null: refused
  };
  const std::vector<Case> cases = {
      {"hemmed in on both sides",
       {{"p1", 2}, {"p2", 2}, {"p3", 1}},
       {"use-project", "p2", "build"},
       json()},
      {"hemmed in, installing",
       {{"p1", 2}, {"p2", 2}, {"p3", 1}},
       {"use-project", "p2", "install-font"},
       json()},
      {"room to grow in place",
       {{"p1", 2}, {"p2", 2}},
       {"use-project", "p2", "build"},
       map_of({{"b1", "U+100002"}, {"b2", "U+100003"}, {"b3", "U+100004"}})},
      {"room to move around the locked code points",
       {{"p2", 2}, {"p3", 1}},
       {"use-project", "p2", "build"},
       // U+FFFFE and U+FFFFF are noncharacters, which no glyph is given.
       map_of({{"b1", "U+100000"}, {"b2", "U+100001"}, {"b3", "U+FFFFD"}})},
      {"remap asked for",
       {{"p1", 2}, {"p2", 2}, {"p3", 1}},
       {"use-project", "p2", "build", "--force-remap"},
       map_of({{"b1", "U+100005"}, {"b2", "U+100006"}, {"b3", "U+100007"}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HermeticHome home;
    const fs::path work = home.work();
    const std::map<std::string, std::string> stems = {{"p1", "a"}, {"p2", "b"}, {"p3", "c"}};
    for (const auto& [project, pictures] : c.before) {
      ASSERT_EQ(run_tallowick({"new-project", project}).status, 0);
      for (int n = 1; n <= pictures; ++n) write_picture(work / project, stems.at(project), n);
      build(project);
    }
    const json before = json::parse(read_file(work / "p2" / "build" / "glyph-map.json"));
    const ProjectState state = state_of(home, work / "p2");
    write_picture(work / "p2", "b", 3);

    const Ran ran = run_tallowick(c.command);
    if (!c.map.is_null()) {
      EXPECT_EQ(ran.status, 0) << ran.err;
      EXPECT_EQ(json::parse(read_file(work / "p2" / "build" / "glyph-map.json")), c.map);
      continue;
    }
    EXPECT_EQ(ran.status, 1);
    EXPECT_EQ(ran.err,
              "if this conflict is intentional, rerun with `--force-remap` to rebuild glyph "
              "mappings in a fresh owned range: Unicode range conflict: cannot reserve 3 "
              "codepoints for project " +
                  project_id_of(work / "p2") + " without colliding with another project\n");
    EXPECT_EQ(state_of(home, work / "p2"), state);
    EXPECT_EQ(before, map_of({{"b1", "U+100002"}, {"b2", "U+100003"}}));
  }
}

}  // namespace
}  // namespace tallowick
