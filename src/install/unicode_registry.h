// The Unicode registry `.unicode-registry.json`: which project owns which block
// of the supplementary Private Use Area (U+F0000..U+10FFFF). Loaded and written
// only under the registry lock; the doctor reads it through the lenient records.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json_reader.h"
#include "base/json_writer.h"
#include "platform/atomic_write.h"

namespace tallowick {

// One project's assignment; the range texts stay as stored in the file.
struct UnicodeRegistryRange {
  std::string project_id;
  std::string range_start;
  std::string range_end;
  bool operator==(const UnicodeRegistryRange&) const = default;
};

struct UnicodeRegistryFile {
  uint32_t version = 1;
  std::vector<UnicodeRegistryRange> assignments;  // file order, no meaning
  bool operator==(const UnicodeRegistryFile&) const = default;
};

// The doctor's lenient twins: any version or none, and none of the checks.
struct RegistryAssignmentRaw {
  std::string project_id;
  std::string range_start;
  std::string range_end;
  bool operator==(const RegistryAssignmentRaw&) const = default;
};
struct RegistryRaw {
  std::optional<uint32_t> version;  // absent or null: none
  std::vector<RegistryAssignmentRaw> assignments;
  bool operator==(const RegistryRaw&) const = default;
};

// Inclusive code-point bounds of a parsed range.
struct CodepointBounds {
  uint32_t start = 0;
  uint32_t end = 0;
  bool operator==(const CodepointBounds&) const = default;
};

// Record readers: from a JSON value, or from a whole text holding exactly one
// value. Unknown members are ignored; a repeated member, a missing required one
// or a wrong type fails with the JSON reader's message and position.
Result<UnicodeRegistryRange> deserialize_unicode_registry_range(const JsonValue& value);
Result<UnicodeRegistryFile> deserialize_unicode_registry_file(const JsonValue& value);
Result<UnicodeRegistryFile> deserialize_unicode_registry_file(std::string_view text);
Result<RegistryAssignmentRaw> deserialize_registry_assignment_raw(const JsonValue& value);
Result<RegistryRaw> deserialize_registry_raw(const JsonValue& value);
Result<RegistryRaw> deserialize_registry_raw(std::string_view text);
// The `assignments` array, element by element; the first failure ends the read.
Result<std::vector<UnicodeRegistryRange>> visit_unicode_registry_range_seq(const JsonValue& array);

// Loads and validates the registry. A path whose metadata cannot be read gives an
// empty registry (version 1). Failures: "failed to read " / "failed to parse " +
// path over the cause; "unsupported Unicode registry version in <path>: expected
// 1, got N"; "Unicode registry contains an empty project_id in <path>";
// "Unicode registry contains duplicate project_id <id> in <path>"; the range
// errors of parse_registry_range; "Unicode registry contains overlapping ranges
// in <path>".
Result<UnicodeRegistryFile> load_unicode_registry(const std::filesystem::path& path);

// The bounds of one assignment: "invalid registry range_start for <id>" /
// "invalid registry range_end for <id>" over the code-point parser's error;
// "invalid Unicode registry range for <id>: <start>..<end>" when start > end;
// "registry range for <id> is outside supplementary private use area:
// <start>..<end>" when it begins below U+F0000.
Result<CodepointBounds> parse_registry_range(const UnicodeRegistryRange& range);

// The pretty JSON form of the file (no final line feed).
OrderedJson serialize_unicode_registry_file(const UnicodeRegistryFile& file);
// Writes the file atomically; "failed to serialize Unicode registry" when the
// texts cannot be written as JSON. `before_naming`, the registry lock's holder
// asking whether the lock is still its own, is checked right before the new
// file takes the registry's name (see BeforeRename).
Status write_unicode_registry(const std::filesystem::path& path, const UnicodeRegistryFile& file,
                              const BeforeRename& before_naming = {});

}  // namespace tallowick
