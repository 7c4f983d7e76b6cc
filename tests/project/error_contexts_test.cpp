/*
 * Checks the messages that the error-context wrappers add to a failure, and the repair hints
 * worked out from such messages. Wrapper tests pass in an error whose chain is known and compare
 * what comes back, newest message first; one goes through TRY_WRAP, one starts from a real
 * operating-system error, and one also looks at the temporary file its wrappers must delete. The
 * hint tests hand a failure text to guardrail_repair_hint and expect a fixed sentence or nothing,
 * with the manifest path, if given, quoted for the shell. Tests that touch the disk use relative
 * names and create HermeticHome before the first file call.
 */
#include "project/error_contexts.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_home.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;

// Two messages deep, so a wrapper that replaced or merged the older lines would fail the chain
// comparison. The newest context comes first: this error alone has the chain "middle", "inner".
Error cause() { return Error("inner").context("middle"); }

// The wrapper has already run by the time a row exists: wrapped holds its result, and message is
// only the line it should have added, because the two older lines are the same in each row.
struct WrapCase {
  // Used only to label a failing row; where one wrapper has several rows, the brackets say which
  // input differs.
  std::string name;
  Error wrapped;
  std::string message;
};

TEST(ErrorContexts, EveryWrapperPutsItsLineAheadOfTheWholeChain) {
  // The space in the file name shows that a path goes into the message bare, without quotes or
  // escapes: the first row expects "failed to read dir/some file.png".
  const fs::path p = "dir/some file.png";
  const std::string P = p.string();
  // Some wrappers share a text: those for a path, its metadata and a folder all give "failed to
  // read", so the message doesn't tell which one ran. The last four rows cover how the sample hint
  // picks its project name. It takes the name of the folder holding the manifest, so
  // work/demo/tallowick.toml gives demo. With no folder, with "." or with a name that is not UTF-8
  // it prints the literal word project in angle brackets instead.
  const std::vector<WrapCase> cases = {
      {"context_failed_to_read_path", context_failed_to_read_path(cause(), p),
       "failed to read " + P},
      {"context_failed_to_read_path_metadata", context_failed_to_read_path_metadata(cause(), p),
       "failed to read " + P},
      {"context_failed_to_read_dir", context_failed_to_read_dir(cause(), p), "failed to read " + P},
      {"context_failed_to_read_entry_in_dir", context_failed_to_read_entry_in_dir(cause(), p),
       "failed to read entry in " + P},
      {"context_failed_to_scan_dir", context_failed_to_scan_dir(cause(), p), "failed to scan " + P},
      {"context_failed_to_scan_extracted_frames_in_dir",
       context_failed_to_scan_extracted_frames_in_dir(cause(), p),
       "failed to scan extracted frames in " + P},
      {"context_failed_while_scanning_dir", context_failed_while_scanning_dir(cause(), p),
       "failed while scanning " + P},
      {"context_failed_to_read_metadata_for_path",
       context_failed_to_read_metadata_for_path(cause(), p), "failed to read metadata for " + P},
      {"context_failed_to_write_path", context_failed_to_write_path(cause(), p),
       "failed to write " + P},
      {"context_failed_to_create_dir", context_failed_to_create_dir(cause(), p),
       "failed to create " + P},
      {"context_failed_to_clear_dir", context_failed_to_clear_dir(cause(), p),
       "failed to clear " + P},
      {"context_failed_to_remove_path", context_failed_to_remove_path(cause(), p),
       "failed to remove " + P},
      {"context_failed_to_remove_stale_lock", context_failed_to_remove_stale_lock(cause(), p),
       "failed to remove stale lock " + P},
      {"context_failed_to_remove_orphan_ttf", context_failed_to_remove_orphan_ttf(cause(), p),
       "failed to remove orphan TTF " + P},
      {"context_failed_to_remove_orphan_metadata",
       context_failed_to_remove_orphan_metadata(cause(), p),
       "failed to remove orphan metadata " + P},
      {"context_failed_to_replace_path", context_failed_to_replace_path(cause(), p),
       "failed to replace " + P},
      {"context_failed_to_create_secure_temp_file_in_dir",
       context_failed_to_create_secure_temp_file_in_dir(cause(), p),
       "failed to create secure temp file in " + P},
      {"context_failed_to_write_temporary_content_for_path",
       context_failed_to_write_temporary_content_for_path(cause(), p),
       "failed to write temporary content for " + P},
      {"context_failed_to_create_build_lock", context_failed_to_create_build_lock(cause(), p),
       "failed to create build lock " + P},
      {"context_failed_to_open_path", context_failed_to_open_path(cause(), p),
       "failed to open " + P},
      {"context_failed_to_resolve_path", context_failed_to_resolve_path(cause(), p),
       "failed to resolve " + P},
      {"context_failed_to_resolve_installed_font",
       context_failed_to_resolve_installed_font(cause(), p),
       "failed to resolve installed font " + P},
      {"context_failed_to_read_font_metadata_from_path",
       context_failed_to_read_font_metadata_from_path(cause(), p),
       "failed to read font metadata from " + P},
      {"context_failed_to_parse_font_metadata_from_path",
       context_failed_to_parse_font_metadata_from_path(cause(), p),
       "failed to parse font metadata from " + P},
      {"context_failed_to_parse_unicode_registry",
       context_failed_to_parse_unicode_registry(cause(), p), "failed to parse " + P},
      {"context_failed_to_parse_install_metadata",
       context_failed_to_parse_install_metadata(cause(), p), "failed to parse " + P},
      {"context_failed_to_parse_glyph_lock", context_failed_to_parse_glyph_lock(cause(), p),
       "failed to parse " + P},
      {"context_failed_to_parse_svg", context_failed_to_parse_svg(cause(), p),
       "failed to parse SVG " + P},
      {"context_failed_to_decode_image", context_failed_to_decode_image(cause(), p),
       "failed to decode image " + P},
      {"context_failed_to_inspect_image_format_for_path",
       context_failed_to_inspect_image_format_for_path(cause(), p),
       "failed to inspect image format for " + P},
      {"context_failed_to_decode_gif", context_failed_to_decode_gif(cause(), p),
       "failed to decode gif " + P},
      {"context_failed_to_write_gif_frame", context_failed_to_write_gif_frame(cause(), p),
       "failed to write gif frame " + P},
      {"context_failed_to_encode_grayscale_image",
       context_failed_to_encode_grayscale_image(cause(), p),
       "failed to encode grayscale image " + P},
      {"context_failed_to_save_path", context_failed_to_save_path(cause(), p),
       "failed to save " + P},
      {"context_failed_to_run_ffmpeg_for_path", context_failed_to_run_ffmpeg_for_path(cause(), p),
       "failed to run ffmpeg for " + P},
      {"context_failed_to_run_program", context_failed_to_run_program(cause(), "prog"),
       "failed to run prog"},
      {"context_failed_to_launch_program", context_failed_to_launch_program(cause(), "prog"),
       "failed to launch prog"},
      {"context_failed_to_launch_program_for_windows_file_picker",
       context_failed_to_launch_program_for_windows_file_picker(cause(), "prog"),
       "failed to launch prog for Windows file picker"},
      {"context_failed_to_spawn_program", context_failed_to_spawn_program(cause(), "prog"),
       "failed to spawn prog"},
      {"context_failed_to_write_to_program", context_failed_to_write_to_program(cause(), "prog"),
       "failed to write to prog"},
      {"context_failed_waiting_for_program", context_failed_waiting_for_program(cause(), "prog"),
       "failed waiting for prog"},
      {"context_failed_to_rename_path_to_path",
       context_failed_to_rename_path_to_path(cause(), "a/old.png", "b/new.png"),
       "failed to rename a/old.png to b/new.png"},
      {"context_failed_to_create_lock",
       context_failed_to_create_lock(cause(), "Unicode registry", "x/.unicode-registry.lock"),
       "failed to create Unicode registry lock x/.unicode-registry.lock"},
      {"context_failed_to_decode_gif_frame",
       context_failed_to_decode_gif_frame(cause(), 3, "anim.gif"),
       "failed to decode gif frame 3 from anim.gif"},
      {"context_failed_to_import_path_into_dir",
       context_failed_to_import_path_into_dir(cause(), "/src/a.png", "proj/images/a.png"),
       "failed to import /src/a.png into proj/images/a.png"},
      {"context_failed_to_duplicate_source_for_grid_conflict_resolution",
       context_failed_to_duplicate_source_for_grid_conflict_resolution(cause(), "a.png"),
       "failed to duplicate source a.png for grid conflict resolution"},
      {"context_failed_to_duplicate_source_to_target",
       context_failed_to_duplicate_source_to_target(cause(), "a.png", "a-2.png"),
       "failed to duplicate source a.png -> a-2.png"},
      {"context_invalid_codepoint_for_source_in_lock",
       context_invalid_codepoint_for_source_in_lock(cause(), "U+XYZ", "sub/a.png",
                                                    "p/tallowick.lock"),
       "invalid codepoint U+XYZ for sub/a.png in p/tallowick.lock"},
      {"context_built_sample_is_unavailable_at_path (named folder)",
       context_built_sample_is_unavailable_at_path(cause(), "demo/build/glyph-sample.txt",
                                                   "work/demo/tallowick.toml"),
       "built sample is unavailable at demo/build/glyph-sample.txt; run `tallowick use-project "
       "demo build`"},
      {"context_built_sample_is_unavailable_at_path (bare manifest name)",
       context_built_sample_is_unavailable_at_path(cause(), "build/glyph-sample.txt",
                                                   "tallowick.toml"),
       "built sample is unavailable at build/glyph-sample.txt; run `tallowick use-project "
       "<project> build`"},
      {"context_built_sample_is_unavailable_at_path (dot folder)",
       context_built_sample_is_unavailable_at_path(cause(), "s.txt", "./tallowick.toml"),
       "built sample is unavailable at s.txt; run `tallowick use-project <project> build`"},
      {"context_built_sample_is_unavailable_at_path (not UTF-8)",
       context_built_sample_is_unavailable_at_path(cause(), "s.txt", "x/\xff\xfe/tallowick.toml"),
       "built sample is unavailable at s.txt; run `tallowick use-project <project> build`"},
  };
  for (const WrapCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Comparing the full chain also catches a lost, added or reordered message, which a check of
    // the first line alone would let through.
    EXPECT_EQ(c.wrapped.chain(), (std::vector<std::string>{c.message, "middle", "inner"}));
  }
}

