/*
 * Writes small manifests into a HermeticHome, passes them to load_project and checks the config or
 * error that comes back, and often the bytes of the file afterwards. The manifests are mostly
 * built from kBase, with_id and animation, so that a case shows just the lines it adds. A load may
 * write the file: a generated or trimmed id and filled grid bleeds are stored, while overrides and
 * clamped values alone are not. Validation has to come before that write, so a refused manifest
 * keeps its bytes. The HermeticHome must exist before files are written, because the paths are
 * mostly relative to its working folder.
 */
#include "project/project.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/result_matchers.h"
#include "support/temp_home.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

// The required keys, with a comment so that any rewrite shows.
constexpr std::string_view kBase =
    "# hand-written\n"
    "input_dir = \"images\"\n"
    "out_dir = \"build\"\n"
    "font_name = \"Demo\"\n"
    "glyph_size = 64\n"
    "threshold = 64\n"
    "codepoint_start = \"U+100000\"\n";

// An id that gives a load nothing to store. It is not a version 4 id, since character 12 is 'c',
// so these tests also show that an existing id is kept whatever its version digit.
constexpr std::string_view kId = "project_id = \"0123456789abcdef0123456789abcdef\"\n";

// The extra text goes last because a TOML key after a table header belongs to that table: with the
// id after "[compositions.c]", it would no longer be a top-level key.
std::string with_id(std::string_view rest = "") {
  return std::string(kBase) + std::string(kId) + std::string(rest);
}

// Takes the undashed, lowercase form only. The length check must stay first, as it keeps the
// indexes 12 and 16 below in range.
bool is_v4_id(const std::string& id) {
  if (id.size() != 32) return false;
  for (char c : id) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  // In the 8-4-4-4-12 grouping of a UUID, index 12 starts the third group and holds the version,
  // and index 16 starts the fourth, whose top two bits are the variant 10, hence 8, 9, a or b.
  return id[12] == '4' && std::string_view("89ab").find(id[16]) != std::string_view::npos;
}

TEST(LoadProject, ResolvesFoldersAgainstTheManifestFolder) {
  testing::HermeticHome home;
  fs::create_directories("p");
  write_file("p/tallowick.toml",
             with_id("[threshold_overrides]\na = 3\n[invert_overrides]\nb = true\n"
                     "[compositions.c]\nrows = 2\ncols = 1\n"));
  const Result<ProjectConfig> config = load_project("p/tallowick.toml");
  ASSERT_OK(config);
  ProjectConfig expected;
  expected.root = "p";
  expected.project_id = "0123456789abcdef0123456789abcdef";
  expected.input_dir = "p/images";
  expected.out_dir = "p/build";
  expected.font_name = "Demo";
  expected.glyph_size = 64;
  expected.threshold = 64;
  expected.codepoint_start = 0x100000;
  expected.threshold_overrides = {{"a", 3}};
  expected.invert_overrides = {{"b", true}};
  // The manifest sets no bleed for c, yet the config holds Weak and Off. The byte check below
  // shows that these defaults are not written back, unlike those of a grid animation.
  expected.compositions = {{"c", {2, 1, BleedLevel::Weak, BleedLevel::Off}}};
  // The manifest it was made from, for a later read of the manifest to compare.
  expected.source.manifest = load_manifest("p/tallowick.toml").value();
  EXPECT_EQ(*config, expected);
  // The clone is compared with the hand-built value rather than with its source, so the copy is
  // checked against known contents.
  EXPECT_EQ(clone_project_config(*config), expected);
  EXPECT_EQ(read_file("p/tallowick.toml"),
            with_id("[threshold_overrides]\na = 3\n[invert_overrides]\nb = true\n"
                    "[compositions.c]\nrows = 2\ncols = 1\n"))
      << "nothing to normalise: the file is untouched";
}

