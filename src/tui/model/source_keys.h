// Source keys: their file names, their natural order, and duplicating a
// glyph's source image under the next free numbered name.
#pragma once

#include <compare>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "tui/app/app.h"

namespace tallowick {

// The last component of a source key read as a path ("/" and "\" both
// separate components): "frames/walk/0001.png" gives "0001.png". A key without
// such a component (empty, only separators, ending in "..") comes back whole.
std::string source_file_name(std::string_view key);

// Natural, case-insensitive order of the keys' file names (the last component,
// '/' and '\' both separating): ASCII letters lower-cased, digit runs compared
// as numbers of any length. Equal numbers written with different runs of
// leading zeros end the comparison, the shorter run first (img7 < img07 <
// img007, f1x < f01); otherwise bytes compare by value, and a name that runs out
// first is the smaller. Sort lists with a stable sort over this order.
std::strong_ordering compare_glyph_source_keys(std::string_view a, std::string_view b);

// The path for the next duplicate of `file_name` in `folder`: the stem without
// its "-<digits>" suffixes ("glyph" for a stem that is empty or not UTF-8), "-",
// one more than the largest number such duplicates with the same extension
// already carry (1 when there are none), and the extension. Fails with "failed
// to scan <folder>", or with "no free duplicate name for <file name>" when the
// largest number is already 4294967295.
Result<std::filesystem::path> next_duplicate_path(const std::filesystem::path& folder,
                                                  const std::filesystem::path& file_name);

// Turns the failure of copying into `target` into the caller's error.
using DuplicateCopyContext = std::function<Error(Error cause, const std::filesystem::path& target)>;

// Copies `source` into `folder` under the next duplicate name of its file name
// (see next_duplicate_path) and returns the copy's path. The copy is created
// exclusively and never replaces a file: a name taken by the time it is
// written moves on to the next number. Fails with "failed to scan <folder>",
// a copy failure wrapped by `context`, or "no free duplicate name for <file
// name>" when every number is taken.
Result<std::filesystem::path> copy_to_next_duplicate(const std::filesystem::path& source,
                                                     const std::filesystem::path& folder,
                                                     const DuplicateCopyContext& context);

// Copies the source image of the first entry with source key `key` into the
// images folder under the next duplicate name and returns the copy's source
// key. The copy is created exclusively and never replaces a file: when the name
// is taken by the time it is written (a racing writer, a file system that
// ignores letter case), the next number is tried. Failures: "unable to locate
// source path for <key>", "invalid source file path for <key>", "failed to
// duplicate source <source> -> <target>" over the cause, and "no free duplicate
// name for <file name>" when every number is taken.
Result<std::string> duplicate_selected_source(const TuiApp& app, std::string_view key);

}  // namespace tallowick
