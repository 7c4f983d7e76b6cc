// Writing JSON state files through nlohmann's ordered_json: members keep the
// order in which they were added.
//
// Pretty form (every state file): two spaces per level, one member or element
// per line as `"key": value`, an empty array or object as [] or {} on its key's
// line, strings in UTF-8 with only the quotation mark, the backslash and control
// characters escaped, and no line feed after the last closing brace.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "base/error.h"
#include "base/json_reader.h"

namespace tallowick {

using OrderedJson = nlohmann::ordered_json;

// The pretty form; fails (with the library's message) only on text that is not
// valid UTF-8.
Result<std::string> dump_json_pretty(const OrderedJson& value);
// The compact one-line form.
Result<std::string> dump_json_compact(const OrderedJson& value);

// The same pretty form of a value read by the JSON reader, written by hand so
// that numbers keep the text they were written with ("1.50" stays 1.50) and an
// object's members their order and repeats. Strings are written as they are
// decoded (the reader gives valid UTF-8).
std::string dump_json_value_pretty(const JsonValue& value);

// A value read by the JSON reader, for writing back: numbers keep their value
// (an integer that fits 64 bits stays an integer, anything else becomes a float).
OrderedJson to_ordered_json(const JsonValue& value);

}  // namespace tallowick
