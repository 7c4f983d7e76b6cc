/*
 * Pins the JSON line that wraps a command's result and the JSON form of the reports that go into
 * its data. json_success_line and json_error_line write the same five keys in the same order and
 * end with one newline. An Error is a chain: its outermost text becomes the message and the inner
 * ones the causes, while a failed creation workflow adds its stage, the completed stages and
 * hints. The last tests cover the colour palette and the debug text of a workflow failure.
 */
#include "cli/envelope.h"

#include <gtest/gtest.h>

namespace tallowick {
namespace {

TEST(JsonEnvelope, SuccessLineIsCompactWithKeysInOrder) {
  ProjectListReport report{"/w", {}, {}};
  // The report converts itself to JSON here. The ordered type matters: sorted keys would put
  // projects before workspace_dir and break the comparison.
  ordered_json data = report;
  EXPECT_EQ(json_success_line("list.projects", data),
            "{\"ok\":true,\"command\":\"list.projects\",\"version\":\"0.1.5\",\"data\":{"
            "\"workspace_dir\":\"/w\",\"projects\":[],\"warnings\":[]},\"error\":null}\n");
}

TEST(JsonEnvelope, SuccessFallsBackWhenDataCannotBeWritten) {
  ordered_json data = ordered_json::object();
  // Invalid UTF-8 cannot be dumped. The data then falls back to an empty object while ok stays
  // true, so the caller still gets one well-formed line, without the payload.
  data["bad"] = std::string("\xff\xfe");
  EXPECT_EQ(
      json_success_line("doctor", data),
      "{\"ok\":true,\"command\":\"doctor\",\"version\":\"0.1.5\",\"data\":{},\"error\":null}\n");
}

TEST(JsonEnvelope, ErrorLineOfPlainFailure) {
  struct Case {
    Error error;
    std::string expected;
  };
  // Each context() call wraps the error from outside, so the text added last becomes the message
  // and the causes run inward: c1, then c2. The newline in the message is escaped, which keeps the
  // envelope on a single line.
  std::vector<Case> cases{
      {Error("project `x` was not found"),
       "{\"ok\":false,\"command\":\"use-project.build\",\"version\":\"0.1.5\",\"data\":{},"
       "\"error\":{\"code\":\"command_failed\",\"message\":\"project `x` was not found\","
       "\"causes\":[],\"hints\":[]}}\n"},
      {Error("c2").context("c1").context("failed to read /a\nb"),
       "{\"ok\":false,\"command\":\"use-project.build\",\"version\":\"0.1.5\",\"data\":{},"
       "\"error\":{\"code\":\"command_failed\",\"message\":\"failed to read /a\\nb\","
       "\"causes\":[\"c1\",\"c2\"],\"hints\":[]}}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(json_error_line("use-project.build", c.error), c.expected);
  }
}

TEST(JsonEnvelope, ErrorLineOfCreationFailure) {
  // The chain is "failed to read /x.png", then "No such file (os error 2)". The workflow message
  // embeds both, joined by a colon.
  Error cause = Error("No such file (os error 2)").context("failed to read /x.png");
  CommandError e = workflow_failure_error("import", {"resolve"}, cause);
  const std::string message =
      "creation workflow failed during `import` after completing [resolve]: failed to read "
      "/x.png: No such file (os error 2). Imported files and manifest changes were retained; "
      "fix the error and rerun the project build or install command.";
  // The innermost cause also stays in the chain behind the message, so the full text names it
  // twice. The middle text, "failed to read /x.png", appears only inside the message and is not
  // repeated among the causes.
  EXPECT_EQ(e.error.full_text(), message + ": No such file (os error 2)");
  // Unlike a plain failure, this one fills data with the completed stages, uses its own code and
  // writes the stage ahead of the message.
  EXPECT_EQ(json_error_line("use-project.create.glyph", e),
            "{\"ok\":false,\"command\":\"use-project.create.glyph\",\"version\":\"0.1.5\","
            "\"data\":{\"completed_stages\":[\"resolve\"]},\"error\":{\"code\":"
            "\"creation_stage_failed\",\"stage\":\"import\",\"message\":\"" +
                message +
                "\",\"causes\":[\"No such file (os error 2)\"],\"hints\":[\"Imported files and "
                "manifest changes were retained.\",\"Fix the reported cause, then run the "
                "project build or install command.\"]}}\n");
}

TEST(JsonEnvelope, ErrorFallsBackWhenMessageCannotBeWritten) {
  // The whole error object is replaced by a fixed one that has neither code nor hints; the
  // original message is lost, but ok is still false.
  EXPECT_EQ(json_error_line("doctor", Error("bad \xff")),
            "{\"ok\":false,\"command\":\"doctor\",\"version\":\"0.1.5\",\"data\":{},\"error\":{"
            "\"message\":\"failed to serialize error payload\",\"causes\":[]}}\n");
}

TEST(ReportJson, OptionalKeysAreNullOrLeftOut) {
  // Optional values follow two rules, by type: an animation leaves out an unset fps or
  // frame_count, whereas project_id and binary_path below are written as null.
  AnimationSummary configure{"/p/tallowick.toml", "walk", std::nullopt, std::nullopt};
  EXPECT_EQ(ordered_json(configure).dump(), R"({"manifest":"/p/tallowick.toml","name":"walk"})");
  AnimationSummary created{"m", "walk", 12, 3};
  EXPECT_EQ(ordered_json(created).dump(),
            R"({"manifest":"m","name":"walk","fps":12,"frame_count":3})");
  ProjectListEntry entry{"demo", "", "Demo", "tallowick.toml", std::nullopt, {}};
  EXPECT_EQ(ordered_json(entry).dump(),
            R"({"directory_name":"demo","relative_path":"","font_name":"Demo",)"
            R"("manifest_path":"tallowick.toml","project_id":null,"warnings":[]})");
  // The true flag is not written as a boolean: it becomes the outcome "already_absent".
  ToolUninstallSummary tool{Platform::Linux, "/f/tallowick", true, 0, 0, 0, std::nullopt};
  EXPECT_EQ(ordered_json(tool).dump(),
            R"({"platform":"linux","install_dir":"/f/tallowick","outcome":"already_absent",)"
            R"("removed_ttf_count":0,"removed_metadata_count":0,"removed_state_file_count":0,)"
            R"("binary_path":null})");
}

TEST(ReportJson, CreationReportWritesOnlyWhatRan) {
  CreationReport r;
  r.project = {"demo", "demo", "Demo", "demo/tallowick.toml", "id", {}};
  r.creation_kind = "grid_glyph";
  r.imported_sources = {"a.png"};
  // Only the grid part is set, so only its key appears, between imported_sources and
  // completed_stages.
  r.grid = GridSummary{"demo/tallowick.toml", "a.png", 2, 3};
  r.completed_stages = {"resolve", "import", "configure"};
  EXPECT_EQ(ordered_json(r).dump(),
            R"({"project":{"directory_name":"demo","relative_path":"demo","font_name":"Demo",)"
            R"("manifest_path":"demo/tallowick.toml","project_id":"id","warnings":[]},)"
            R"("creation_kind":"grid_glyph","imported_sources":["a.png"],"grid":{"manifest":)"
            R"("demo/tallowick.toml","source_key":"a.png","rows":2,"cols":3},)"
            R"("completed_stages":["resolve","import","configure"]})");
}

TEST(ReportJson, InstallSummaryNestsBuild) {
  // The fields are filled by position, so the values differ from one another: two swapped fields
  // would show up in the output.
  BuildSummary b{"m", "i", "o", "F", 2, 64, 1, 32, "U+F0000", "b.bdf", "b.ttf", "map", "s", "p"};
  InstallSummary s{b, Platform::Linux, "/d", "/d/x.ttf", 0};
  EXPECT_EQ(ordered_json(s).dump(),
            R"({"build":{"manifest":"m","input_dir":"i","out_dir":"o","font_name":"F",)"
            R"("glyph_count":2,"threshold":64,"threshold_overrides":1,"glyph_size":32,)"
            R"("codepoint_start":"U+F0000","bdf":"b.bdf","ttf":"b.ttf","map":"map","sample":"s",)"
            R"("previews":"p"},"platform":"linux","install_dir":"/d","installed_ttf":"/d/x.ttf",)"
            R"("replaced_previous_ttf_count":0})");
}

TEST(TextPalette, EmptyOffTerminal) {
  TextPalette off = TextPalette::with_colours(false);
  // Joining the fields checks them all at once. Since they are empty strings, a printer can insert
  // them without asking whether colours are on.
  EXPECT_EQ(off.green_bold + off.red_bold + off.yellow + off.red + off.green + off.cyan + off.bold +
                off.reset,
            "");
  TextPalette on = TextPalette::with_colours(true);
  EXPECT_EQ(on.green_bold, "\x1b[1;32m");
  EXPECT_EQ(on.reset, "\x1b[0m");
}

}  // namespace
}  // namespace tallowick

namespace tallowick {
namespace {

TEST(WorkflowFailure, DebugForms) {
  WorkflowFailure f{"build", {"resolve", "import"}, Error("b").context("a \"q\"")};
  EXPECT_EQ(f.debug_text(),
            "WorkflowFailure { stage: \"build\", completed_stages: [\"resolve\", \"import\"], "
            "source: Error { chain: [\"a \\\"q\\\"\", \"b\"] } }");
  // The long form breaks only the outer level into lines, each with a trailing comma; the stage
  // list and the error chain stay on one line.
  EXPECT_EQ(f.debug_text(true),
            "WorkflowFailure {\n    stage: \"build\",\n    completed_stages: [\"resolve\", "
            "\"import\"],\n    source: Error { chain: [\"a \\\"q\\\"\", \"b\"] },\n}");
}

}  // namespace
}  // namespace tallowick
