/*
 * Writes JSON trees as text and converts between the two tree types. An OrderedJson value goes
 * through the library's own dump, with its exceptions turned into failed Results, while a
 * JsonValue is written by a recursive walk that copies number text as it stands. The conversion
 * from JsonValue to OrderedJson is recursive too, but parses numbers and merges repeated keys. The
 * walk and the library's two-space dump have to agree on layout, so a change to one needs the
 * other checked.
 */
#include "base/json_writer.h"

#include <charconv>
#include <cstdlib>
#include <exception>

#include "base/text.h"

namespace tallowick {
namespace {

Result<std::string> dump(const OrderedJson& value, int indent) {
  try {
    return value.dump(indent);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

OrderedJson number_json(const std::string& raw) {
  // A point or an exponent sends the text straight to strtod, so "1.0" and "1e3" become floats
  // although their values are whole.
  if (raw.find_first_of(".eE") == std::string::npos) {
    const char* first = raw.data();
    const char* last = raw.data() + raw.size();
    // The text must not be empty, as front() reads its first character. Trying non-negative
    // numbers as uint64_t keeps 18446744073709551615 exact; one more overflows from_chars and
    // falls through to strtod.
    if (raw.front() == '-') {
      int64_t value = 0;
      if (auto r = std::from_chars(first, last, value); r.ec == std::errc() && r.ptr == last) {
        return value;
      }
    } else {
      uint64_t value = 0;
      if (auto r = std::from_chars(first, last, value); r.ec == std::errc() && r.ptr == last) {
        return value;
      }
    }
  }
  return std::strtod(raw.c_str(), nullptr);
}

void append_indent(std::string& out, int depth) { out.append(static_cast<size_t>(depth) * 2, ' '); }

// The caller has already indented the line on which the value starts, so only the lines after an
// opening bracket are indented here.
void append_json_value(std::string& out, const JsonValue& value, int depth) {
  switch (value.kind) {
    case JsonKind::Null:
      out += "null";
      return;
    case JsonKind::Boolean:
      out += value.boolean ? "true" : "false";
      return;
    case JsonKind::Number:
      out += value.text;
      return;
    case JsonKind::String:
      out += quote_text(value.text, kJsonQuoting);
      return;
    case JsonKind::Array:
      if (value.items.empty()) {
        out += "[]";
        return;
      }
      out += "[";
      for (size_t i = 0; i < value.items.size(); ++i) {
        // The comma goes before each later element, which leaves none after the last.
        out += i ? ",\n" : "\n";
        append_indent(out, depth + 1);
        append_json_value(out, value.items[i], depth + 1);
      }
      out += "\n";
      append_indent(out, depth);
      out += "]";
      return;
    case JsonKind::Object:
      if (value.members.empty()) {
        out += "{}";
        return;
      }
      out += "{";
      for (size_t i = 0; i < value.members.size(); ++i) {
        out += i ? ",\n" : "\n";
        append_indent(out, depth + 1);
        out += quote_text(value.members[i].key, kJsonQuoting);
        out += ": ";
        append_json_value(out, value.members[i].value, depth + 1);
      }
      out += "\n";
      append_indent(out, depth);
      out += "}";
      return;
  }
}

}  // namespace

std::string dump_json_value_pretty(const JsonValue& value) {
  std::string out;
  append_json_value(out, value, 0);
  return out;
}

Result<std::string> dump_json_pretty(const OrderedJson& value) { return dump(value, 2); }
// A negative indent selects the library's one-line form; 0 would still insert line breaks.
Result<std::string> dump_json_compact(const OrderedJson& value) { return dump(value, -1); }

OrderedJson to_ordered_json(const JsonValue& value) {
  switch (value.kind) {
    case JsonKind::Null:
      return nullptr;
    case JsonKind::Boolean:
      return value.boolean;
    case JsonKind::Number:
      return number_json(value.text);
    case JsonKind::String:
      return value.text;
    case JsonKind::Array: {
      // Starting from array() keeps an empty list as []; a default-constructed value would be
      // dumped as null.
      OrderedJson out = OrderedJson::array();
      for (const JsonValue& item : value.items) out.push_back(to_ordered_json(item));
      return out;
    }
    case JsonKind::Object: {
      // A repeated key keeps its last value, at the place of its first.
      OrderedJson out = OrderedJson::object();
      for (const JsonMember& member : value.members)
        out[member.key] = to_ordered_json(member.value);
      return out;
    }
  }
  return nullptr;
}

}  // namespace tallowick
