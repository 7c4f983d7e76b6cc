// The built program run on two projects of one home: a glyph keeps its code
// point through every build, even when its project must grow and the only room
// left lies across the noncharacters U+FFFFE and U+FFFFF.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "font_build/build_lock.h"
#include "install/install_paths.h"
#include "platform/lock_file.h"
#include "platform/process.h"
#include "support/background_program.h"
#include "support/font_build_fixtures.h"
#include "support/row_names.h"
#include "support/run_tallowick.h"
#include "support/system_call_traps.h"
#include "support/temp_home.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using testing::HermeticHome;
using testing::Ran;
using testing::read_file;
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

// How a project grows, beside which others.
struct Growth {
  std::string name;
  std::vector<std::pair<std::string, int>> before;  // built in this order
  std::vector<std::string> command;                 // after b3 is added to p2
  json map;                                         // p2's glyph map after; null: refused
};

std::vector<Growth> growths() {
  return {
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
}

class AGrowingProject : public ::testing::TestWithParam<Growth> {};

// A project grows by one picture while other projects sit beside its range.
// Without `--force-remap` every code point it had stays where it was: its range
// grows in place or moves around them, or the build is refused and changes
// nothing; asked for, the remap gives every glyph a new one.
TEST_P(AGrowingProject, KeepsItsCodepointsOrIsRefused) {
  const Growth& c = GetParam();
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
    return;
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

INSTANTIATE_TEST_SUITE_P(CodepointStability, AGrowingProject, ::testing::ValuesIn(growths()),
                         [](const ::testing::TestParamInfo<Growth>& row) {
                           return testing::row_name_of(row.param.name);
                         });

// `text` as a regular expression that matches it alone.
std::string as_pattern(const std::string& text) {
  std::string pattern;
  for (const char c : text) {
    if (std::string_view(".^$|()[]{}*+?\\").find(c) != std::string_view::npos) pattern += '\\';
    pattern += c;
  }
  return pattern;
}

// A build of `demo` in the working folder, in a child process whose fsync
// calls fail with ENOSPC (a full disk, as a delayed write reports it).
Ran build_on_a_full_disk(const HermeticHome& home) {
  const fs::path out = home.root() / "full.out";
  const fs::path err = home.root() / "full.err";
  const pid_t child = ::fork();
  if (child == 0) {
    const int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out_fd < 0 || err_fd < 0 || ::dup2(out_fd, 1) < 0 || ::dup2(err_fd, 2) < 0) ::_exit(126);
    if (!testing::refuse_system_calls({SYS_fsync}, ENOSPC)) ::_exit(125);
    ::execl(TALLOWICK_BINARY, TALLOWICK_BINARY, "use-project", "demo", "build", nullptr);
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(out), read_file(err)};
}

// A build of `demo` in private user and mount namespaces where the data
// folder (the managed install folder, which holds the registry) is mounted
// read-only; nullopt where such namespaces cannot be made.
std::optional<Ran> build_with_a_read_only_data_folder(const HermeticHome& home) {
  const auto can = run_process({"unshare", "-Urm", "true"});
  if (!can || !can->success()) return std::nullopt;
  const std::string script =
      R"(data=$1 work=$2 program=$3
mount --bind "$data" "$data" && mount -o remount,bind,ro "$data" || exit 90
cd "$work" && exec "$program" use-project demo build
)";
  const auto ran =
      run_process({"unshare", "-Urm", "/bin/sh", "-c", script, "sh", home.managed_dir().string(),
                   home.work().string(), TALLOWICK_BINARY});
  if (!ran) return Ran{-1, "", ran.error().full_text()};
  return Ran{ran->exit_code.value_or(-1), ran->stdout_text, ran->stderr_text};
}

// A build that fails, and how it is made to.
struct FailedBuild {
  const char* what;
  bool built_before;  // demo built once first, so its glyph lock holds a code point
  // Runs the build; the expected end (an exit status, or the signal that
  // ends it) and standard error. Nullopt: the case cannot be made here.
  std::function<std::optional<Ran>(const HermeticHome&, const std::string& project_id)> run;
  std::function<::testing::Matcher<std::string>(const HermeticHome&, const std::string& project_id)>
      err;
  int status;  // minus the signal for an end by a signal
};

