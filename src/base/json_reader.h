// Reading JSON state files: a small reader that keeps what the records' rules
// need and general-purpose libraries drop: the line and column of every value,
// a number's text exactly as written, and every member of an object in file
// order, repeated keys included (a record reader decides whether a repeat is an
// error). Failures read like "<what> at line L column C".
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tallowick {

// Line from 1; column counts the bytes of the line up to and including the
// character meant (0 before the first character of a line).
struct JsonPosition {
  uint32_t line = 1;
  uint32_t column = 0;
  bool operator==(const JsonPosition&) const = default;
};

enum class JsonKind { Null, Boolean, Number, String, Array, Object };

struct JsonMember;

struct JsonValue {
  JsonKind kind = JsonKind::Null;
  JsonPosition begin;  // the value's first character
  JsonPosition end;    // the value's last character
  bool boolean = false;
  // String: the decoded text (valid UTF-8). Number: the text as written.
  std::string text;
  std::vector<JsonValue> items;     // Array
  std::vector<JsonMember> members;  // Object, in file order, repeats kept

  // Equal content; positions are not compared.
  bool operator==(const JsonValue& other) const;
};

struct JsonMember {
  std::string key;       // decoded
  JsonPosition key_end;  // the key's closing quote
  JsonValue value;
  bool operator==(const JsonMember& other) const {
    return key == other.key && value == other.value;
  }
};

// Parses a text that holds exactly one JSON value, with only white space (space,
// tab, line feed, carriage return) around it. Nesting deeper than 128 levels is
// refused. Messages: "EOF while parsing a value", "expected value", "expected
// ident", "expected `,` or `]`", "expected `,` or `}`", "expected `:`", "key must
// be a string", "trailing comma", "trailing characters", "invalid number",
// "invalid escape", "invalid unicode code point", "lone leading surrogate in hex
// escape", "unexpected end of hex escape", "control character (\u0000-\u001F)
// found while parsing a string", "EOF while parsing a string/list/object",
// "recursion limit exceeded", each followed by the position.
Result<JsonValue> parse_json(std::string_view text);

// `message` + " at line L column C".
Error json_error(std::string_view message, JsonPosition position);

// What a value is, as type errors name it: "null", "boolean `true`", "integer
// `5`", "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string json_unexpected(const JsonValue& value);
// "invalid type: " + json_unexpected(value) + ", expected " + expected, at the
// value's position.
Error json_invalid_type(const JsonValue& value, std::string_view expected);

// Typed readers. Expected texts: "a string", "a boolean", "a sequence", and the
// integer widths "u8", "u16", "u32", "u64", "u128". An integer out of the width
// (negative or too large) is "invalid value: integer `N`, expected u32"; a
// number with a fraction or exponent is an invalid type.
Result<std::string> json_read_string(const JsonValue& value);
Result<bool> json_read_bool(const JsonValue& value);
Result<uint8_t> json_read_u8(const JsonValue& value);
Result<uint16_t> json_read_u16(const JsonValue& value);
Result<uint32_t> json_read_u32(const JsonValue& value);
Result<uint64_t> json_read_u64(const JsonValue& value);
__extension__ typedef unsigned __int128 JsonU128;
Result<JsonU128> json_read_u128(const JsonValue& value);
// The elements of an array; a non-array is an invalid type ("a sequence").
Result<std::span<const JsonValue>> json_read_array(const JsonValue& value);

// Reads a list: every element through `read_element`, in order; the first
// failure ends the read with that failure and no partial list.
template <class T, class ReadElement>
Result<std::vector<T>> json_read_list(const JsonValue& value, ReadElement&& read_element) {
  auto items = json_read_array(value);
  if (!items) return fail(std::move(items).error());
  std::vector<T> out;
  out.reserve(items->size());
  for (const JsonValue& item : *items) {
    auto element = read_element(item);
    if (!element) return fail(std::move(element).error());
    out.push_back(std::move(*element));
  }
  return out;
}

// Reads null as nullopt and anything else through `read`.
template <class T, class Read>
Result<std::optional<T>> json_read_optional(const JsonValue& value, Read&& read) {
  if (value.kind == JsonKind::Null) return std::optional<T>();
  auto inner = read(value);
  if (!inner) return fail(std::move(inner).error());
  return std::optional<T>(std::move(*inner));
}

// Fields of a record, in their declared order (the order of the positional form).
enum class JsonPresence {
  Required,   // absent: "missing field `name`"
  Optional,   // may be absent from an object; required in the positional form
  Defaulted,  // may be absent from either form
};
struct JsonField {
  std::string_view name;
  JsonPresence presence = JsonPresence::Required;
};

// Walks one record. An object gives its members in file order: a named field
// goes to `on_field` (index into `fields`, value); a named field met a second
// time is "duplicate field `name`"; any other member goes to `on_other` (or is
// skipped when that is empty). At the end the first absent Required field, in
// table order, is "missing field `name`". An array gives the fields by position:
// fewer elements than needed is "invalid length N, expected struct <record>
// with <count> elements"; more than the fields is "trailing characters". Any
// other value is "invalid type: <found>, expected struct <record>". Returns the
// fields that were present (by index), or the first failure of the walk or a
// callback.
using JsonFieldVisitor = std::function<Status(std::size_t field, const JsonValue& value)>;
using JsonOtherVisitor = std::function<Status(const JsonMember& member)>;
Result<std::vector<bool>> json_read_record(const JsonValue& value, std::string_view record,
                                           std::span<const JsonField> fields,
                                           const JsonFieldVisitor& on_field,
                                           const JsonOtherVisitor& on_other = {});

}  // namespace tallowick
