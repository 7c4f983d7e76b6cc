/*
 * Turns JSON text into a tree of JsonValue and reads typed values and records out of that tree.
 * One Parser makes a single pass: parse_value looks at one character and hands over to the parser
 * for that kind, and lists and objects call back into it for what they hold. The cursor and line
 * counters are shared, so each parsing step must leave the cursor just past what it consumed. The
 * readers further down run on the finished tree and rely on what the parser settled, such as a
 * number's text having valid syntax.
 */
#include "base/json_reader.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "base/text.h"
#include "base/utf8.h"

namespace tallowick {
namespace {

// The recursion through parse_value uses the call stack, so this bounds how much a deeply nested
// text can take. The outermost value has depth 0, so 128 nested brackets pass and the 129th is
// refused at its own position.
constexpr int kMaxDepth = 128;

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Holds only a view of the text, which must outlive the parser; the tree gets its own copies of
// strings.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  Result<JsonValue> parse_document() {
    JsonValue value;
    TRY(parse_value(value, 0));
    skip_space();
    if (pos_ < text_.size()) return fail(error_at(pos_, "trailing characters"));
    return value;
  }

 private:
  // Position of the character at `index` (or of the end of the text).
  JsonPosition position_of(std::size_t index) const {
    // Lines are tracked as the parser passes their feeds; `index` is never
    // before the current line's start except for positions already recorded.
    if (index >= text_.size()) {
      // The end has no character of its own, so the column is that of the line's last byte: 2 for
      // `[1`, and 0 when the text ends with a line feed.
      return {line_, static_cast<uint32_t>(text_.size() - line_start_)};
    }
    return {line_, static_cast<uint32_t>(index - line_start_ + 1)};
  }
  Error error_at(std::size_t index, std::string_view message) const {
    return json_error(message, position_of(index));
  }
  Error error_at_end(std::string_view message) const {
    return json_error(message, position_of(text_.size()));
  }

  // The only place that advances the line counters. That is enough because a raw line feed inside
  // a string is refused, so nothing else can step over one and go on.
  void skip_space() {
    while (pos_ < text_.size() && is_json_space(text_[pos_])) {
      if (text_[pos_] == '\n') {
        ++line_;
        line_start_ = pos_ + 1;
      }
      ++pos_;
    }
  }

  bool at_end() const { return pos_ >= text_.size(); }
  char peek() const { return text_[pos_]; }

  // Skips leading space, picks the kind by the first character and fills `out` in place. `out`
  // must be fresh, because the string, list and object parsers append to it. `depth` counts the
  // arrays and objects already open around this value.
  Status parse_value(JsonValue& out, int depth) {
    skip_space();
    if (at_end()) return fail(error_at_end("EOF while parsing a value"));
    out.begin = position_of(pos_);
    char c = peek();
    switch (c) {
      case 'n':
        TRY(parse_ident("null"));
        out.kind = JsonKind::Null;
        break;
      case 't':
        TRY(parse_ident("true"));
        out.kind = JsonKind::Boolean;
        out.boolean = true;
        break;
      case 'f':
        TRY(parse_ident("false"));
        out.kind = JsonKind::Boolean;
        out.boolean = false;
        break;
      case '"':
        out.kind = JsonKind::String;
        TRY(parse_string(out.text));
        break;
      case '[':
        if (depth >= kMaxDepth) return fail(error_at(pos_, "recursion limit exceeded"));
        out.kind = JsonKind::Array;
        TRY(parse_array(out, depth + 1));
        break;
      case '{':
        if (depth >= kMaxDepth) return fail(error_at(pos_, "recursion limit exceeded"));
        out.kind = JsonKind::Object;
        TRY(parse_object(out, depth + 1));
        break;
      default:
        if (c == '-' || (c >= '0' && c <= '9')) {
          out.kind = JsonKind::Number;
          TRY(parse_number(out.text));
          break;
        }
        return fail(error_at(pos_, "expected value"));
    }
    // The parsers stop one past the value, so its last character is one back: `42` at the start of
    // a line ends at column 2.
    out.end = position_of(pos_ - 1);
    return {};
  }

