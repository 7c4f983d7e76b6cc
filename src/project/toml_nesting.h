// A guard run over manifest text before the TOML reader sees it. The reader
// descends once per nesting level (a part of a dotted key, a table, an array, an
// inline table), so a small file with one very deep key would exhaust the
// stack; the guard finds such nesting without descending deeper than the limit.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace tallowick {

// Levels a manifest may nest: far beyond any real manifest, far below what the
// reader's recursion can take.
inline constexpr std::size_t kMaxTomlNesting = 128;

// The UTF-8 byte-order mark the reader skips at the start of a document.
inline constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";

// What the guard makes of a document.
struct TomlNestingScan {
  // The byte offset of the first key part, array or inline table that lies
  // deeper than the limit, if any.
  std::optional<std::size_t> beyond;
  // Where the guard stopped at text it does not understand, when what follows
  // could still nest beyond the limit. The reader fails on such text at that
  // character anyway; it is given the text up to and including it (`readable`
  // bytes), so that it cannot reach nesting the guard has not seen.
  std::optional<std::size_t> cut;
  // The length of the text the reader may be given: all of it unless cut.
  std::size_t readable = 0;
  bool operator==(const TomlNestingScan&) const = default;
};

// Scans the text as the reader reads it (a byte-order mark at the start is
// skipped; offsets count from the start of `text`), counting the parts of table
// headers ([[...]] adds one for the array), of keys and of dotted keys in
// inline tables, and each array or inline table.
TomlNestingScan scan_toml_nesting(std::string_view text, std::size_t limit = kMaxTomlNesting);

}  // namespace tallowick