TEST(ErrorContexts, SuccessPassesThroughTryWrapUnchanged) {
  // Taking and returning a Result lets the same lambda serve both outcomes: a plain 7 converts to
  // a success and an Error to a failure.
  auto run = [](Result<int> r) -> Result<int> {
    // The wrapper is given by name with only its trailing arguments; the macro supplies the error
    // as the first one. The result is moved in, so r must not be used after this line.
    return TRY_WRAP(std::move(r), context_failed_to_read_path, fs::path("x"));
  };
  EXPECT_EQ(run(7).value(), 7);
  // full_text joins the chain with a colon and a space, newest message first, so wrapping "boom"
  // gives "failed to read x: boom".
  EXPECT_EQ(run(Error("boom")).error().full_text(), "failed to read x: boom");
}

TEST(ErrorContexts, ReadFailureOfMissingFileHasTheSystemText) {
  testing::HermeticHome home;
  std::error_code ec;
  // The size doesn't matter here. The overload with an error_code stores the failure in ec instead
  // of throwing, and ec has to be filled before os_error reads it below.
  static_cast<void>(fs::file_size("missing.png", ec));
  const Error e = context_failed_to_read_path(os_error(ec), "missing.png");
  EXPECT_EQ(e.full_text(), "failed to read missing.png: No such file or directory (os error 2)");
}