TEST(LoadProject, RootCases) {
  testing::HermeticHome home;
  write_file("tallowick.toml", with_id());
  const ProjectConfig bare = load_project("tallowick.toml").value();
  // A bare file name has no parent folder, so the root is the empty path, and joining it leaves
  // "images" without a leading "./".
  EXPECT_EQ(bare.root, fs::path());
  EXPECT_EQ(bare.input_dir, fs::path("images"));

  // The 8 characters replaced are "images" with its two quotes. An absolute input_dir must come
  // through as it is, even though the manifest lies in another folder.
  write_file("abs.toml", std::string(kBase).replace(kBase.find("\"images\""), 8, "\"/srv/in\"") +
                             std::string(kId));
  EXPECT_EQ(load_project(home.work() / "abs.toml").value().input_dir, fs::path("/srv/in"));
}

TEST(LoadProject, OverridesWinAndNeverReachTheFile) {
  testing::HermeticHome home;
  write_file("tallowick.toml", with_id());
  // The overrides are, in order, input folder, output folder, threshold, glyph size and codepoint.
  // The glyph size of 0 must replace the 64 in the file, so zero counts as a given value and not
  // as unset. The codepoint text also shows that a lowercase "u+" is accepted.
  const ProjectConfig c = load_project("tallowick.toml", fs::path("elsewhere"), fs::path("out"),
                                       uint8_t{7}, uint32_t{0}, std::string("u+F0000"))
                              .value();
  EXPECT_EQ(c.input_dir, fs::path("elsewhere"));
  EXPECT_EQ(c.out_dir, fs::path("out"));
  EXPECT_EQ(c.threshold, 7);
  EXPECT_EQ(c.glyph_size, 0u);
  EXPECT_EQ(c.codepoint_start, 0xF0000u);
  EXPECT_EQ(read_file("tallowick.toml"), with_id());
}

TEST(LoadProject, CodepointOverrideIsParsedInsteadOfTheManifestText) {
  testing::HermeticHome home;
  write_file("tallowick.toml", with_id());
  // Empty braces leave an override unset, so just the codepoint differs from the manifest. The
  // manifest's own text is valid here, which means the error can come only from "zz".
  const auto bad = load_project("tallowick.toml", {}, {}, {}, {}, std::string("zz"));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().full_text(), "invalid codepoint_start: zz: invalid digit found in string");

  std::string text = with_id();
  // U+D800 is good hexadecimal but the first of the surrogates, D800 to DFFF, which are not scalar
  // values. It therefore passes the digit parsing and fails the later range check.
  text.replace(text.find("U+100000"), 8, "U+D800");
  write_file("tallowick.toml", text);
  EXPECT_EQ(load_project("tallowick.toml").error().full_text(),
            "codepoint_start is not a valid Unicode scalar value: U+D800");
  // The same bad manifest loads once an override is given, so the manifest's codepoint text must
  // not be checked when it is not used.
  EXPECT_EQ(load_project("tallowick.toml", {}, {}, {}, {}, std::string("U+F0000"))
                .value()
                .codepoint_start,
            0xF0000u);
}

TEST(LoadProject, MissingOrBlankIdIsGeneratedAndStored) {
  testing::HermeticHome home;
  // The doubled backslash puts a TOML escape into the file, so the second id is a space, a tab and
  // a space after parsing. It must be treated like an absent one.
  for (const std::string& id_line : {std::string(), std::string("project_id = \" \\t \"\n")}) {
    SCOPED_TRACE(id_line);
    write_file("tallowick.toml", std::string(kBase) + id_line);
    const ProjectConfig c = load_project("tallowick.toml").value();
    EXPECT_TRUE(is_v4_id(c.project_id)) << c.project_id;
    // Reading the manifest on its own proves that the generated id reached the file. If it stayed
    // in memory, each load would give the project a new identity.
    EXPECT_EQ(load_manifest("tallowick.toml").value().project_id, c.project_id);
    const std::string written = read_file("tallowick.toml");
    EXPECT_EQ(load_project("tallowick.toml").value().project_id, c.project_id);
    EXPECT_EQ(read_file("tallowick.toml"), written) << "a second load writes nothing";
  }
  EXPECT_NE(generate_project_id(), generate_project_id());
}

