/*
 * Builds and installs a small font project in a temporary home and checks what can be read back
 * about it from disk. The fixture writes the manifest; a test adds images, font files or a lock,
 * then compares what the readers return with those files. Absent or malformed outputs, sample text
 * and locks are no errors to the readers, which give nullopt, zero or an empty map. A missing
 * manifest, a glyph size of zero and a failing image scan do come back as errors.
 */
#include "tui/model/project_state.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "base/overloaded.h"
#include "font_build/glyph_outputs.h"
#include "install/installed_fonts.h"
#include "support/fake_programs.h"
#include "tui/model/images_watch.h"
#include "tui/state_fixtures.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;
using testing::FakePrograms;
using testing::write_file;
using testing::write_tui_image;
using testing::write_tui_manifest;

class ProjectState : public ::testing::Test {
 protected:
  // Runs after the members are built and before the test body, so fc-cache is faked before a test
  // installs a font.
  void SetUp() override { fakes_.add("fc-cache"); }

  // Reads the manifest afresh on each call. The streamed error text is evaluated only when the
  // expectation fails, so error() is not touched on a good result.
  ProjectConfig loaded() {
    Result<ProjectConfig> config = load_project_with_overrides(manifest_, {});
    EXPECT_TRUE(config.has_value()) << config.error().full_text();
    return config.value_or(ProjectConfig{});
  }

  // EXPECT is used because gtest's ASSERT macros need a function returning void. After a failure
  // the caller gets an empty Installed, and the test is already marked as failed.
  FontTaskOutcome::Installed install() {
    Result<FontTaskOutcome> outcome = build_and_install_font(manifest_, {});
    EXPECT_TRUE(outcome.has_value()) << outcome.error().full_text();
    if (!outcome) return {};
    const auto* installed = std::get_if<FontTaskOutcome::Installed>(&outcome->outcome);
    EXPECT_NE(installed, nullptr);
    return installed ? *installed : FontTaskOutcome::Installed{};
  }

  // Declaration order matters: root_ takes its path from home_, and images_ and manifest_ take
  // theirs from root_, so each must come after its source.
  testing::HermeticHome home_;
  FakePrograms fakes_;
  fs::path root_ = home_.work() / "demo";
  fs::path images_ = root_ / "images";
  fs::path manifest_ = write_tui_manifest(root_, "Demo");
};

TEST_F(ProjectState, FontArtifactsNeedBothFonts) {
  const ProjectConfig config = loaded();
  const fs::path ttf = ttf_output_path(config);
  const fs::path bdf = bdf_output_path(config);
  fs::create_directories(config.out_dir);
  EXPECT_EQ(read_font_artifacts(config).outputs, std::nullopt);
  write_file(ttf, "ttf");
  write_file(config.out_dir / "glyph-map.json", "[]");
  EXPECT_EQ(read_font_artifacts(config).outputs, std::nullopt) << "a TrueType font alone";
  ASSERT_EQ(::mkfifo(bdf.c_str(), 0600), 0);
  EXPECT_EQ(read_font_artifacts(config).outputs, std::nullopt) << "a FIFO is no font";
  // Opening a FIFO for writing waits for a reader, so it goes before a regular file is written
  // under the same name.
  fs::remove(bdf);
  write_file(bdf, "bdf");

  const FontArtifacts artifacts = read_font_artifacts(config);
  BuildReport expected;
  expected.ttf_path = ttf;
  expected.bdf_path = bdf;
  expected.map_path = config.out_dir / "glyph-map.json";
  // Neither the sample file nor the previews folder exists here, yet their paths are filled in:
  // they derive from out_dir, not from what is found there.
  expected.sample_path = config.out_dir / "glyph-sample.txt";
  expected.previews_dir = config.out_dir / "previews";
  expected.glyph_count = 0;
  EXPECT_EQ(artifacts.outputs, expected);
  EXPECT_EQ(artifacts.sample_text, std::nullopt) << "no sample file";
}