std::vector<FailedBuild> failed_builds() {
  const std::string advice =
      "if this conflict is intentional, rerun with `--force-remap` to rebuild glyph mappings in "
      "a fresh owned range: ";
  return {
      {"another project owns the locked code point", true,
       [](const HermeticHome& home, const std::string&) -> std::optional<Ran> {
         testing::write_file(home.managed_dir() / ".unicode-registry.json",
                             R"({"version": 1, "assignments": [{"project_id": "other", )"
                             R"("range_start": "U+F0000", "range_end": "U+10FFFD"}]})");
         return run_tallowick({"use-project", "demo", "build"});
       },
       [advice](const HermeticHome&, const std::string& id) -> ::testing::Matcher<std::string> {
         return advice + "glyph lock/codepoint conflict: project " + id +
                " uses codepoints owned by other (U+F0000..U+10FFFD)\n";
       },
       1},
      {"the registry lock held by another process", false,
       [](const HermeticHome& home, const std::string&) -> std::optional<Ran> {
         fs::create_directories(home.managed_dir());
         const std::optional<LockFileGuard> held =
             try_create_lock_file(registry_lock_path(home.managed_dir())).value_or(std::nullopt);
         if (!held) return Ran{-1, "", "the test could not take the registry lock"};
         // Beside it, in the same wait, a remap of another project: it asked
         // for the remap, so it fails with the time-out as it is.
         if (run_tallowick({"new-project", "other"}).status != 0) return Ran{-1, "", "no other"};
         write_picture(home.work() / "other", "o", 1);
         testing::BackgroundProgram remap(
             {TALLOWICK_BINARY, "use-project", "other", "build", "--force-remap", "--json"}, {}, {},
             home.root() / "remap");
         Ran ran = run_tallowick({"use-project", "demo", "build"});
         const Ran remapped = remap.finish();
         EXPECT_EQ(remapped.status, 1) << remapped.err;
         const json envelope = json::parse(remapped.out, nullptr, false);
         EXPECT_EQ(envelope.is_discarded() ? json() : envelope["error"],
                   json({{"code", "command_failed"},
                         {"message", "timed out waiting for Unicode registry lock: " +
                                         registry_lock_path(home.managed_dir()).string()},
                         {"causes", json::array()},
                         {"hints", json::array()}}))
             << remapped.out;
         return ran;
       },
       [](const HermeticHome& home, const std::string&) -> ::testing::Matcher<std::string> {
         return "the Unicode registry is busy (another tallowick process holds its lock); run "
                "the build again once that process is done: timed out waiting for Unicode "
                "registry lock: " +
                registry_lock_path(home.managed_dir()).string() + "\n";
       },
       1},
      {"SIGINT while waiting for the registry lock", false,
       [](const HermeticHome& home, const std::string&) -> std::optional<Ran> {
         fs::create_directories(home.managed_dir());
         const std::optional<LockFileGuard> held =
             try_create_lock_file(registry_lock_path(home.managed_dir())).value_or(std::nullopt);
         if (!held) return Ran{-1, "", "the test could not take the registry lock"};
         testing::BackgroundProgram build({TALLOWICK_BINARY, "use-project", "demo", "build"}, {},
                                          {}, home.root() / "stopped");
         // The build holds its build lock while it waits for the registry's.
         if (!caught(
                 build, [&] { return fs::exists(home.work() / "demo" / kBuildLockFileName); },
                 "its wait for the registry lock")) {
           return Ran{-1, "", "the build was not caught waiting for the registry lock"};
         }
         ::kill(build.pid(), SIGINT);
         const int status = build.wait();
         Ran ran = build.finish();
         ran.status = WIFSIGNALED(status) ? -WTERMSIG(status) : ran.status;
         return ran;
       },
       [](const HermeticHome&, const std::string&) -> ::testing::Matcher<std::string> {
         return "";
       },
       -SIGINT},
      {"a read-only data folder", false,
       [](const HermeticHome& home, const std::string&) {
         fs::create_directories(home.managed_dir());
         return build_with_a_read_only_data_folder(home);
       },
       [](const HermeticHome& home, const std::string&) -> ::testing::Matcher<std::string> {
         return "failed to create Unicode registry lock " +
                registry_lock_path(home.managed_dir()).string() +
                ": Read-only file system (os error 30)\n";
       },
       1},
      {"a full disk", false,
       [](const HermeticHome& home, const std::string&) -> std::optional<Ran> {
         return build_on_a_full_disk(home);
       },
       [](const HermeticHome& home, const std::string&) -> ::testing::Matcher<std::string> {
         // The registry's temporary file has a name of its own.
         const fs::path registry = home.managed_dir() / ".unicode-registry.json";
         return ::testing::MatchesRegex(
             as_pattern("failed to write temporary content for " + registry.string() +
                        ": No space left on device (os error 28) at path " +
                        (home.managed_dir() / ".tallowick-").string()) +
             "[A-Za-z0-9]+\\.tmp\n");
       },
       1},
  };
}

class OnlyARangeConflict : public ::testing::TestWithParam<FailedBuild> {};

// The advice to rerun with `--force-remap` comes only with a real range
// conflict: a registry busy with another process (its lock held for the whole
// wait, 15 s: the program's clock cannot be replaced from outside; a build
// with `--force-remap` fails with the time-out alone), a stop
// while waiting for it, a read-only data folder and a full disk are told as
// what they are, and the glyph lock and the registry stay as they were.
TEST_P(OnlyARangeConflict, IsToldToRemap) {
  const FailedBuild& c = GetParam();
  HermeticHome home;
  const fs::path project = home.work() / "demo";
  ASSERT_EQ(run_tallowick({"new-project", "demo"}).status, 0);
  write_picture(project, "d", 1);
  if (c.built_before) build("demo");
  const std::string id = c.built_before ? project_id_of(project) : "";
  const fs::path lock = project / "tallowick.lock";
  const std::optional<std::string> glyph_lock =
      fs::exists(lock) ? std::optional(read_file(lock)) : std::nullopt;
  const std::optional<Ran> ran = c.run(home, id);
  if (!ran) {
    GTEST_SKIP() << c.what << ": no private user and mount namespaces here (unshare -Urm)";
  }
  EXPECT_EQ(ran->status, c.status) << ran->err;
  EXPECT_EQ(ran->out, "");
  EXPECT_THAT(ran->err, c.err(home, id));
  EXPECT_EQ(fs::exists(lock) ? std::optional(read_file(lock)) : std::nullopt, glyph_lock);
  if (!c.built_before) {
    EXPECT_FALSE(fs::exists(home.managed_dir() / ".unicode-registry.json"));
  }
}

INSTANTIATE_TEST_SUITE_P(CodepointStability, OnlyARangeConflict,
                         ::testing::ValuesIn(failed_builds()),
                         [](const ::testing::TestParamInfo<FailedBuild>& row) {
                           return testing::row_name_of(row.param.what);
                         });

}  // namespace
}  // namespace tallowick
