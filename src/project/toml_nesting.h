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

// The byte offset of the first key part, array or inline table that lies deeper
// than `limit` levels, counting the parts of table headers ([[...]] adds one for
// the array), of keys and of dotted keys in inline tables, and each array or
// inline table. Text the guard does not understand ends the scan without a
// finding: it is malformed, and the reader reports it.
std::optional<std::size_t> find_toml_nesting_beyond(std::string_view text,
                                                    std::size_t limit = kMaxTomlNesting);

}  // namespace tallowick
