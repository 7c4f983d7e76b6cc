/*
 * Pins down how glyph lock files and glyph maps are written as JSON and read back, including the
 * exact output text and the wording and column of errors. The lock file has two readers: a strict
 * one that insists on its required fields, and a raw one that tolerates missing top-level fields
 * and keeps unknown ones. Tests feed short JSON strings to a reader and compare the decoded value
 * or the error text.
 */
#include "install/glyph_lock_records.h"

#include <gtest/gtest.h>

#include "support/result_matchers.h"

namespace tallowick {
namespace {

template <class T>
std::string outcome_of(const Result<T>& result) {
  return result ? std::string("<ok>") : result.error().full_text();
}

TEST(GlyphLockFile, ReadsTheWrittenForm) {
  GlyphLockFile lock{1,
                     "abc",
                     "U+F0000",
                     {{"a.png", "U+F0000", "fnv1a64:0123456789abcdef", true},
                      {"b.png#retired:1", "U+F0001", "fnv1a64:fedcba9876543210", false}}};
  auto text = serialize_glyph_lock_file(lock);
  ASSERT_TRUE(text);
  // Pins the key order, the two-space indent and the lack of a final newline. An empty list,
  // checked further down, stays on one line.
  EXPECT_EQ(*text,
            "{\n"
            "  \"version\": 1,\n"
            "  \"project_id\": \"abc\",\n"
            "  \"codepoint_start\": \"U+F0000\",\n"
            "  \"entries\": [\n"
            "    {\n"
            "      \"source_file\": \"a.png\",\n"
            "      \"codepoint\": \"U+F0000\",\n"
            "      \"image_fingerprint\": \"fnv1a64:0123456789abcdef\",\n"
            "      \"active\": true\n"
            "    },\n"
            "    {\n"
            "      \"source_file\": \"b.png#retired:1\",\n"
            "      \"codepoint\": \"U+F0001\",\n"
            "      \"image_fingerprint\": \"fnv1a64:fedcba9876543210\",\n"
            "      \"active\": false\n"
            "    }\n"
            "  ]\n"
            "}");
  EXPECT_EQ(*deserialize_glyph_lock_file(std::string_view(*text)), lock);
  EXPECT_EQ(*serialize_glyph_lock_file(GlyphLockFile{1, "p", "U+F0000", {}}),
            "{\n  \"version\": 1,\n  \"project_id\": \"p\",\n  \"codepoint_start\": \"U+F0000\",\n"
            "  \"entries\": []\n}");
}

TEST(GlyphLockFile, ReadingRules) {
  // Holds the other two required fields, so a case can vary `version` alone. The 15 characters
  // that open the last case plus these 47 give 62, the column where the unclosed object is
  // reported.
  const std::string head = R"("project_id": "p", "codepoint_start": "U+F0000")";
  struct Case {
    std::string text;
    std::string outcome;
  };
  // A wrong value is reported at its last character: 1.0 starts at column 13 and is reported at
  // 15. 4294967296 is 2^32, one more than a u32 can hold. A missing field is reported at the
  // closing brace, a duplicate at the end of the second key. Leaving out `entries` is fine, but
  // null is refused; unknown keys are skipped. An array is read by position, with `entries`
  // optional there too.
  const Case cases[] = {
      {R"({"version": 1, )" + head + "}", "<ok>"},
      {R"({"version": 2, "note": {"a": [1]}, "Version": "x", )" + head + "}", "<ok>"},
      {R"({"version": 1, "entries": null, )" + head + "}",
       "invalid type: null, expected a sequence at line 1 column 30"},
      {R"({"version": 1.0, )" + head + "}",
       "invalid type: floating point `1.0`, expected u32 at line 1 column 15"},
      {R"({"version": "1", )" + head + "}",
       "invalid type: string \"1\", expected u32 at line 1 column 15"},
      {R"({"version": -1, )" + head + "}",
       "invalid value: integer `-1`, expected u32 at line 1 column 14"},
      {R"({"version": 4294967296, )" + head + "}",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 22"},
      {"{}", "missing field `version` at line 1 column 2"},
      {R"({"version": 1, "project_id": "p"})",
       "missing field `codepoint_start` at line 1 column 33"},
      {R"({"version": 1, "version": 1, )" + head + "}",
       "duplicate field `version` at line 1 column 24"},
      // Keys are compared after their escapes are decoded.
      {R"({"\u0076ersion": 1, )" + head + "}", "<ok>"},
      {R"({"version": 1, "\u0076ersion": 1, )" + head + "}",
       "duplicate field `version` at line 1 column 29"},
      {"[]", "invalid length 0, expected struct GlyphLockFile with 4 elements at line 1 column 2"},
      {R"([1, "p", "U+F0000"])", "<ok>"},
      {"7", "invalid type: integer `7`, expected struct GlyphLockFile at line 1 column 1"},
      {R"({"version": 1, )" + head + "} x", "trailing characters at line 1 column 65"},
      {R"({"version": 1, )" + head, "EOF while parsing an object at line 1 column 62"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(outcome_of(deserialize_glyph_lock_file(std::string_view(c.text))), c.outcome);
  }
}

TEST(GlyphLockFile, VersionIsReadAsWrittenAndNotJudged) {
  // The reader checks types, not meaning: version 2, an empty project id and a start that is no
  // code point pass. A caller that cares must check them itself.
  auto lock = deserialize_glyph_lock_file(
      std::string_view(R"({"version": 2, "project_id": "", "codepoint_start": "nope"})"));
  ASSERT_OK(lock);
  EXPECT_EQ(*lock, (GlyphLockFile{2, "", "nope", {}}));
}

TEST(GlyphLockEntry, ReadingRules) {
  struct Case {
    std::string_view text;
    std::string outcome;
  };
  // Leaving out `active` means active, in both the object and the array form, but an explicit null
  // is an error. The duplicate case also lacks `source_file`; the repeated key is met first, so
  // that is what gets reported.
  const Case cases[] = {
      {R"({"source_file": "a", "codepoint": "U+F0000", "image_fingerprint": "f"})", "<ok> active"},
      {R"({"source_file": "a", "codepoint": "U+F0000", "image_fingerprint": "f", "active": false})",
       "<ok> inactive"},
      {R"({"source_file": "a", "codepoint": "U+F0000", "image_fingerprint": "f", "active": null})",
       "invalid type: null, expected a boolean at line 1 column 85"},
      {R"({"source_file": "a", "codepoint": "U+F0000", "image_fingerprint": "f", "active": "true"})",
       "invalid type: string \"true\", expected a boolean at line 1 column 87"},
      {R"({"codepoint": "x", "codepoint": "x"})",
       "duplicate field `codepoint` at line 1 column 30"},
      {"{}", "missing field `source_file` at line 1 column 2"},
      {R"(["a", "U+F0000", "f"])", "<ok> active"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The parse result is used directly, so the case texts must be valid JSON. Errors still give
    // line and column, so a parsed value keeps its place in the text.
    auto entry = deserialize_glyph_lock_entry(*parse_json(c.text));
    std::string outcome = entry ? std::string("<ok> ") + (entry->active ? "active" : "inactive")
                                : entry.error().full_text();
    EXPECT_EQ(outcome, c.outcome);
  }
}

TEST(GlyphMap, WrittenAndReadAsOneArray) {
  std::vector<MappingEntry> map{{"g0", "a.png", "U+F0000"},
                                {"g1", "b.png#compose:0:0:l", "U+F0001"}};
  auto text = serialize_glyph_map(map);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            "[\n"
            "  {\n"
            "    \"glyph_name\": \"g0\",\n"
            "    \"source_file\": \"a.png\",\n"
            "    \"codepoint\": \"U+F0000\"\n"
            "  },\n"
            "  {\n"
            "    \"glyph_name\": \"g1\",\n"
            "    \"source_file\": \"b.png#compose:0:0:l\",\n"
            "    \"codepoint\": \"U+F0001\"\n"
            "  }\n"
            "]");
  EXPECT_EQ(*deserialize_glyph_map(*text), map);
  EXPECT_EQ(*serialize_glyph_map({}), "[]");
  EXPECT_EQ(deserialize_glyph_map("[]")->size(), 0u);
  EXPECT_EQ(outcome_of(deserialize_glyph_map("[{}]")),
            "missing field `glyph_name` at line 1 column 3");
  EXPECT_EQ(outcome_of(deserialize_glyph_map("[{\"glyph_name\": \"a\", \"source_file\": \"b\", "
                                             "\"codepoint\": \"c\"},]")),
            "trailing comma at line 1 column 60");
  EXPECT_EQ(outcome_of(deserialize_glyph_map("{}")),
            "invalid type: map, expected a sequence at line 1 column 1");
}

TEST(GlyphLockRaw, KeepsEverythingElse) {
  auto raw = deserialize_glyph_lock_raw(std::string_view(R"({
  "version": null,
  "codepoint_start": "U+F0000",
  "note": 1,
  "note": [true],
  "entries": [{"source_file": "a", "codepoint": "U+F0000", "image_fingerprint": "f", "z": {}}]
})"));
  ASSERT_OK(raw);
  // Null counts as unset, just like the missing `project_id`.
  EXPECT_EQ(raw->version, std::nullopt);
  EXPECT_EQ(raw->project_id, std::nullopt);
  // `codepoint_start` has no member of its own in the raw form, so it lands here beside `note`.
  // The repeated `note` is not an error: the later value, the array, replaces the number 1.
  ASSERT_EQ(raw->other_fields.size(), 2u);
  EXPECT_EQ(raw->other_fields.at("codepoint_start").text, "U+F0000");
  EXPECT_EQ(raw->other_fields.at("note").kind, JsonKind::Array);
  ASSERT_EQ(raw->entries.size(), 1u);
  EXPECT_TRUE(raw->entries[0].active);
  std::vector<std::string> keys;
  for (const auto& [key, value] : raw->entries[0].other_fields) keys.push_back(key);
  // `source_file` and `codepoint` are read into the entry itself; what is left, even the
  // fingerprint, is kept by key.
  EXPECT_EQ(keys, (std::vector<std::string>{"image_fingerprint", "z"}));

  auto empty = deserialize_glyph_lock_raw(std::string_view("{}"));
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, GlyphLockRaw{});
  // Unlike the strict reader, the raw one does not accept the array form.
  EXPECT_EQ(outcome_of(deserialize_glyph_lock_raw(std::string_view("[1]"))),
            "invalid type: sequence, expected struct GlyphLockRaw at line 1 column 1");
  // Leniency has limits: an entry still needs `source_file`, and a version given as a number must
  // fit a u32.
  EXPECT_EQ(outcome_of(deserialize_glyph_lock_raw(
                std::string_view(R"({"entries": [{"codepoint": "x"}]})"))),
            "missing field `source_file` at line 1 column 31");
  EXPECT_EQ(outcome_of(deserialize_glyph_lock_raw(std::string_view(R"({"version": -3})"))),
            "invalid value: integer `-3`, expected u32 at line 1 column 14");
}

TEST(GlyphLockFieldNames, ExactAndCaseSensitive) {
  EXPECT_EQ(glyph_lock_entry_field("codepoint"), GlyphLockEntryField::Codepoint);
  // The strict lookup maps an unknown name to Skip, whereas the raw lookups below return the name
  // itself as a string, so the field can be kept under it.
  EXPECT_EQ(glyph_lock_entry_field("Codepoint"), GlyphLockEntryField::Skip);
  EXPECT_EQ(glyph_lock_raw_field("entries"),
            (std::variant<GlyphLockRawField, std::string>(GlyphLockRawField::Entries)));
  EXPECT_EQ(glyph_lock_raw_field(""),
            (std::variant<GlyphLockRawField, std::string>(std::string())));
  EXPECT_EQ(glyph_lock_entry_raw_field("image_fingerprint"),
            (std::variant<GlyphLockEntryRawField, std::string>(std::string("image_fingerprint"))));
}

}  // namespace
}  // namespace tallowick