TEST_F(ProjectState, GlyphCountAndSampleText) {
  const ProjectConfig config = loaded();
  fs::create_directories(config.out_dir);
  write_file(ttf_output_path(config), "ttf");
  write_file(bdf_output_path(config), "bdf");
  const fs::path map = config.out_dir / "glyph-map.json";
  const fs::path sample = config.out_dir / "glyph-sample.txt";
  struct Case {
    std::string map;
    std::string sample;
    uint64_t count;
    std::optional<std::string> text;
  };
  // An array of two objects counts as 2 despite the white space around it, while text that is not
  // JSON and a top-level object count as 0 without failing the read. The sample loses white space
  // at its end, multi-byte characters included, but keeps leading spaces; if nothing is left, it
  // becomes nullopt.
  const std::vector<Case> cases = {
      {" [{\"glyph_name\":\"a\",\"source_file\":\"a.png\",\"codepoint\":\"U+F0000\"},"
       "{\"glyph_name\":\"b\",\"source_file\":\"b.png\",\"codepoint\":\"U+F0001\"}]\n",
       "\xf3\xb0\x80\x80 \xf3\xb0\x80\x81\n\n", 2, "\xf3\xb0\x80\x80 \xf3\xb0\x80\x81"},
      {"not json", " \t\n\xe3\x80\x80\n", 0, std::nullopt},
      {"{\"an\":\"object\"}", "  lead kept\xc2\xa0\n", 0, "  lead kept"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.map);
    write_file(map, c.map);
    write_file(sample, c.sample);
    const FontArtifacts artifacts = read_font_artifacts(config);
    ASSERT_TRUE(artifacts.outputs.has_value());
    EXPECT_EQ(artifacts.outputs->glyph_count, c.count);
    EXPECT_EQ(artifacts.sample_text, c.text);
  }
  // FIFOs under the output names are never opened (that would block).
  fs::remove(map);
  fs::remove(sample);
  ASSERT_EQ(::mkfifo(map.c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(sample.c_str(), 0600), 0);
  const FontArtifacts artifacts = read_font_artifacts(config);
  ASSERT_TRUE(artifacts.outputs.has_value());
  EXPECT_EQ(artifacts.outputs->glyph_count, 0u);
  EXPECT_EQ(artifacts.sample_text, std::nullopt);
}

TEST_F(ProjectState, BuildInstallFindAndUninstall) {
  for (const char* name : {"a.png", "b.png", "c.png"}) write_tui_image(images_ / name);

  const FontTaskOutcome::Installed first = install();
  EXPECT_TRUE(first.first_install);
  EXPECT_TRUE(fs::is_regular_file(first.installed_ttf));
  EXPECT_EQ(first.installed_ttf.parent_path(), home_.managed_dir());
  EXPECT_EQ(first.build_outputs.glyph_count, 3u);
  EXPECT_EQ(first.build_outputs.ttf_path, ttf_output_path(loaded()));
  std::string sample = testing::read_file(first.build_outputs.sample_path);
  while (!sample.empty() && (sample.back() == '\n' || sample.back() == ' ')) sample.pop_back();
  ASSERT_FALSE(sample.empty());
  EXPECT_EQ(first.sample_text, sample) << "the sample without its trailing white space";
  EXPECT_FALSE(install().first_install);

  const ProjectConfig config = loaded();
  EXPECT_EQ(find_installed_ttf(manifest_, config.font_name, config.project_id),
            first.installed_ttf);
  const FontArtifacts artifacts = read_font_artifacts(config);
  ASSERT_TRUE(artifacts.outputs.has_value());
  // Reading the output folder afterwards must rebuild the same report that the install returned,
  // field by field.
  EXPECT_EQ(*artifacts.outputs, first.build_outputs);
  EXPECT_EQ(artifacts.sample_text, first.sample_text);

  // The record names a file that is gone: the legacy names are tried next.
  fs::remove(first.installed_ttf);
  EXPECT_EQ(find_installed_ttf(manifest_, config.font_name, config.project_id), std::nullopt);
  const fs::path legacy = legacy_installed_ttf_path(manifest_, config.font_name, false).value();
  // These bytes are no real font: the lookup goes by the file being there, not by its content.
  write_file(legacy, "ttf");
  EXPECT_EQ(find_installed_ttf(manifest_, config.font_name, config.project_id), legacy);
  fs::remove(legacy);

  const FontTaskOutcome::Installed again = install();
  // Turns an error into an empty string and another outcome into a marker, so a mismatch shows up
  // in the comparison instead of stopping the test.
  auto done_text = [](const Result<FontTaskOutcome>& outcome) {
    EXPECT_TRUE(outcome.has_value()) << outcome.error().full_text();
    if (!outcome) return std::string();
    const auto* done = std::get_if<FontTaskOutcome::Done>(&outcome->outcome);
    return done ? done->message : std::string("<not done>");
  };
  EXPECT_EQ(done_text(uninstall_installed_font(again.installed_ttf, "Demo.ttf")),
            "uninstalled Demo.ttf");
  EXPECT_FALSE(fs::exists(again.installed_ttf));
  // Uninstalling twice is not an error; the message alone tells that the file had already gone.
  EXPECT_EQ(done_text(uninstall_installed_font(again.installed_ttf, "Demo.ttf")),
            "font already absent: Demo.ttf");
}

TEST_F(ProjectState, InstallRefusesGlyphSizeZeroBeforeBuilding) {
  // With an image in place, an empty project cannot be what stops the install.
  write_tui_image(images_ / "a.png");
  LaunchOverrides overrides;
  overrides.glyph_size = 0;
  const Result<FontTaskOutcome> outcome = build_and_install_font(manifest_, overrides);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().message(), "glyph_size must be > 0");
  EXPECT_FALSE(fs::exists(root_ / "build"));
  EXPECT_FALSE(fs::exists(home_.managed_dir()));
}