TEST(LoadProject, IdWithBlanksIsTrimmedAndRewritten) {
  testing::HermeticHome home;
  write_file("tallowick.toml", std::string(kBase) + "project_id = \"  abc \"\n");
  EXPECT_EQ(load_project("tallowick.toml").value().project_id, "abc");
  EXPECT_EQ(load_manifest("tallowick.toml").value().project_id, "abc");
  // A rewrite does not carry comments over, so the missing first line of kBase is the sign that
  // the file was written anew and not left with the padded id.
  EXPECT_EQ(read_file("tallowick.toml").find("# hand-written"), std::string::npos);
}

TEST(LoadProject, FailedLoadWritesNothing) {
  testing::HermeticHome home;
  // There is no project_id here, so a load that passed would generate one and write it. The
  // unchanged bytes below thus prove that validation runs before the write.
  const std::string text =
      std::string(kBase) +
      "[[animations]]\nname = \"a\"\ntype = \"standard\"\nfps = 0\nframes = [\"x.png\"]\n";
  write_file("tallowick.toml", text);
  EXPECT_EQ(load_project("tallowick.toml").error().full_text(),
            "animation a has invalid fps 0; expected 1..=30");
  EXPECT_EQ(read_file("tallowick.toml"), text);
}

TEST(LoadProject, ReadAndParseErrorsPassThrough) {
  testing::HermeticHome home;
  EXPECT_EQ(load_project("missing/tallowick.toml").error().full_text(),
            "failed to read missing/tallowick.toml: No such file or directory (os error 2)");
  // The text is well-formed TOML with a number where a string belongs, and this too is reported as
  // a parse failure. Only the front of the chain is compared, which leaves the parser's own
  // wording open.
  write_file("tallowick.toml", "input_dir = 1\n");
  EXPECT_EQ(load_project("tallowick.toml").error().chain().front(),
            "failed to parse tallowick.toml");
}

// Builds one [[animations]] entry. The frames are pasted as raw TOML, brackets included, and the
// name is not escaped. The rest follows the frames in the same table, so it can add keys such as
// rows.
std::string animation(std::string_view name, std::string_view type, int fps,
                      std::string_view frames, std::string_view rest = "") {
  return "[[animations]]\nname = \"" + std::string(name) + "\"\ntype = \"" + std::string(type) +
         "\"\nfps = " + std::to_string(fps) + "\nframes = " + std::string(frames) + "\n" +
         std::string(rest);
}

