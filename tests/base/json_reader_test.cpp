/*
 * Pins down how JSON text is read and written: the syntax errors with their positions, the typed
 * readers, the walk over a record's fields, and the pretty and compact output. The tests parse
 * text into a JsonValue tree with parse_json and hand its nodes to the readers or to
 * to_ordered_json. Error wording and columns are compared literally, so a changed message needs a
 * change in the tables here.
 */
#include "base/json_reader.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/json_writer.h"
#include "support/result_matchers.h"

namespace tallowick {
namespace {

// Gives the error text, or the marker "<parsed>" on success. The marker equals no expected error,
// so a text that parses against expectation shows up as a plain mismatch and error() is never
// called on a success.
std::string parse_error(std::string_view text) {
  auto value = parse_json(text);
  if (value) return "<parsed>";
  return value.error().full_text();
}

TEST(JsonReader, SyntaxErrorsWithPositions) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   \n  ", "EOF while parsing a value at line 2 column 2"},
      {"{\"a\": 1", "EOF while parsing an object at line 1 column 7"},
      {"[1, 2", "EOF while parsing a list at line 1 column 5"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"{a:1}", "key must be a string at line 1 column 2"},
      {"{\"a\":1}\n x", "trailing characters at line 2 column 2"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "expected ident at line 1 column 4"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"x", "expected value at line 1 column 1"},
      {"01", "invalid number at line 1 column 2"},
      {"-x", "invalid number at line 1 column 2"},
      {"1.e3", "invalid number at line 1 column 3"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"a\nb\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\\q\"", "invalid escape at line 1 column 3"},
      {"\"\\u12g4\"", "invalid escape at line 1 column 6"},
      {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\ud800x\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xc0\x80\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 2"},
      {"\xef\xbb\xbf{}", "expected value at line 1 column 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_error(c.text), c.error);
  }
}

TEST(JsonReader, DeepNestingIsRefused) {
  std::string deep(200, '[');
  // The 129th open bracket is refused, so 128 levels are allowed. The error comes before the
  // missing closing brackets could matter.
  EXPECT_EQ(parse_error(deep), "recursion limit exceeded at line 1 column 129");
  std::string fine = std::string(100, '[') + std::string(100, ']');
  EXPECT_TRUE(parse_json(fine));
}

TEST(JsonReader, ValuesKeepRawNumbersPositionsAndRepeatedKeys) {
  // The text holds the key "n" twice, a number in an unusual but valid spelling, and escapes both
  // for a single code unit and for a surrogate pair.
  auto value = parse_json(
      "{\n  \"n\": -1.50e+3,\n  \"s\": \"a\\u00e9\\ud83d\\ude00\\n\",\n  \"n\": [true, null]\n}");
  // A fatal check, because the lines below dereference value and index into its members.
  ASSERT_OK(value);
  ASSERT_EQ(value->kind, JsonKind::Object);
  // Members form a list in text order and not a map, so both entries for "n" survive.
  ASSERT_EQ(value->members.size(), 3u);
  EXPECT_EQ(value->members[0].key, "n");
  // The number's own spelling is kept; turning it into a double would lose the trailing zero and
  // the plus sign.
  EXPECT_EQ(value->members[0].value.text, "-1.50e+3");
  EXPECT_EQ(value->members[0].value.begin, (JsonPosition{2, 8}));
  // The end is the last character and not one past it: -1.50e+3 has eight characters and starts at
  // column 8, so it ends at 15.
  EXPECT_EQ(value->members[0].value.end, (JsonPosition{2, 15}));
  EXPECT_EQ(value->members[0].key_end, (JsonPosition{2, 5}));
  EXPECT_EQ(value->members[1].value.text, "a\xc3\xa9\xf0\x9f\x98\x80\n");
  EXPECT_EQ(value->members[2].key, "n");
  EXPECT_EQ(value->members[2].value.items.size(), 2u);
  EXPECT_EQ(value->end, (JsonPosition{5, 1}));
}

TEST(JsonReader, TypedReadersWordTheirFailures) {
  struct Case {
    std::string_view text;
    std::function<std::string(const JsonValue&)> read;
    std::string_view error;
  };
  // Brings results of different types down to one string, so that the readers fit a single table.
  // "<ok>" stands for a success, whatever its value.
  auto err = [](auto result) { return result ? std::string("<ok>") : result.error().full_text(); };
  auto u32 = [&](const JsonValue& v) { return err(json_read_u32(v)); };
  auto u8 = [&](const JsonValue& v) { return err(json_read_u8(v)); };
  auto str = [&](const JsonValue& v) { return err(json_read_string(v)); };
  auto boolean = [&](const JsonValue& v) { return err(json_read_bool(v)); };
  auto seq = [&](const JsonValue& v) { return err(json_read_array(v)); };
  auto u128 = [&](const JsonValue& v) { return err(json_read_u128(v)); };
  // A number written with a fraction or an exponent counts as floating point even if its value is
  // whole, so u32 refuses both 1.0 and 1e3, and the message shows the latter as 1000.0. A whole
  // number out of range is an invalid value, not an invalid type. Errors point at the end of a
  // scalar, but at the start of a map: the one in " {}" is reported at column 2.
  const Case cases[] = {
      {"4294967295", u32, "<ok>"},
      {"4294967296", u32, "invalid value: integer `4294967296`, expected u32 at line 1 column 10"},
      {"-1", u32, "invalid value: integer `-1`, expected u32 at line 1 column 2"},
      {"1.0", u32, "invalid type: floating point `1.0`, expected u32 at line 1 column 3"},
      {"1e3", u32, "invalid type: floating point `1000.0`, expected u32 at line 1 column 3"},
      {"\"1\"", u32, "invalid type: string \"1\", expected u32 at line 1 column 3"},
      {"99999999999999999999999", u32,
       "invalid value: integer `99999999999999999999999`, expected u32 at line 1 column 23"},
      {"256", u8, "invalid value: integer `256`, expected u8 at line 1 column 3"},
      {"null", str, "invalid type: null, expected a string at line 1 column 4"},
      {"true", str, "invalid type: boolean `true`, expected a string at line 1 column 4"},
      {" {}", str, "invalid type: map, expected a string at line 1 column 2"},
      {"\"true\"", boolean, "invalid type: string \"true\", expected a boolean at line 1 column 6"},
      {"\"a\\\"b\\n\"", boolean,
       "invalid type: string \"a\\\"b\\n\", expected a boolean at line 1 column 8"},
      {"null", seq, "invalid type: null, expected a sequence at line 1 column 4"},
      {"[1]", seq, "<ok>"},
      {"340282366920938463463374607431768211455", u128, "<ok>"},
      {"340282366920938463463374607431768211456", u128,
       "invalid value: integer `340282366920938463463374607431768211456`, expected u128 at line 1 "
       "column 39"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto value = parse_json(c.text);
    // Every text in the table is valid JSON, so the expected errors come from the typed readers
    // and not from the parser.
    ASSERT_TRUE(value);
    EXPECT_EQ(c.read(*value), c.error);
  }
  auto max = json_read_u128(*parse_json("340282366920938463463374607431768211455"));
  // All 128 bits set is the largest value, 2^128 - 1, which is the number spelled out above.
  EXPECT_EQ(*max, static_cast<JsonU128>(~JsonU128{0}));
}

// A record of three fields read through json_read_record, for the walk's rules.
struct Probe {
  std::string name;
  // This default and the one for flag are what remains when the text omits the field: {"name":
  // "a"} gives "a 0 1".
  uint32_t count = 0;
  bool flag = true;
  std::vector<std::string> others;
};

// Parses the text and fills a Probe through json_read_record. A parse error and a failed walk both
// come back as the result's error. With keep_others the names of members outside kFields are
// gathered too.
Result<Probe> read_probe(std::string_view text, bool keep_others) {
  // The order matters twice: the index of an entry is the number the switch below receives, and it
  // is also the field's place in the list form ["a", 7, false].
  static constexpr JsonField kFields[] = {{"name", JsonPresence::Required},
                                          {"count", JsonPresence::Optional},
                                          {"flag", JsonPresence::Defaulted}};
  auto value = TRY(parse_json(text));
  Probe probe;
  // Left empty unless keep_others is set; unknown members are then skipped without an error, as
  // "x" is in the first case of the table.
  JsonOtherVisitor others;
  if (keep_others) {
    others = [&](const JsonMember& m) -> Status {
      probe.others.push_back(m.key);
      return {};
    };
  }
  auto walked = json_read_record(
      value, "Probe", kFields,
      [&](std::size_t field, const JsonValue& v) -> Status {
        switch (field) {
          case 0:
            probe.name = TRY(json_read_string(v));
            break;
          case 1:
            // TRY returns from this lambda and not from read_probe. The failure reaches the caller
            // through walked.
            probe.count = TRY(json_read_u32(v));
            break;
          default:
            probe.flag = TRY(json_read_bool(v));
            break;
        }
        return {};
      },
      others);
  if (!walked) return fail(std::move(walked).error());
  return probe;
}

TEST(JsonRecord, ObjectAndPositionalForms) {
  struct Case {
    std::string_view text;
    std::string_view outcome;
  };
  // In an object count may be absent, but the list form needs it: ["a"] fails, while ["a", 7]
  // passes because flag has a default. Fields are read as they come, so {"name": 5, "name": "a"}
  // reports the wrong type before the repeated key is met. Names match by exact case, so "Name" is
  // an unknown member and name is missing at the closing brace, column 13.
  const Case cases[] = {
      {R"({"count": 3, "name": "a", "x": {"deep": [1]}})", "a 3 1"},
      {R"({"name": "a"})", "a 0 1"},
      {R"({"name": "a", "flag": false})", "a 0 0"},
      {R"(["a", 7])", "a 7 1"},
      {R"(["a", 7, false])", "a 7 0"},
      {R"({})", "missing field `name` at line 1 column 2"},
      {R"({"count": 1,
  "count": 1, "name": "a"})",
       "duplicate field `count` at line 2 column 9"},
      {R"({"name": 5, "name": "a"})",
       "invalid type: integer `5`, expected a string at line 1 column 10"},
      {R"(["a"])", "invalid length 1, expected struct Probe with 3 elements at line 1 column 5"},
      {R"(["a", 1, true, 4])", "trailing characters at line 1 column 16"},
      {R"("probe")", "invalid type: string \"probe\", expected struct Probe at line 1 column 7"},
      {R"(null)", "invalid type: null, expected struct Probe at line 1 column 4"},
      {R"({"Name": "a"})", "missing field `name` at line 1 column 13"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto probe = read_probe(c.text, false);
    std::string outcome = probe
                              ? fmt::format("{} {} {}", probe->name, probe->count, int(probe->flag))
                              : probe.error().full_text();
    EXPECT_EQ(outcome, c.outcome);
  }
}

TEST(JsonRecord, OtherMembersGoToTheirVisitorInOrderRepeatsIncluded) {
  auto probe = read_probe(R"({"z": 1, "name": "a", "b": 2, "z": 3})", true);
  ASSERT_TRUE(probe);
  // The record's own field "name" does not reach the visitor, and a repeated unknown key is not a
  // duplicate error.
  EXPECT_EQ(probe->others, (std::vector<std::string>{"z", "b", "z"}));
}

TEST(JsonWriter, PrettyLayout) {
  OrderedJson doc = OrderedJson::object();
  doc["version"] = 1;
  doc["list"] = OrderedJson::array();
  doc["map"] = OrderedJson::object();
  doc["text"] = "caf\xc3\xa9 \"q\" \\ / \x01\t";
  // The second item is the largest unsigned 64-bit number; it has to come out digit for digit,
  // without passing through a double.
  doc["items"] = OrderedJson::array({OrderedJson{{"a", true}}, 18446744073709551615ull});
  auto text = dump_json_pretty(doc);
  ASSERT_TRUE(text);
  // Members keep the order in which they were added, and empty containers stay on one line. Valid
  // UTF-8 and the slash are written as they are, while control characters are escaped.
  EXPECT_EQ(*text,
            "{\n"
            "  \"version\": 1,\n"
            "  \"list\": [],\n"
            "  \"map\": {},\n"
            "  \"text\": \"caf\xc3\xa9 \\\"q\\\" \\\\ / \\u0001\\t\",\n"
            "  \"items\": [\n"
            "    {\n"
            "      \"a\": true\n"
            "    },\n"
            "    18446744073709551615\n"
            "  ]\n"
            "}");
  EXPECT_EQ(*dump_json_compact(doc["items"]), "[{\"a\":true},18446744073709551615]");
}

TEST(JsonWriter, InvalidUtf8FailsToSerialize) {
  // The byte FF can't occur in UTF-8, so there is no valid JSON text for this string.
  OrderedJson doc = std::string("\xff");
  EXPECT_FALSE(dump_json_pretty(doc));
}

TEST(JsonWriter, ReadValuesConvertBack) {
  auto value = parse_json(R"({"a": [1, -2, 2.5, 1e2, 99999999999999999999], "b": null, "a": "x"})");
  ASSERT_TRUE(value);
  // On conversion the later "a" replaces the value of the first but keeps its place, so "a" still
  // comes ahead of "b".
  EXPECT_EQ(*dump_json_compact(to_ordered_json(*value)), R"({"a":"x","b":null})");
  // Reads the first "a" from the parsed tree, since the conversion above drops it. 1e2 stays
  // floating point and prints as 100.0, and the integer too big for 64 bits becomes 1e+20.
  EXPECT_EQ(*dump_json_compact(to_ordered_json(value->members[0].value)), "[1,-2,2.5,100.0,1e+20]");
}

}  // namespace
}  // namespace tallowick