TEST_F(ProjectState, SwitchStateCarriesEverythingTheUiTakesOver) {
  write_tui_manifest(root_, "Demo", "\n[threshold_overrides]\n\"a.png\" = 90\n");
  for (const char* name : {"b.png", "a.png", "x/1.png", "x.png", "B.png"}) {
    write_tui_image(images_ / name);
  }
  // The install writes the lock, the fonts and the installed copy that the state is checked for
  // below.
  install();

  const Result<ProjectSwitchState> switched = load_project_switch_state(manifest_, {});
  ASSERT_TRUE(switched.has_value()) << switched.error().full_text();
  EXPECT_EQ(switched->manifest_path, manifest_);
  const LoadedProjectState& state = switched->state;
  EXPECT_EQ(state.config, loaded());
  std::vector<std::string> keys;
  for (const GlyphEntry& entry : state.glyph_entries) {
    keys.push_back(entry.source_key);
    EXPECT_EQ(entry.threshold, entry.source_key == "a.png" ? 90 : 128) << entry.source_key;
    EXPECT_EQ(entry.has_threshold_override, entry.source_key == "a.png") << entry.source_key;
  }
  // Keys sort by path component, not by plain text: x comes before x.png, so x/1.png leads, though
  // '.' is below '/' in ASCII. Capital B precedes the small letters.
  EXPECT_EQ(keys, (std::vector<std::string>{"B.png", "a.png", "b.png", "x/1.png", "x.png"}));
  EXPECT_EQ(state.images_signature, images_dir_signature(images_).value());
  EXPECT_TRUE(state.font_artifacts.outputs.has_value());
  EXPECT_TRUE(state.installed_ttf.has_value());
  ASSERT_EQ(state.glyph_lock_codepoints.size(), 5u);
  std::set<uint32_t> codepoints;
  for (const auto& [key, cp] : state.glyph_lock_codepoints) {
    EXPECT_GE(cp, 0xF0000u) << key;
    codepoints.insert(cp);
  }
  // The set drops duplicates, so five left means no two images share a codepoint.
  EXPECT_EQ(codepoints.size(), 5u);
  EXPECT_EQ(read_glyph_lock_codepoints(state.config), state.glyph_lock_codepoints);
}

TEST_F(ProjectState, GlyphLockCodepointsSkipInactiveEntriesAndBadLocks) {
  const ProjectConfig config = loaded();
  EXPECT_TRUE(read_glyph_lock_codepoints(config).empty()) << "no lock yet";
  const std::string entries =
      "[{\"source_file\":\"a.png\",\"codepoint\":\"U+F0000\",\"image_fingerprint\":"
      "\"fnv1a64:0000000000000000\",\"active\":true},"
      "{\"source_file\":\"gone.png\",\"codepoint\":\"U+F0001\",\"image_fingerprint\":"
      "\"fnv1a64:0000000000000000\",\"active\":false}]";
  // No image is written in this test, so the one codepoint returned comes from the lock alone;
  // gone.png is dropped for its active flag.
  write_file(root_ / "tallowick.lock",
             "{\"version\":1,\"project_id\":\"" + config.project_id +
                 "\",\"codepoint_start\":\"U+F0000\",\"entries\":" + entries + "}");
  EXPECT_EQ(read_glyph_lock_codepoints(config),
            (std::map<std::string, uint32_t>{{"a.png", 0xF0000}}));
  write_file(root_ / "tallowick.lock", "not json");
  EXPECT_TRUE(read_glyph_lock_codepoints(config).empty());
  fs::remove(root_ / "tallowick.lock");
  ASSERT_EQ(::mkfifo((root_ / "tallowick.lock").c_str(), 0600), 0);
  EXPECT_TRUE(read_glyph_lock_codepoints(config).empty()) << "a FIFO is never opened";
}

TEST_F(ProjectState, RescanFailures) {
  const ProjectConfig config = loaded();
  Result<SourceRescan> missing = scan_and_compose_sources(config);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "failed while scanning " + images_.string());

  fs::create_directories(images_);
  // A link whose target is missing fails the whole scan and is not skipped; the message names the
  // folder, not the link. An images folder that is merely empty succeeds with no entries.
  fs::create_symlink("nowhere.png", images_ / "dangling.png");
  Result<SourceRescan> dangling = scan_and_compose_sources(config);
  ASSERT_FALSE(dangling.has_value());
  EXPECT_EQ(dangling.error().message(), "failed while scanning " + images_.string());

  fs::remove(images_ / "dangling.png");
  Result<SourceRescan> empty = scan_and_compose_sources(config);
  ASSERT_TRUE(empty.has_value()) << empty.error().full_text();
  EXPECT_TRUE(empty->glyph_entries.empty());

  const Result<ProjectSwitchState> switched = load_project_switch_state(root_ / "nope.toml", {});
  ASSERT_FALSE(switched.has_value());
}

}  // namespace
}  // namespace tallowick