  // A mismatch is reported where it occurs, so `nulx` fails at column 4. What follows the word is
  // left to the caller: a top-level `nullx` fails later as trailing characters.
  Status parse_ident(std::string_view word) {
    ++pos_;  // the first letter was peeked
    for (std::size_t i = 1; i < word.size(); ++i, ++pos_) {
      if (at_end()) return fail(error_at_end("EOF while parsing a value"));
      if (peek() != word[i]) return fail(error_at(pos_, "expected ident"));
    }
    return {};
  }

  // Checks the JSON grammar but converts nothing; the text is kept as written and the readers
  // apply a width later. So `1.0` and `1` stay distinct, and no precision is lost.
  Status parse_number(std::string& raw) {
    std::size_t start = pos_;
    auto digit = [&] { return !at_end() && peek() >= '0' && peek() <= '9'; };
    if (peek() == '-') ++pos_;
    if (at_end()) return fail(error_at_end("EOF while parsing a value"));
    if (!digit()) return fail(error_at(pos_, "invalid number"));
    if (peek() == '0') {
      ++pos_;
      if (digit()) return fail(error_at(pos_, "invalid number"));
    } else {
      while (digit()) ++pos_;
    }
    if (!at_end() && peek() == '.') {
      ++pos_;
      if (at_end()) return fail(error_at_end("EOF while parsing a value"));
      if (!digit()) return fail(error_at(pos_, "invalid number"));
      while (digit()) ++pos_;
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      ++pos_;
      if (!at_end() && (peek() == '+' || peek() == '-')) ++pos_;
      if (at_end()) return fail(error_at_end("EOF while parsing a value"));
      if (!digit()) return fail(error_at(pos_, "invalid number"));
      while (digit()) ++pos_;
    }
    raw.assign(text_.substr(start, pos_ - start));
    return {};
  }

