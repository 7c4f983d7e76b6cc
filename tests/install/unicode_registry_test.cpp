/*
 * Pins down how the Unicode range registry is loaded, validated and written back as JSON. For
 * loading, raw text is written into a temporary folder and the result is compared with the
 * expected value or the complete error message, so wording, line and column are part of the
 * contract. The write tests compare the file byte for byte and load it again where a round trip
 * matters. The raw parser is tested last, directly on text, because it skips the loader's version
 * check.
 */
#include "install/unicode_registry.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/result_matchers.h"
#include "support/temp_home.h"

namespace tallowick {
namespace {
namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Builds one assignment as JSON text; the doubled braces are fmt's escape for literal ones. Values
// go in unescaped, so an id holding a quote or backslash would give broken JSON.
std::string assignment(std::string_view id, std::string_view start, std::string_view end) {
  return fmt::format(R"({{"project_id": "{}", "range_start": "{}", "range_end": "{}"}})", id, start,
                     end);
}

// Wraps the objects in a version 1 registry. The separator goes before each entry except the
// first, so an empty list still gives valid JSON.
std::string registry_text(const std::vector<std::string>& assignments) {
  std::string out = R"({"version": 1, "assignments": [)";
  for (std::size_t i = 0; i < assignments.size(); ++i) out += (i ? ", " : "") + assignments[i];
  return out + "]}";
}

// A missing file counts as an empty registry, not as an error. The folder must still be empty
// afterwards, so loading may leave no helper file behind either.
TEST(LoadUnicodeRegistry, MissingFileIsEmptyAndCreatesNothing) {
  TempDir dir;
  auto registry = load_unicode_registry(dir / ".unicode-registry.json");
  ASSERT_TRUE(registry);
  EXPECT_EQ(*registry, UnicodeRegistryFile{});
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

// Ids are compared exactly, so `demo` and `demo ` with a trailing space are two projects. Ranges
// that merely touch, one ending at F0009 and the next starting at F000A, do not overlap, and the
// file need not list them in order. A range of one code point is allowed. An assignment may also
// be an array, whose elements are taken by position.
TEST(LoadUnicodeRegistry, AcceptedFiles) {
  TempDir dir;
  fs::path path = dir / ".unicode-registry.json";
  struct Case {
    std::string text;
    std::size_t assignments;
  };
  const Case cases[] = {
      {R"({"version": 1})", 0},
      {R"({"version": 1, "extra": [1, {"x": null}], "assignments": []})", 0},
      {registry_text(
           {assignment("demo", "U+F0000", "U+F0009"), assignment("demo ", "U+F000A", "U+F0010")}),
       2},
      {registry_text(
           {assignment("b", "U+F000A", "U+F0010"), assignment("a", "U+F0000", "U+F0009")}),
       2},
      {registry_text({assignment("a", "0xF0000", "u+f0000")}), 1},
      {R"({"version": 1, "assignments": [["a", "U+F0000", "U+F0001"]]})", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    write_file(path, c.text);
    auto registry = load_unicode_registry(path);
    ASSERT_OK(registry);
    EXPECT_EQ(registry->assignments.size(), c.assignments);
  }
  // Loading keeps the bounds as they were spelled; they are validated but not normalised to
  // `U+F0000`.
  write_file(path, registry_text({assignment("a", "0xF0000", "u+f0000")}));
  EXPECT_EQ(load_unicode_registry(path)->assignments[0],
            (UnicodeRegistryRange{"a", "0xF0000", "u+f0000"}));
}

TEST(LoadUnicodeRegistry, RefusedFilesWithTheirMessages) {
  TempDir dir;
  fs::path path = dir / ".unicode-registry.json";
  const std::string p = path.string();
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {R"({"assignments": []})",
       "failed to parse " + p + ": missing field `version` at line 1 column 19"},
      {R"({"version": 2})", "unsupported Unicode registry version in " + p + ": expected 1, got 2"},
      {R"({"version": 1, "version": 1})",
       "failed to parse " + p + ": duplicate field `version` at line 1 column 24"},
      {R"({"version": -1})",
       "failed to parse " + p + ": invalid value: integer `-1`, expected u32 at line 1 column 14"},
      {R"({"version": 1, "assignments": null})",
       "failed to parse " + p + ": invalid type: null, expected a sequence at line 1 column 34"},
      {R"({"version": 1, "assignments": [{"project_id": "a", "range_start": "U+F0000"}]})",
       "failed to parse " + p + ": missing field `range_end` at line 1 column 76"},
      {R"({"version": 1, "assignments": [1]})",
       "failed to parse " + p +
           ": invalid type: integer `1`, expected struct UnicodeRegistryRange at line 1 column 32"},
      {R"({"version": 1, "assignments": [["a", "U+F0000"]]})",
       "failed to parse " + p +
           ": invalid length 2, expected struct UnicodeRegistryRange with 3 elements at line 1 "
           "column 47"},
      {R"({"version": 1)",
       "failed to parse " + p + ": EOF while parsing an object at line 1 column 13"},
      {"[]", "failed to parse " + p +
                 ": invalid length 0, expected struct UnicodeRegistryFile with 2 elements at line "
                 "1 column 2"},
      {"not json", "failed to parse " + p + ": expected ident at line 1 column 2"},
      {"{} x", "failed to parse " + p + ": trailing characters at line 1 column 4"},
      {"{\"version\": 1, \"assignments\": [{\"project_id\": \"\xff\"}]}",
       "failed to read " + p + ": stream did not contain valid UTF-8 (invalid byte at offset 47)"},
      {registry_text({assignment("   ", "U+F0000", "U+F0001"),
                      assignment("a", "U+F0002", "U+F0003"),
                      assignment("a", "U+F0004", "U+F0005")}),
       "Unicode registry contains an empty project_id in " + p},
      {registry_text(
           {assignment("a", "U+F0000", "U+F0001"), assignment("a", "U+F0002", "U+F0003")}),
       "Unicode registry contains duplicate project_id a in " + p},
      {registry_text(
           {assignment("a", "U+F0000", "U+F0009"), assignment("b", "U+F0009", "U+F0010")}),
       "Unicode registry contains overlapping ranges in " + p},
      {registry_text(
           {assignment("b", "U+F0009", "U+F0010"), assignment("a", "U+F0000", "U+F0009")}),
       "Unicode registry contains overlapping ranges in " + p},
      {registry_text(
           {assignment("a", "U+F0000", "U+F0009"), assignment("b", "U+F0000", "U+F0000")}),
       "Unicode registry contains overlapping ranges in " + p},
      {registry_text({assignment("a", "U+E000", "U+E0FF")}),
       "registry range for a is outside supplementary private use area: U+E000..U+E0FF"},
      {registry_text({assignment("a", "U+F0010", "U+F0000")}),
       "invalid Unicode registry range for a: U+F0010..U+F0000"},
      {registry_text({assignment("a", "U+F0000", "U+110000")}),
       "invalid registry range_end for a: codepoint_start is not a valid Unicode scalar value: "
       "U+110000"},
      {registry_text({assignment("a", "", "U+F0000")}),
       "invalid registry range_start for a: codepoint_start cannot be empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    write_file(path, c.text);
    auto registry = load_unicode_registry(path);
    ASSERT_FALSE(registry);
    EXPECT_EQ(registry.error().full_text(), c.error);
    EXPECT_EQ(read_file(path), c.text);  // never rewritten
  }
}

// Fixes the written form: two-space indent, a set field order and no newline after the last brace.
// Entries keep the order of the vector, so `zeta` stays first. Non-ASCII letters are written as
// raw UTF-8, while quotes are escaped.
TEST(WriteUnicodeRegistry, ExactLayoutInFileOrder) {
  TempDir dir;
  fs::path path = dir / ".unicode-registry.json";
  UnicodeRegistryFile file{
      1, {{"zeta", "U+F0000", "U+F0009"}, {"caf\xc3\xa9 \"x\"", "0xF000A", "U+F000A"}}};
  ASSERT_TRUE(write_unicode_registry(path, file));
  EXPECT_EQ(read_file(path),
            "{\n"
            "  \"version\": 1,\n"
            "  \"assignments\": [\n"
            "    {\n"
            "      \"project_id\": \"zeta\",\n"
            "      \"range_start\": \"U+F0000\",\n"
            "      \"range_end\": \"U+F0009\"\n"
            "    },\n"
            "    {\n"
            "      \"project_id\": \"caf\xc3\xa9 \\\"x\\\"\",\n"
            "      \"range_start\": \"0xF000A\",\n"
            "      \"range_end\": \"U+F000A\"\n"
            "    }\n"
            "  ]\n"
            "}");
  // An equal value after reading back shows that the escaped id and the mixed `0x` and `U+`
  // spellings survive.
  EXPECT_EQ(*load_unicode_registry(path), file);

  // A default-constructed file has version 1 and no assignments; its empty list stays on one line
  // as `[]`.
  ASSERT_TRUE(write_unicode_registry(path, UnicodeRegistryFile{}));
  EXPECT_EQ(read_file(path), "{\n  \"version\": 1,\n  \"assignments\": []\n}");
}

// Loading keeps only the known fields, so `note` and `x` are lost once the file is written again.
// The fields come out in the set order even though the input has `range_end` first.
TEST(WriteUnicodeRegistry, UnknownKeysAreDroppedAndTextsKeptOnRewrite) {
  TempDir dir;
  fs::path path = dir / ".unicode-registry.json";
  write_file(path, R"({"note": {"x": 1}, "version": 1, "assignments": [
    {"range_end": "u+f0003", "x": [], "project_id": "a", "range_start": "0xF0000"}]})");
  auto registry = load_unicode_registry(path);
  ASSERT_OK(registry);
  ASSERT_TRUE(write_unicode_registry(path, *registry));
  EXPECT_EQ(read_file(path),
            "{\n"
            "  \"version\": 1,\n"
            "  \"assignments\": [\n"
            "    {\n"
            "      \"project_id\": \"a\",\n"
            "      \"range_start\": \"0xF0000\",\n"
            "      \"range_end\": \"u+f0003\"\n"
            "    }\n"
            "  ]\n"
            "}");
}

// The byte 0xFF never occurs in valid UTF-8, so the id cannot become JSON text. A failed write
// must leave no partial file in the folder.
TEST(WriteUnicodeRegistry, UnserialisableTextFails) {
  TempDir dir;
  auto status =
      write_unicode_registry(dir / "r.json", UnicodeRegistryFile{1, {{"\xff", "a", "b"}}});
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().full_text(), "failed to serialize Unicode registry");
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

// The raw parser accepts a missing, null or unsupported version, and bounds such as `s` that are
// not code points. An assignment that lacks a field is still an error. A null version counts as an
// occurrence of the key, so it can be a duplicate.
TEST(RegistryRaw, LenientAboutVersionStrictAboutAssignments) {
  struct Case {
    std::string_view text;
    // The version or `none`, then the number of assignments, as in `7 0`; on failure the error
    // text.
    std::string outcome;
  };
  const Case cases[] = {
      {R"({"version": null})", "none 0"},
      {R"({"version": 7, "x": 1})", "7 0"},
      {R"({})", "none 0"},
      {R"({"assignments": [{"project_id": "a", "range_start": "s", "range_end": "e"}]})", "none 1"},
      {R"({"assignments": [{"project_id": "a", "range_start": "s"}]})",
       "missing field `range_end` at line 1 column 56"},
      {R"({"version": "1"})", "invalid type: string \"1\", expected u32 at line 1 column 15"},
      {R"({"version": 1, "version": null})", "duplicate field `version` at line 1 column 24"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto raw = deserialize_registry_raw(c.text);
    std::string outcome =
        raw ? fmt::format("{} {}", raw->version ? std::to_string(*raw->version) : "none",
                          raw->assignments.size())
            : raw.error().full_text();
    EXPECT_EQ(outcome, c.outcome);
  }
}

}  // namespace
}  // namespace tallowick