TEST(LoadProject, ValidationFailures) {
  struct Case {
    std::string name;
    // TOML appended after kBase and the id, so that the manifest is valid apart from the fault
    // under test.
    std::string extra;
    std::string message;
  };
  const std::string ok_frames = "[\"f.png\"]";
  // Messages quote a composition key as written, so " a " keeps its blanks, but an animation name
  // after trimming. Blank names are reported by an index that counts from zero. For a standard
  // animation the mere presence of rows is refused: "rows = 0" gets the must-not-define message
  // and not the one about an invalid grid.
  const std::vector<Case> cases = {
      {"blank composition key", "[compositions.\" \"]\nrows = 1\ncols = 1\n",
       "composition entry has an empty source key"},
      {"zero rows", "[compositions.\" a \"]\nrows = 0\ncols = 3\n",
       "composition  a  has invalid grid 0x3; rows/cols must be > 0"},
      {"zero cols", "[compositions.b]\nrows = 2\ncols = 0\n",
       "composition b has invalid grid 2x0; rows/cols must be > 0"},
      {"blank first name", animation(" ", "standard", 5, ok_frames),
       "animation #0 has an empty name"},
      {"blank second name",
       animation("a", "standard", 5, ok_frames) + animation("", "standard", 5, ok_frames),
       "animation #1 has an empty name"},
      {"duplicate after trim",
       animation("walk", "standard", 5, ok_frames) + animation(" walk ", "standard", 5, ok_frames),
       "duplicate animation name: walk"},
      {"fps 31", animation(" a ", "standard", 31, ok_frames),
       "animation a has invalid fps 31; expected 1..=30"},
      {"no frames", animation("a", "standard", 5, "[]"), "animation a has no frames"},
      {"blank frame", animation("a", "standard", 5, "[\"x\", \" \"]"),
       "animation a has an empty frame source key"},
      {"grid without rows", animation("g", "grid", 5, ok_frames, "cols = 1\n"),
       "animation g is grid and requires rows"},
      {"grid without cols", animation("g", "grid", 5, ok_frames, "rows = 1\n"),
       "animation g is grid and requires cols"},
      {"grid zero", animation("g", "grid", 5, ok_frames, "rows = 0\ncols = 4\n"),
       "animation g has invalid grid 0x4; rows/cols must be > 0"},
      {"standard with rows", animation("s", "standard", 5, ok_frames, "rows = 0\n"),
       "animation s is standard and must not define rows/cols"},
      {"standard with cols", animation("s", "standard", 5, ok_frames, "cols = 2\n"),
       "animation s is standard and must not define rows/cols"},
      {"standard with bleed",
       animation("s", "standard", 5, ok_frames, "vertical_bleed = \"off\"\n"),
       "animation s is standard and must not define bleed settings"},
  };
  testing::HermeticHome home;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = with_id(c.extra);
    write_file("tallowick.toml", text);
    const Result<ProjectConfig> r = load_project("tallowick.toml");
    ASSERT_FALSE(r.has_value());
    // Comparing the whole chain with a single entry also checks that validation errors arrive
    // without any added context.
    EXPECT_EQ(r.error().chain(), std::vector<std::string>{c.message});
    EXPECT_EQ(read_file("tallowick.toml"), text);
  }
}

// An id that could not be an identifier is refused by name, before it reaches
// the registry or a font name; the file stays as it was.
TEST(LoadProject, IdsTooLongOrWithControlCharactersAreRefused) {
  struct Case {
    std::string name;
    // Pasted between the quotes of a TOML string, so the escapes are decoded by the TOML reader
    // and the id check sees the real control character.
    std::string id_toml;
    std::string message;
  };
  // 129 is the first length over the limit. The delete character stands at the end of its id,
  // which shows that trimming blanks does not quietly remove it.
  const std::vector<Case> cases = {
      {"129 characters", std::string(129, 'a'), "project_id is longer than 128 characters"},
      {"100,000 characters", std::string(100000, 'x'), "project_id is longer than 128 characters"},
      {"a tab", "a\\tb", "project_id holds a control character (U+0009)"},
      {"escape", "a\\u001bb", "project_id holds a control character (U+001B)"},
      {"delete", "a\\u007f", "project_id holds a control character (U+007F)"},
      {"C1 control", "a\\u0085b", "project_id holds a control character (U+0085)"},
  };
  testing::HermeticHome home;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = std::string(kBase) + "project_id = \"" + c.id_toml + "\"\n";
    write_file("tallowick.toml", text);
    const Result<ProjectConfig> r = load_project("tallowick.toml");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().chain(), std::vector<std::string>{c.message});
    EXPECT_EQ(read_file("tallowick.toml"), text);
  }
  // 128 characters, some of them not ASCII, are fine.
  const std::string longest = std::string(126, 'a') + "\xC3\xA9\xC3\xA9";
  write_file("tallowick.toml", std::string(kBase) + "project_id = \"" + longest + "\"\n");
  const Result<ProjectConfig> r = load_project("tallowick.toml");
  ASSERT_OK(r);
  EXPECT_EQ(r->project_id, longest);
}