  // Expects the cursor after the `u` and leaves it past the fourth digit, or on the character that
  // was wrong. Each digit shifts the value by four bits: `00e9` gives 0, 0, 14, then 14 * 16 + 9 =
  // 233.
  Result<uint32_t> parse_hex4() {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i, ++pos_) {
      if (at_end()) return fail(error_at_end("EOF while parsing a string"));
      char c = peek();
      uint32_t d;
      if (c >= '0' && c <= '9') {
        d = static_cast<uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        d = static_cast<uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        d = static_cast<uint32_t>(c - 'A' + 10);
      } else {
        return fail(error_at(pos_, "invalid escape"));
      }
      value = value * 16 + d;
    }
    return value;
  }

  // Length of the well-formed UTF-8 sequence at pos_, or 0.
  std::size_t utf8_sequence_length() const {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text_[pos_ + i]); };
    unsigned char b0 = byte(0);
    std::size_t len;
    uint32_t cp;
    // C0 and C1 could only begin overlong two-byte forms, and a lead byte above F4 would exceed
    // U+10FFFF, so neither is accepted here.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      len = 2;
      cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      len = 3;
      cp = b0 & 0x0F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      len = 4;
      cp = b0 & 0x07;
    } else {
      return 0;
    }
    // Must come before the loop, which reads len bytes without further checks.
    if (pos_ + len > text_.size()) return 0;
    for (std::size_t i = 1; i < len; ++i) {
      if ((byte(i) & 0xC0) != 0x80) return 0;
      cp = (cp << 6) | (byte(i) & 0x3F);
    }
    // The lead byte alone does not rule these out: E0 80 80 decodes to 0 in three bytes, which is
    // overlong, and ED A0 80 decodes to the surrogate U+D800.
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return 0;
    }
    return len;
  }

  Status parse_string(std::string& out) {
    ++pos_;  // opening quote
    for (;;) {
      if (at_end()) return fail(error_at_end("EOF while parsing a string"));
      // Unsigned, because with a signed char the bytes from 0x80 up would be negative and fall
      // into the control character test below.
      unsigned char c = static_cast<unsigned char>(peek());
      if (c == '"') {
        ++pos_;
        return {};
      }
      if (c < 0x20) {
        return fail(
            error_at(pos_, "control character (\\u0000-\\u001F) found while parsing a string"));
      }
      if (c == '\\') {
        ++pos_;
        if (at_end()) return fail(error_at_end("EOF while parsing a string"));
        char e = peek();
        ++pos_;
        switch (e) {
          case '"':
            out.push_back('"');
            break;
          case '\\':
            out.push_back('\\');
            break;
          case '/':
            out.push_back('/');
            break;
          case 'b':
            out.push_back('\b');
            break;
          case 'f':
            out.push_back('\f');
            break;
          case 'n':
            out.push_back('\n');
            break;
          case 'r':
            out.push_back('\r');
            break;
          case 't':
            out.push_back('\t');
            break;
          case 'u':
            TRY(parse_unicode_escape(out));
            break;
          default:
            return fail(error_at(pos_ - 1, "invalid escape"));
        }
        continue;
      }
      if (c < 0x80) {
        out.push_back(static_cast<char>(c));
        ++pos_;
        continue;
      }
      std::size_t len = utf8_sequence_length();
      if (len == 0) return fail(error_at(pos_, "invalid unicode code point"));
      out.append(text_.substr(pos_, len));
      pos_ += len;
    }
  }

  // Code points above U+FFFF come as two escapes, a high half from D800 to DBFF and then a low
  // half from DC00 to DFFF. Neither half may stand alone, since it has no valid UTF-8 form.
  Status parse_unicode_escape(std::string& out) {
    uint32_t first = TRY(parse_hex4());
    if (first >= 0xDC00 && first <= 0xDFFF) {
      return fail(error_at(pos_ - 1, "lone leading surrogate in hex escape"));
    }
    if (first < 0xD800 || first > 0xDBFF) {
      append_utf8(out, first);
      return {};
    }
    if (pos_ + 1 >= text_.size() || text_[pos_] != '\\' || text_[pos_ + 1] != 'u') {
      if (pos_ >= text_.size() || (pos_ + 1 >= text_.size() && text_[pos_] == '\\')) {
        return fail(error_at_end("EOF while parsing a string"));
      }
      return fail(error_at(pos_, "unexpected end of hex escape"));
    }
    pos_ += 2;
    uint32_t second = TRY(parse_hex4());
    if (second < 0xDC00 || second > 0xDFFF) {
      return fail(error_at(pos_ - 1, "lone leading surrogate in hex escape"));
    }
    append_utf8(out, 0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00));
    return {};
  }

  Status parse_array(JsonValue& out, int depth) {
    ++pos_;  // [
    skip_space();
    if (at_end()) return fail(error_at_end("EOF while parsing a list"));
    if (peek() == ']') {
      ++pos_;
      return {};
    }
    for (;;) {
      out.items.emplace_back();
      TRY(parse_value(out.items.back(), depth));
      skip_space();
      if (at_end()) return fail(error_at_end("EOF while parsing a list"));
      char c = peek();
      if (c == ']') {
        ++pos_;
        return {};
      }
      if (c != ',') return fail(error_at(pos_, "expected `,` or `]`"));
      ++pos_;
      skip_space();
      // Checked here because parse_value would only say that it expected a value: `[1,]` fails at
      // column 4 as a trailing comma.
      if (!at_end() && peek() == ']') return fail(error_at(pos_, "trailing comma"));
    }
  }

  Status parse_object(JsonValue& out, int depth) {
    ++pos_;  // {
    skip_space();
    if (at_end()) return fail(error_at_end("EOF while parsing an object"));
    if (peek() == '}') {
      ++pos_;
      return {};
    }
    for (;;) {
      if (at_end()) return fail(error_at_end("EOF while parsing an object"));
      if (peek() != '"') return fail(error_at(pos_, "key must be a string"));
      JsonMember member;
      TRY(parse_string(member.key));
      // Recorded now, while the cursor is still just past the key's quote, so that a duplicate
      // field can later be reported at the key.
      member.key_end = position_of(pos_ - 1);
      skip_space();
      if (at_end()) return fail(error_at_end("EOF while parsing an object"));
      if (peek() != ':') return fail(error_at(pos_, "expected `:`"));
      ++pos_;
      TRY(parse_value(member.value, depth));
      out.members.push_back(std::move(member));
      skip_space();
      if (at_end()) return fail(error_at_end("EOF while parsing an object"));
      char c = peek();
      if (c == '}') {
        ++pos_;
        return {};
      }
      if (c != ',') return fail(error_at(pos_, "expected `,` or `}`"));
      ++pos_;
      skip_space();
      if (!at_end() && peek() == '}') return fail(error_at(pos_, "trailing comma"));
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  uint32_t line_ = 1;
  std::size_t line_start_ = 0;
};

bool is_integer_text(std::string_view raw) {
  return raw.find_first_of(".eE") == std::string_view::npos;
}

// Restores the mark of a float that formatting drops: `1e2` becomes 100 and then `100.0`, while
// `1.5` stays. Infinity, which strtod gives for a number too large for a double, returns early or
// it would become `inf.0`.
std::string float_text(std::string_view raw) {
  double value = std::strtod(std::string(raw).c_str(), nullptr);
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  std::string text = fmt::format("{}", value);
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

template <class T>
Result<T> read_unsigned(const JsonValue& value, std::string_view expected) {
  if (value.kind != JsonKind::Number || !is_integer_text(value.text)) {
    return fail(json_invalid_type(value, expected));
  }
  const std::string& raw = value.text;
  auto out_of_range = [&] {
    return json_error(fmt::format("invalid value: integer `{}`, expected {}", raw, expected),
                      value.end);
  };
  if (raw.front() == '-') {
    // `-0` is the one negative spelling that fits an unsigned width.
    if (raw == "-0") return T{0};
    return fail(out_of_range());
  }
  const T max = static_cast<T>(~T{0});  // numeric_limits knows no 128-bit type in strict mode
  T result{0};
  for (char c : raw) {
    T digit = static_cast<T>(c - '0');
    // Tests before multiplying, so the result never wraps. For u8, `255` reaches 25 with digit 5,
    // and (255 - 5) / 10 = 25 lets it pass; with digit 6 the limit is 24 and `256` fails.
    if (result > (max - digit) / 10) return fail(out_of_range());
    result = static_cast<T>(result * 10 + digit);
  }
  return result;
}

}  // namespace

// Numbers compare by their written text, so `1` and `1.0` differ. Objects compare member by
// member, so the same members in another order are unequal.
bool JsonValue::operator==(const JsonValue& other) const {
  if (kind != other.kind) return false;
  switch (kind) {
    case JsonKind::Null:
      return true;
    case JsonKind::Boolean:
      return boolean == other.boolean;
    case JsonKind::Number:
    case JsonKind::String:
      return text == other.text;
    case JsonKind::Array:
      return items == other.items;
    case JsonKind::Object:
      return members == other.members;
  }
  return false;
}

Result<JsonValue> parse_json(std::string_view text) { return Parser(text).parse_document(); }

Error json_error(std::string_view message, JsonPosition position) {
  return Error(fmt::format("{} at line {} column {}", message, position.line, position.column));
}

std::string json_unexpected(const JsonValue& value) {
  switch (value.kind) {
    case JsonKind::Null:
      return "null";
    case JsonKind::Boolean:
      return value.boolean ? "boolean `true`" : "boolean `false`";
    case JsonKind::Number:
      if (is_integer_text(value.text)) return fmt::format("integer `{}`", value.text);
      return fmt::format("floating point `{}`", float_text(value.text));
    case JsonKind::String:
      return "string " + quote_text(value.text, kMessageQuoting);
    case JsonKind::Array:
      return "sequence";
    case JsonKind::Object:
      return "map";
  }
  return "value";
}

Error json_invalid_type(const JsonValue& value, std::string_view expected) {
  JsonPosition at =
      value.kind == JsonKind::Array || value.kind == JsonKind::Object ? value.begin : value.end;
  return json_error(fmt::format("invalid type: {}, expected {}", json_unexpected(value), expected),
                    at);
}

Result<std::string> json_read_string(const JsonValue& value) {
  if (value.kind != JsonKind::String) return fail(json_invalid_type(value, "a string"));
  return value.text;
}

Result<bool> json_read_bool(const JsonValue& value) {
  if (value.kind != JsonKind::Boolean) return fail(json_invalid_type(value, "a boolean"));
  return value.boolean;
}

Result<uint8_t> json_read_u8(const JsonValue& value) { return read_unsigned<uint8_t>(value, "u8"); }
Result<uint16_t> json_read_u16(const JsonValue& value) {
  return read_unsigned<uint16_t>(value, "u16");
}
Result<uint32_t> json_read_u32(const JsonValue& value) {
  return read_unsigned<uint32_t>(value, "u32");
}
Result<uint64_t> json_read_u64(const JsonValue& value) {
  return read_unsigned<uint64_t>(value, "u64");
}
Result<JsonU128> json_read_u128(const JsonValue& value) {
  return read_unsigned<JsonU128>(value, "u128");
}

// The span points into `value`, which must outlive it and keep its items unchanged.
Result<std::span<const JsonValue>> json_read_array(const JsonValue& value) {
  if (value.kind != JsonKind::Array) return fail(json_invalid_type(value, "a sequence"));
  return std::span<const JsonValue>(value.items);
}

// Both forms call the visitors while they walk, before missing or surplus fields are known. A
// failure can therefore come after some fields were delivered, and what the caller has gathered by
// then may be incomplete.
Result<std::vector<bool>> json_read_record(const JsonValue& value, std::string_view record,
                                           std::span<const JsonField> fields,
                                           const JsonFieldVisitor& on_field,
                                           const JsonOtherVisitor& on_other) {
  std::vector<bool> present(fields.size(), false);
  if (value.kind == JsonKind::Object) {
    for (const JsonMember& member : value.members) {
      std::size_t index = 0;
      while (index < fields.size() && fields[index].name != member.key) ++index;
      if (index == fields.size()) {
        if (on_other) TRY(on_other(member));
        continue;
      }
      if (present[index]) {
        return fail(json_error(fmt::format("duplicate field `{}`", member.key), member.key_end));
      }
      present[index] = true;
      TRY(on_field(index, member.value));
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (!present[i] && fields[i].presence == JsonPresence::Required) {
        return fail(json_error(fmt::format("missing field `{}`", fields[i].name), value.end));
      }
    }
    return present;
  }
  if (value.kind == JsonKind::Array) {
    // Only Defaulted fields may be left off the end. With a Required, an Optional and a Defaulted
    // field in that order, `[1]` fails at the second with length 1 and 3 elements expected, while
    // `[1, 2]` passes and leaves present[2] false.
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (i < value.items.size()) {
        present[i] = true;
        TRY(on_field(i, value.items[i]));
      } else if (fields[i].presence != JsonPresence::Defaulted) {
        return fail(json_error(fmt::format("invalid length {}, expected struct {} with {} elements",
                                           value.items.size(), record, fields.size()),
                               value.end));
      }
    }
    if (value.items.size() > fields.size()) {
      return fail(json_error("trailing characters", value.items[fields.size()].begin));
    }
    return present;
  }
  return fail(json_invalid_type(value, fmt::format("struct {}", record)));
}

}  // namespace tallowick
