/*
 * Turns glyph lock files and glyph maps from JSON text into structs and back. Reading parses the
 * text into a JsonValue, then walks it against a table of field names, and a callback stores each
 * value by its field's position in that table. A lock can be read in two ways: strictly, into
 * typed entries, or as a raw record that requires less and keeps the members it has no field for.
 * Writing builds an OrderedJson tree from the structs and prints it. An error at any step is
 * returned in place of the record, so callers never get a half-filled one.
 */
#include "install/glyph_lock_records.h"

namespace tallowick {

namespace {

// The position of a name is the number the switch in deserialize_glyph_lock_file receives: version
// is 0 and entries, at 3, falls to its default branch. Reordering the names without the switch
// would store values in the wrong members.
constexpr JsonField kLockFields[] = {
    {"version"}, {"project_id"}, {"codepoint_start"}, {"entries", JsonPresence::Defaulted}};
// A name added after active would also reach the default branch of the entry reader and be read as
// a bool into active, so the switch must grow with this table.
constexpr JsonField kEntryFields[] = {
    {"source_file"}, {"codepoint"}, {"image_fingerprint"}, {"active", JsonPresence::Defaulted}};
constexpr JsonField kMappingFields[] = {{"glyph_name"}, {"source_file"}, {"codepoint"}};
// codepoint_start is not named here, so a raw lock keeps it in other_fields instead of requiring
// it.
constexpr JsonField kLockRawFields[] = {{"version", JsonPresence::Optional},
                                        {"project_id", JsonPresence::Optional},
                                        {"entries", JsonPresence::Defaulted}};
// image_fingerprint is left out, so an entry without one can still be read raw, and one that has
// it keeps it in other_fields.
constexpr JsonField kEntryRawFields[] = {
    {"source_file"}, {"codepoint"}, {"active", JsonPresence::Defaulted}};

// The lenient records read objects only, keeping every other member.
Status require_object(const JsonValue& value, std::string_view record) {
  if (value.kind == JsonKind::Object) return {};
  // An array given where a lock is expected is reported against "struct GlyphLockRaw".
  return fail(json_invalid_type(value, std::string("struct ") + std::string(record)));
}

// The visitor holds a reference to the map, so the map must outlive it; the raw readers pass a
// member of their local result and use the visitor within the same call. If a key is visited
// twice, the later value replaces the earlier.
JsonOtherVisitor keep_in(std::map<std::string, JsonValue>& others) {
  return [&others](const JsonMember& member) -> Status {
    others.insert_or_assign(member.key, member.value);
    return {};
  };
}

}  // namespace

// Matching is exact, including case: "Active" gives Skip.
GlyphLockEntryField glyph_lock_entry_field(std::string_view name) {
  if (name == "source_file") return GlyphLockEntryField::SourceFile;
  if (name == "codepoint") return GlyphLockEntryField::Codepoint;
  if (name == "image_fingerprint") return GlyphLockEntryField::ImageFingerprint;
  if (name == "active") return GlyphLockEntryField::Active;
  return GlyphLockEntryField::Skip;
}

// An unknown name comes back as an owned copy, so the caller can use it as a key after the viewed
// text is gone; "codepoint_start" is such a name here.
std::variant<GlyphLockRawField, std::string> glyph_lock_raw_field(std::string_view name) {
  if (name == "version") return GlyphLockRawField::Version;
  if (name == "project_id") return GlyphLockRawField::ProjectId;
  if (name == "entries") return GlyphLockRawField::Entries;
  return std::string(name);
}

std::variant<GlyphLockEntryRawField, std::string> glyph_lock_entry_raw_field(
    std::string_view name) {
  if (name == "source_file") return GlyphLockEntryRawField::SourceFile;
  if (name == "codepoint") return GlyphLockEntryRawField::Codepoint;
  if (name == "active") return GlyphLockEntryRawField::Active;
  return std::string(name);
}

Result<GlyphLockEntry> deserialize_glyph_lock_entry(const JsonValue& value) {
  GlyphLockEntry out;
  // TRY inside the callback leaves only the callback, so a bad value surfaces through walked,
  // which has to be checked before out is returned.
  auto walked = json_read_record(value, "GlyphLockEntry", kEntryFields,
                                 [&](std::size_t field, const JsonValue& v) -> Status {
                                   switch (field) {
                                     case 0:
                                       out.source_file = TRY(json_read_string(v));
                                       break;
                                     case 1:
                                       out.codepoint = TRY(json_read_string(v));
                                       break;
                                     case 2:
                                       out.image_fingerprint = TRY(json_read_string(v));
                                       break;
                                     default:
                                       out.active = TRY(json_read_bool(v));
                                       break;
                                   }
                                   return {};
                                 });
  if (!walked) return fail(std::move(walked).error());
  return out;
}

Result<GlyphLockFile> deserialize_glyph_lock_file(const JsonValue& value) {
  GlyphLockFile out;
  auto walked = json_read_record(
      value, "GlyphLockFile", kLockFields, [&](std::size_t field, const JsonValue& v) -> Status {
        switch (field) {
          case 0:
            out.version = TRY(json_read_u32(v));
            break;
          case 1:
            out.project_id = TRY(json_read_string(v));
            break;
          case 2:
            out.codepoint_start = TRY(json_read_string(v));
            break;
          default:
            out.entries = TRY(json_read_list<GlyphLockEntry>(
                v, [](const JsonValue& e) { return deserialize_glyph_lock_entry(e); }));
            break;
        }
        return {};
      });
  if (!walked) return fail(std::move(walked).error());
  return out;
}

Result<MappingEntry> deserialize_mapping_entry(const JsonValue& value) {
  MappingEntry out;
  auto walked = json_read_record(value, "MappingEntry", kMappingFields,
                                 [&](std::size_t field, const JsonValue& v) -> Status {
                                   // All three members are strings, so the value is read before
                                   // the field is known. At most one of the tests below holds, so
                                   // text is moved from only once.
                                   std::string text = TRY(json_read_string(v));
                                   if (field == 0) out.glyph_name = std::move(text);
                                   if (field == 1) out.source_file = std::move(text);
                                   if (field == 2) out.codepoint = std::move(text);
                                   return {};
                                 });
  if (!walked) return fail(std::move(walked).error());
  return out;
}

Result<GlyphLockEntryRaw> deserialize_glyph_lock_entry_raw(const JsonValue& value) {
  // Must come before the walk, so that a value that is not an object is refused with the raw
  // record's own message.
  TRY(require_object(value, "GlyphLockEntryRaw"));
  GlyphLockEntryRaw out;
  auto walked = json_read_record(
      value, "GlyphLockEntryRaw", kEntryRawFields,
      [&](std::size_t field, const JsonValue& v) -> Status {
        switch (field) {
          case 0:
            out.source_file = TRY(json_read_string(v));
            break;
          case 1:
            out.codepoint = TRY(json_read_string(v));
            break;
          default:
            out.active = TRY(json_read_bool(v));
            break;
        }
        return {};
      },
      keep_in(out.other_fields));
  if (!walked) return fail(std::move(walked).error());
  return out;
}

Result<GlyphLockRaw> deserialize_glyph_lock_raw(const JsonValue& value) {
  TRY(require_object(value, "GlyphLockRaw"));
  GlyphLockRaw out;
  auto walked = json_read_record(
      value, "GlyphLockRaw", kLockRawFields,
      [&](std::size_t field, const JsonValue& v) -> Status {
        switch (field) {
          case 0:
            out.version = TRY(json_read_optional<uint32_t>(v, json_read_u32));
            break;
          case 1:
            out.project_id = TRY(json_read_optional<std::string>(v, json_read_string));
            break;
          default:
            // Entries are read by the raw entry reader too, so each one keeps its own unnamed
            // members, apart from those of the lock.
            out.entries = TRY(json_read_list<GlyphLockEntryRaw>(
                v, [](const JsonValue& e) { return deserialize_glyph_lock_entry_raw(e); }));
            break;
        }
        return {};
      },
      keep_in(out.other_fields));
  if (!walked) return fail(std::move(walked).error());
  return out;
}

Result<GlyphLockFile> deserialize_glyph_lock_file(std::string_view text) {
  return deserialize_glyph_lock_file(TRY(parse_json(text)));
}

Result<GlyphLockRaw> deserialize_glyph_lock_raw(std::string_view text) {
  return deserialize_glyph_lock_raw(TRY(parse_json(text)));
}

Result<std::vector<MappingEntry>> deserialize_glyph_map(std::string_view text) {
  JsonValue value = TRY(parse_json(text));
  // A glyph map is a bare list at the top level, with no enclosing object or version.
  return json_read_list<MappingEntry>(
      value, [](const JsonValue& e) { return deserialize_mapping_entry(e); });
}

OrderedJson serialize_mapping_entry(const MappingEntry& entry) {
  // The keys written here must match kMappingFields, or deserialize_mapping_entry could not read
  // the result back.
  OrderedJson out = OrderedJson::object();
  out["glyph_name"] = entry.glyph_name;
  out["source_file"] = entry.source_file;
  out["codepoint"] = entry.codepoint;
  return out;
}

OrderedJson serialize_glyph_lock_entry(const GlyphLockEntry& entry) {
  OrderedJson out = OrderedJson::object();
  out["source_file"] = entry.source_file;
  out["codepoint"] = entry.codepoint;
  out["image_fingerprint"] = entry.image_fingerprint;
  // Written whether true or false, although the reader's table marks it as Defaulted.
  out["active"] = entry.active;
  return out;
}

OrderedJson serialize_glyph_lock_file_json(const GlyphLockFile& lock) {
  OrderedJson out = OrderedJson::object();
  out["version"] = lock.version;
  out["project_id"] = lock.project_id;
  out["codepoint_start"] = lock.codepoint_start;
  // Starting from an explicit array makes a lock without entries write an empty list under
  // "entries".
  OrderedJson entries = OrderedJson::array();
  for (const GlyphLockEntry& entry : lock.entries)
    entries.push_back(serialize_glyph_lock_entry(entry));
  out["entries"] = std::move(entries);
  return out;
}

Result<std::string> serialize_glyph_lock_file(const GlyphLockFile& lock) {
  return dump_json_pretty(serialize_glyph_lock_file_json(lock));
}

Result<std::string> serialize_glyph_map(const std::vector<MappingEntry>& entries) {
  OrderedJson out = OrderedJson::array();
  for (const MappingEntry& entry : entries) out.push_back(serialize_mapping_entry(entry));
  return dump_json_pretty(out);
}

}  // namespace tallowick