TEST(LoadProject, AcceptedEdges) {
  testing::HermeticHome home;
  const std::string ok_frames = "[\"f.png\"]";
  // The two animations sit at both ends of the fps range, 1 and 30, and their names differ only in
  // case, so the duplicate check must be case-sensitive. The composition is the smallest grid
  // allowed.
  for (const std::string& extra :
       {animation("a", "standard", 1, ok_frames) + animation("A", "standard", 30, ok_frames),
        std::string("[compositions.z]\nrows = 1\ncols = 1\n")}) {
    SCOPED_TRACE(extra);
    write_file("tallowick.toml", with_id(extra));
    EXPECT_TRUE(load_project("tallowick.toml").has_value());
    EXPECT_EQ(read_file("tallowick.toml"), with_id(extra));
  }
  // A glyph size of 0 is the build's to refuse, not the load's.
  std::string zero = with_id();
  // 15 is the length of "glyph_size = 64"; the new text is one character shorter, which replace
  // allows.
  zero.replace(zero.find("glyph_size = 64"), 15, "glyph_size = 0");
  write_file("tallowick.toml", zero);
  EXPECT_EQ(load_project("tallowick.toml").value().glyph_size, 0u);
  EXPECT_EQ(read_file("tallowick.toml"), zero);
}

TEST(LoadProject, GridBleedsAreFilledAndWrittenOnce) {
  testing::HermeticHome home;
  // The padded name and the two absent bleeds are what the load has to normalise; the id is
  // already present and causes no write.
  write_file("tallowick.toml",
             with_id(animation(" g ", "grid", 5, "[\"f.png\"]", "rows = 2\ncols = 3\n")));
  const ProjectConfig c = load_project("tallowick.toml").value();
  ASSERT_EQ(c.animations.size(), 1u);
  EXPECT_EQ(c.animations[0].name, "g");
  EXPECT_EQ(c.animations[0].horizontal_bleed, BleedLevel::Weak);
  EXPECT_EQ(c.animations[0].vertical_bleed, BleedLevel::Off);
  const std::string written = read_file("tallowick.toml");
  // Comparing the full text pins the key order and layout of a rewritten manifest: the comment is
  // gone, the name is trimmed and both bleeds are spelled out.
  EXPECT_EQ(written,
            "input_dir = \"images\"\nout_dir = \"build\"\nfont_name = \"Demo\"\nglyph_size = 64\n"
            "threshold = 64\ncodepoint_start = \"U+100000\"\n"
            "project_id = \"0123456789abcdef0123456789abcdef\"\n\n[[animations]]\nname = \"g\"\n"
            "type = \"grid\"\nfps = 5\nframes = [\"f.png\"]\nrows = 2\ncols = 3\n"
            "horizontal_bleed = \"weak\"\nvertical_bleed = \"off\"\n");
  // Loading the stored form must give an equal config and leave the bytes alone. If normalising
  // did not settle after one pass, every load would touch the file.
  EXPECT_EQ(load_project("tallowick.toml").value(), c);
  EXPECT_EQ(read_file("tallowick.toml"), written);
}

TEST(LoadProject, GrayscaleIsClampedInMemoryOnly) {
  testing::HermeticHome home;
  // The grayscale tables must follow the [[animations]] entry, because TOML attaches such a header
  // to the latest element of the array.
  const std::string gray =
      animation("a", "standard", 5, "[\"f.png\"]") +
      "[animations.grayscale_processing]\ngrayscale_enabled = true\n"
      "[animations.grayscale_processing.grayscale]\nbrightness = -100\ncontrast = 95\n"
      "gamma_percent = 10\n";
  write_file("tallowick.toml", with_id(gray));
  const ProjectConfig c = load_project("tallowick.toml").value();
  // Each value lies outside its range and moves to the nearest bound: brightness -100 to -80,
  // contrast 95 to 80 and gamma 10 to 50.
  EXPECT_EQ(c.animations.at(0).grayscale_processing,
            (AnimationImportProcessingOptions{true, {-80, 80, 50}}));
  EXPECT_EQ(read_file("tallowick.toml"), with_id(gray));

  // When something else forces a write, the clamped values are written too.
  write_file("tallowick.toml", std::string(kBase) + gray);
  // The manifest now lacks an id, and storing the generated one is what forces the write.
  const ProjectConfig d = load_project("tallowick.toml").value();
  EXPECT_EQ(load_manifest("tallowick.toml").value().animations.at(0).grayscale_processing,
            d.animations.at(0).grayscale_processing);
}

}  // namespace
}  // namespace tallowick