TEST(ErrorContexts, InvalidCodepointInLockKeepsThreeMessages) {
  // The inner error already has two messages, one of which names the same codepoint. The wrapper
  // must still add its own line and keep both, so U+G0000 appears twice in the chain and the
  // source and lock file are named only by the new line.
  const Error e = context_invalid_codepoint_for_source_in_lock(
      Error("invalid digit found in string").context("invalid codepoint_start: U+G0000"), "U+G0000",
      "a.png", "p/tallowick.lock");
  EXPECT_EQ(e.chain(), (std::vector<std::string>{
                           "invalid codepoint U+G0000 for a.png in p/tallowick.lock",
                           "invalid codepoint_start: U+G0000", "invalid digit found in string"}));
}

TEST(ErrorContexts, MoveWrappersDeleteTheTemporaryFileAndNameTheTarget) {
  testing::HermeticHome home;
  using Wrapper = Error (*)(Error, const fs::path&, const fs::path&);
  // Both wrappers have the same signature, an error followed by the temporary path and the target
  // path, so plain function pointers let one loop run the same steps on each.
  const std::vector<std::pair<Wrapper, std::string>> cases = {
      {context_failed_to_replace_grayscale_image, "failed to replace grayscale image a.png"},
      {context_failed_to_place_converted_avif, "failed to place converted AVIF at a.png"},
  };
  for (const auto& [wrap, message] : cases) {
    SCOPED_TRACE(message);
    // Written again in each round, because the wrapper called in the previous round deleted it;
    // without this the check for deletion would pass with nothing to delete.
    testing::write_file(".a.png.tmp", "x");
    // Building the error is also what deletes the file, so this call has a side effect on disk.
    // The message names just the target a.png; the temporary name does not appear in it.
    const Error e = wrap(Error("cause"), ".a.png.tmp", "a.png");
    EXPECT_EQ(e.full_text(), message + ": cause");
    EXPECT_FALSE(fs::exists(".a.png.tmp"));
    // A temporary file that is already gone is no further failure.
    EXPECT_EQ(wrap(Error("cause"), ".a.png.tmp", "a.png").full_text(), message + ": cause");
  }
}

