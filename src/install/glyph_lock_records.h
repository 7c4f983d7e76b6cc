// The JSON records of a project's glyph lock `tallowick.lock` and of the build
// output's `glyph-map.json`, plus the doctor's lenient view of the glyph lock.
// Reading judges JSON types only; what the values mean is the build's and the
// doctor's business.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"
#include "base/json_reader.h"
#include "base/json_writer.h"

namespace tallowick {

struct GlyphLockEntry {
  std::string source_file;        // a source key, a tile key or a superseded entry's key
  std::string codepoint;          // a code-point text
  std::string image_fingerprint;  // "fnv1a64:" + 16 hexadecimal digits
  bool active = true;
  bool operator==(const GlyphLockEntry&) const = default;
};

struct GlyphLockFile {
  uint32_t version = 1;
  std::string project_id;
  std::string codepoint_start;
  std::vector<GlyphLockEntry> entries;  // file order
  bool operator==(const GlyphLockFile&) const = default;
};

struct MappingEntry {
  std::string glyph_name;
  std::string source_file;
  std::string codepoint;
  bool operator==(const MappingEntry&) const = default;
};

// Lenient records: every member that is not a named field is kept with its value
// as read (a later repeat of the same name replacing the earlier one).
struct GlyphLockEntryRaw {
  std::string source_file;
  std::string codepoint;
  bool active = true;
  std::map<std::string, JsonValue> other_fields;
  bool operator==(const GlyphLockEntryRaw&) const = default;
};

struct GlyphLockRaw {
  std::optional<uint32_t> version;
  std::optional<std::string> project_id;
  std::vector<GlyphLockEntryRaw> entries;
  std::map<std::string, JsonValue> other_fields;
  bool operator==(const GlyphLockRaw&) const = default;
};

// Member names to fields, byte for byte and case-sensitively.
enum class GlyphLockEntryField { SourceFile, Codepoint, ImageFingerprint, Active, Skip };
GlyphLockEntryField glyph_lock_entry_field(std::string_view name);
enum class GlyphLockRawField { Version, ProjectId, Entries };
// A named field, or the name itself (an owned copy) for the other-fields map.
std::variant<GlyphLockRawField, std::string> glyph_lock_raw_field(std::string_view name);
enum class GlyphLockEntryRawField { SourceFile, Codepoint, Active };
std::variant<GlyphLockEntryRawField, std::string> glyph_lock_entry_raw_field(std::string_view name);

// Record readers from one JSON value. Failures are the JSON reader's texts with
// positions: "invalid type: <found>, expected struct GlyphLockFile", "missing
// field `version`", "duplicate field `codepoint`", "invalid value: integer `-1`,
// expected u32" and the like. The strict records also take the positional
// (array) form; the lenient ones take objects only.
Result<GlyphLockFile> deserialize_glyph_lock_file(const JsonValue& value);
Result<GlyphLockEntry> deserialize_glyph_lock_entry(const JsonValue& value);
Result<MappingEntry> deserialize_mapping_entry(const JsonValue& value);
Result<GlyphLockRaw> deserialize_glyph_lock_raw(const JsonValue& value);
Result<GlyphLockEntryRaw> deserialize_glyph_lock_entry_raw(const JsonValue& value);

// Whole-file readers: the text must hold exactly one JSON value (the glyph map:
// one array of entries), white space around it allowed. Callers put "failed to
// parse " + path in front of a failure.
Result<GlyphLockFile> deserialize_glyph_lock_file(std::string_view text);
Result<GlyphLockRaw> deserialize_glyph_lock_raw(std::string_view text);
Result<std::vector<MappingEntry>> deserialize_glyph_map(std::string_view text);

// Writers: objects with exactly the named members in declared order.
OrderedJson serialize_mapping_entry(const MappingEntry& entry);
OrderedJson serialize_glyph_lock_entry(const GlyphLockEntry& entry);
OrderedJson serialize_glyph_lock_file_json(const GlyphLockFile& lock);
// The files' bytes in the pretty form (two-space indentation, no final line
// feed); fail only on texts that are not valid UTF-8.
Result<std::string> serialize_glyph_lock_file(const GlyphLockFile& lock);
Result<std::string> serialize_glyph_map(const std::vector<MappingEntry>& entries);

}  // namespace tallowick
