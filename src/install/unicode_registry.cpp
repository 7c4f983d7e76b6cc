/*
 * Reads, checks and writes the registry that records which block of code points each project
 * holds. Loading turns the file's bytes into JSON, then into records that keep each bound as text,
 * and refuses the whole file if one entry breaks a rule. parse_registry_range turns that text into
 * numbers when a caller has to compare ranges. The raw reader walks the same kind of JSON but
 * applies no rules on version values or ranges. No lock is taken here: a caller that loads,
 * changes and writes back, as reserve_unicode_range does, must hold the registry lock throughout.
 */
#include "install/unicode_registry.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "base/text.h"
#include "platform/atomic_write.h"
#include "platform/file_io.h"
#include "project/codepoint.h"
#include "project/error_contexts.h"

namespace tallowick {
namespace fs = std::filesystem;

namespace {

// The readers pick the member to fill by a field's position in these arrays, so reordering an
// entry means changing their index tests too.
constexpr JsonField kRangeFields[] = {{"project_id"}, {"range_start"}, {"range_end"}};
constexpr JsonField kFileFields[] = {{"version"}, {"assignments", JsonPresence::Defaulted}};
constexpr JsonField kRawFields[] = {{"version", JsonPresence::Optional},
                                    {"assignments", JsonPresence::Defaulted}};

// One reader for both range types, which must each have these three string members. The bounds
// stay text and are not parsed here.
template <class Range>
Result<Range> read_range(const JsonValue& value, std::string_view record) {
  Range out;
  auto walked = json_read_record(value, record, kRangeFields,
                                 [&](std::size_t field, const JsonValue& v) -> Status {
                                   std::string text = TRY(json_read_string(v));
                                   if (field == 0) out.project_id = std::move(text);
                                   if (field == 1) out.range_start = std::move(text);
                                   if (field == 2) out.range_end = std::move(text);
                                   return {};
                                 });
  if (!walked) return fail(std::move(walked).error());
  return out;
}

std::string path_text(const fs::path& path) { return path.string(); }

}  // namespace

Result<UnicodeRegistryRange> deserialize_unicode_registry_range(const JsonValue& value) {
  return read_range<UnicodeRegistryRange>(value, "UnicodeRegistryRange");
}

Result<RegistryAssignmentRaw> deserialize_registry_assignment_raw(const JsonValue& value) {
  return read_range<RegistryAssignmentRaw>(value, "RegistryAssignmentRaw");
}

Result<std::vector<UnicodeRegistryRange>> visit_unicode_registry_range_seq(const JsonValue& array) {
  return json_read_list<UnicodeRegistryRange>(
      array, [](const JsonValue& element) { return deserialize_unicode_registry_range(element); });
}

Result<UnicodeRegistryFile> deserialize_unicode_registry_file(const JsonValue& value) {
  UnicodeRegistryFile out;
  auto walked = json_read_record(value, "UnicodeRegistryFile", kFileFields,
                                 [&](std::size_t field, const JsonValue& v) -> Status {
                                   if (field == 0) {
                                     out.version = TRY(json_read_u32(v));
                                   } else {
                                     out.assignments = TRY(visit_unicode_registry_range_seq(v));
                                   }
                                   return {};
                                 });
  if (!walked) return fail(std::move(walked).error());
  return out;
}

Result<UnicodeRegistryFile> deserialize_unicode_registry_file(std::string_view text) {
  return deserialize_unicode_registry_file(TRY(parse_json(text)));
}

Result<RegistryRaw> deserialize_registry_raw(const JsonValue& value) {
  RegistryRaw out;
  auto walked = json_read_record(
      value, "RegistryRaw", kRawFields, [&](std::size_t field, const JsonValue& v) -> Status {
        if (field == 0) {
          // Read as an optional, unlike in deserialize_unicode_registry_file, so a caller must
          // handle an unset version.
          out.version = TRY(json_read_optional<uint32_t>(v, json_read_u32));
        } else {
          out.assignments = TRY(json_read_list<RegistryAssignmentRaw>(
              v, [](const JsonValue& e) { return deserialize_registry_assignment_raw(e); }));
        }
        return {};
      });
  if (!walked) return fail(std::move(walked).error());
  return out;
}

Result<RegistryRaw> deserialize_registry_raw(std::string_view text) {
  return deserialize_registry_raw(TRY(parse_json(text)));
}

// Both bounds are inclusive, so a start equal to the end is a range of one code point. The overlap
// tests of the callers rely on start <= end, which is settled here.
Result<CodepointBounds> parse_registry_range(const UnicodeRegistryRange& range) {
  uint32_t start = TRY_CONTEXT(parse_codepoint_start(range.range_start),
                               "invalid registry range_start for " + range.project_id);
  uint32_t end = TRY_CONTEXT(parse_codepoint_start(range.range_end),
                             "invalid registry range_end for " + range.project_id);
  if (start > end) {
    return fail(fmt::format("invalid Unicode registry range for {}: {}..{}", range.project_id,
                            range.range_start, range.range_end));
  }
  // The end needs no test of its own, being at least the start by now: 0xEFFFF..0xF0010 fails on
  // its start, 0xF0000..0xF0000 passes.
  if (start < 0xF0000) {
    return fail(
        fmt::format("registry range for {} is outside supplementary private use area: {}..{}",
                    range.project_id, range.range_start, range.range_end));
  }
  return CodepointBounds{start, end};
}

Result<UnicodeRegistryFile> load_unicode_registry(const fs::path& path) {
  std::error_code ec;
  (void)fs::status(path, ec);
  // A path whose status cannot be had, as when no registry has been written yet, gives a default
  // registry instead of a failure.
  if (ec) return UnicodeRegistryFile{};

  std::string text =
      TRY_WRAP(read_file_bytes(path, kStateFileSizeLimit), context_failed_to_read_path, path);
  // Checked ahead of the parser so that the error can name the offset of the bad byte.
  if (auto bad = utf8_invalid_offset(text)) {
    return fail(context_failed_to_read_path(
        Error(fmt::format("stream did not contain valid UTF-8 (invalid byte at offset {})", *bad)),
        path));
  }
  UnicodeRegistryFile file = TRY_WRAP(deserialize_unicode_registry_file(std::string_view(text)),
                                      context_failed_to_parse_unicode_registry, path);
  if (file.version != 1) {
    return fail(fmt::format("unsupported Unicode registry version in {}: expected 1, got {}",
                            path_text(path), file.version));
  }
  // The views point into the strings of file.assignments, so that vector must not change while the
  // set is in use.
  std::set<std::string_view> seen;
  std::vector<CodepointBounds> bounds;
  for (const UnicodeRegistryRange& range : file.assignments) {
    if (trim_unicode_whitespace(range.project_id).empty()) {
      return fail("Unicode registry contains an empty project_id in " + path_text(path));
    }
    // reserve_unicode_range stops at the first entry with its id, so a second one would never be
    // updated. Ids compare byte for byte; trimming serves the blank test alone.
    if (!seen.insert(range.project_id).second) {
      return fail(fmt::format("Unicode registry contains duplicate project_id {} in {}",
                              range.project_id, path_text(path)));
    }
    bounds.push_back(TRY(parse_registry_range(range)));
  }
  // Sorting this separate list leaves the assignments in file order. Once sorted by start,
  // comparing neighbours is enough: if each range starts after the one before it ends, no two can
  // meet.
  std::sort(bounds.begin(), bounds.end(),
            [](const CodepointBounds& a, const CodepointBounds& b) { return a.start < b.start; });
  for (std::size_t i = 1; i < bounds.size(); ++i) {
    // Ends are inclusive, so after 0xF0000..0xF00FF a start of 0xF00FF fails and 0xF0100 passes.
    if (bounds[i].start <= bounds[i - 1].end) {
      return fail("Unicode registry contains overlapping ranges in " + path_text(path));
    }
  }
  return file;
}

OrderedJson serialize_unicode_registry_file(const UnicodeRegistryFile& file) {
  OrderedJson doc = OrderedJson::object();
  doc["version"] = file.version;
  OrderedJson assignments = OrderedJson::array();
  // Bounds go out as the text the record holds, so entries a caller left alone keep the spelling
  // they were loaded with.
  for (const UnicodeRegistryRange& range : file.assignments) {
    OrderedJson item = OrderedJson::object();
    item["project_id"] = range.project_id;
    item["range_start"] = range.range_start;
    item["range_end"] = range.range_end;
    assignments.push_back(std::move(item));
  }
  doc["assignments"] = std::move(assignments);
  return doc;
}

// The whole text is built before the write begins, so a registry that cannot be serialized leaves
// the old file in place. before_naming is handed on; reserve_unicode_range uses it to confirm that
// it still holds the lock.
Status write_unicode_registry(const fs::path& path, const UnicodeRegistryFile& file,
                              const BeforeRename& before_naming) {
  auto text = dump_json_pretty(serialize_unicode_registry_file(file));
  if (!text) return fail("failed to serialize Unicode registry");
  return write_file_atomically(path, *text, before_naming);
}

}  // namespace tallowick