TEST(ErrorContexts, NarrowingToI16) {
  struct Case {
    int64_t value;
    bool fits;
  };
  // Covers both ends of the range and the first value beyond each: -32768 and 32767 fit, while
  // 32768 and -32769 must fail instead of wrapping round to the other end.
  for (const Case& c : std::vector<Case>{
           {0, true}, {-32768, true}, {32767, true}, {32768, false}, {-32769, false}}) {
    SCOPED_TRACE(c.value);
    // The second argument is the label that opens the error message, so the caller's field name
    // ends up in "xMaxExtent overflowed i16 range".
    const Result<int16_t> r = context_value_overflowed_i16_range(c.value, "xMaxExtent");
    if (c.fits) {
      // Has to stop the test on failure, since the next line dereferences the result.
      ASSERT_TRUE(r.has_value());
      // The 16-bit result is widened for the comparison with the 64-bit input, so a value that had
      // wrapped would not compare equal.
      EXPECT_EQ(*r, c.value);
    } else {
      ASSERT_FALSE(r.has_value());
      // The range message sits on top of a separate conversion error, so callers see two links,
      // not one combined text.
      EXPECT_EQ(r.error().chain(),
                (std::vector<std::string>{"xMaxExtent overflowed i16 range",
                                          "out of range integral type conversion attempted"}));
    }
  }
}

// These three constants are the complete hints for a call without a manifest path, which is why
// their repair command has no --manifest argument. They are compared whole, so any change of
// wording in the hints has to be made here too.
constexpr std::string_view kMetadata =
    "incompatible artifact detected: project metadata is incompatible with the current "
    "guardrails. run `tallowick doctor --repair` then retry.";
constexpr std::string_view kImmutable =
    "incompatible artifact detected: installed font artifact does not match expected immutable "
    "content. run `tallowick doctor --repair` then retry.";
constexpr std::string_view kOccupied =
    "incompatible artifact detected: install path is occupied by an incompatible filesystem "
    "artifact. run `tallowick doctor --repair` then retry.";

TEST(GuardrailHint, KnownFailureTextsGiveTheirKind) {
  struct Case {
    std::string text;
    // An empty optional means that no hint may be given, which is the expected answer for an empty
    // failure text as well.
    std::optional<std::string_view> hint;
  };
  // A parse failure gives a hint only when it names a lock, registry or install-metadata file:
  // tallowick.toml and image.png give none, and neither does a lock name without a failure phrase.
  // The upper-case row shows that letter case doesn't matter there. A text holding both a glyph
  // lock phrase and a blocked install gets the metadata hint, so the order in which the kinds are
  // tested matters.
  const std::vector<Case> cases = {
      {"unsupported glyph lock version 9", kMetadata},
      {"unsupported unicode registry version 3", kMetadata},
      {"failed to parse p/tallowick.lock: expected value", kMetadata},
      {"failed to parse /f/.unicode-registry.json: x", kMetadata},
      {"failed to parse /f/.tallowick-install-abc.json: x", kMetadata},
      {"FAILED TO PARSE P/TALLOWICK.LOCK: X", kMetadata},
      {"glyph lock project_id mismatch", kMetadata},
      {"duplicate source_file in glyph lock", kMetadata},
      {"duplicate codepoint in glyph lock", kMetadata},
      {"glyph lock contains 3 entries", kMetadata},
      {"hash collision while installing immutable artifact x", kImmutable},
      {"blocked install for x", kOccupied},
      {"blocked uninstall for x", kOccupied},
      {"blocked uninstall outside x", kOccupied},
      {"glyph lock contains x; blocked install for y", kMetadata},
      {"failed to parse p/tallowick.toml: bad", std::nullopt},
      {"failed to parse image.png", std::nullopt},
      {"tallowick.lock is fine", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Without a manifest path the command stays in its short form, which the constants above
    // expect.
    const auto hint = guardrail_repair_hint(c.text, std::nullopt);
    if (c.hint) {
      // Stops here if the hint is missing, because the next line reads through it.
      ASSERT_TRUE(hint.has_value());
      EXPECT_EQ(*hint, *c.hint);
    } else {
      EXPECT_FALSE(hint.has_value());
    }
  }
}

TEST(GuardrailHint, ManifestPathIsQuotedForThePlatformShell) {
  struct Case {
    std::string path;
    // Passed in explicitly, so the Windows and macOS rules can be tested on whatever host runs the
    // tests.
    Platform platform;
    std::string quoted;
  };
  // Inside double quotes a POSIX shell still acts on the dollar sign, backtick, backslash and
  // double quote, so Linux and macOS put a backslash before each of them: a\b becomes a\\b and
  // $HOME becomes \$HOME. For Windows only the double quote is escaped. Backslashes are separators
  // there and stay single, and the dollar sign and backtick in the last row are left as they are.
  const std::vector<Case> cases = {
      {"p/tallowick.toml", Platform::Linux, R"("p/tallowick.toml")"},
      {R"(a"b/tallowick.toml)", Platform::Linux, R"("a\"b/tallowick.toml")"},
      {R"($HOME/`x`/a\b)", Platform::Linux, R"("\$HOME/\`x\`/a\\b")"},
      {R"($HOME/`x`/a\b)", Platform::MacOs, R"("\$HOME/\`x\`/a\\b")"},
      {R"(C:\p\a"b\$x`\tallowick.toml)", Platform::Windows, R"("C:\p\a\"b\$x`\tallowick.toml")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // Checks the quoting alone first, so a failure here can be told apart from one in the text
    // around it.
    EXPECT_EQ(quote_manifest_path_for_hint(c.path, c.platform), c.quoted);
    // The quoted path is placed directly after --manifest, with its surrounding quotes. A path
    // containing a backtick therefore puts one inside the command text, before the backtick that
    // closes it.
    EXPECT_EQ(guardrail_repair_hint("blocked install for x", fs::path(c.path), c.platform),
              "incompatible artifact detected: install path is occupied by an incompatible "
              "filesystem artifact. run `tallowick doctor --repair --manifest " +
                  c.quoted + "` then retry.");
  }
  // The host's rule is the POSIX one here.
  EXPECT_EQ(guardrail_repair_hint("blocked install for x", fs::path("$d/tallowick.toml")),
            "incompatible artifact detected: install path is occupied by an incompatible "
            "filesystem artifact. run `tallowick doctor --repair --manifest "
            "\"\\$d/tallowick.toml\"` then retry.");
}

}  // namespace
}  // namespace tallowick
