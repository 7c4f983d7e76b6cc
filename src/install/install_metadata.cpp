/*
 * Names, lists, writes and reads the JSON records of installs, and keeps the first-install record.
 * A record's file name is slugs and a hash between a fixed prefix and suffix, and the listing
 * later finds records by that prefix and suffix. The serializers and deserializers work on text
 * alone: writing fills an ordered JSON object and sends it through one shared pretty printer,
 * while reading parses the text and lets a callback fill the result field by field. Files are
 * removed or written here only while recording the first install.
 */
#include "install/install_metadata.h"

#include <fmt/format.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <system_error>

#include "base/fnv1a.h"
#include "base/json_reader.h"
#include "base/text.h"
#include "install/font_install_support.h"
#include "platform/atomic_write.h"
#include "platform/clock.h"
#include "project/codepoint.h"
#include "project/error_contexts.h"

namespace tallowick {
namespace fs = std::filesystem;
using install_support::is_plain_file;
using install_support::path_exists;

// The hash covers the family's raw bytes, not its slug. Two families whose slugs are both empty
// share the first part "tallowick" and are told apart by the eight hexadecimal digits.
std::string install_key(std::string_view project_id, std::string_view family) {
  std::string family_part = slugify(family);
  if (family_part.empty()) family_part = "tallowick";
  std::string project_part = slugify(project_id);
  if (project_part.empty()) project_part = "project";
  // Only the project part is cut: a 15-character slug loses its last three characters. Another
  // limit would change the keys of projects with longer slugs, and so the file names looked up for
  // their installs.
  if (project_part.size() > 12) project_part.resize(12);
  // The cast keeps the low 32 bits, so 0x1122334455667788 becomes 55667788; the format pads small
  // values, so 0x2a becomes 0000002a.
  auto hash = static_cast<uint32_t>(fnv1a64(family));
  return fmt::format("{}_{}_{:08x}", family_part, project_part, hash);
}

fs::path install_metadata_path(const fs::path& managed_dir, std::string_view project_id,
                               std::string_view family) {
  return managed_dir / fmt::format("{}{}{}", kInstallMetadataPrefix,
                                   install_key(project_id, family), kInstallMetadataSuffix);
}

// Uses the same prefix and suffix as the keyed name, so list_install_metadata_paths picks up a
// record stored here as well.
fs::path legacy_metadata_path(const fs::path& managed_dir, std::string_view family) {
  std::string slug = slugify(family);
  if (slug.empty()) slug = "tallowick";
  return managed_dir / fmt::format("{}{}{}", kInstallMetadataPrefix, slug, kInstallMetadataSuffix);
}

bool is_install_metadata_file_name(std::string_view name) {
  // 19 is the length of the prefix alone. The prefix ends in "-" and the suffix starts with ".",
  // so they cannot overlap, and the shortest name that passes has 24 bytes.
  return name.size() >= 19 && name.starts_with(kInstallMetadataPrefix) &&
         name.ends_with(kInstallMetadataSuffix) && utf8_valid(name);
}

Result<std::vector<fs::path>> list_install_metadata_paths(const fs::path& managed_dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  if (!fs::is_directory(managed_dir, ec)) return out;
  fs::directory_iterator it(managed_dir, ec);
  // Gone since the look (every font uninstalled meanwhile): absent, no records.
  if (ec == std::errc::no_such_file_or_directory) return out;
  if (ec) return fail(context_failed_to_read_dir(os_error(ec), managed_dir));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return fail(context_failed_to_read_entry_in_dir(os_error(ec), managed_dir));
    const fs::path& path = it->path();
    // The name is tested first, so fonts and state files in the same folder are passed over
    // without a look at their file type.
    if (!is_install_metadata_file_name(path.filename().native())) continue;
    if (!is_plain_file(path)) continue;
    out.push_back(managed_dir / path.filename());
  }
  // A failed increment turns the iterator into the end iterator and leaves the loop. This check
  // makes that a failure instead of returning a shortened list as if it were complete.
  if (ec) return fail(context_failed_to_read_entry_in_dir(os_error(ec), managed_dir));
  return out;
}

namespace {

// The state files' pretty form: two-space indentation, no final newline; text
// that is not UTF-8 (a path's bytes) is written with U+FFFD in its place.
Result<std::string> dump_pretty(const nlohmann::ordered_json& value) {
  // nlohmann reports errors by throwing, while callers here expect a Result, so exceptions stop at
  // this function.
  try {
    return value.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

// Digits come out lowest first and each goes in front: 305 grows as "5", "05", "305". Zero is
// handled apart because the loop would leave an empty text, which is no JSON number.
std::string u128_decimal(JsonU128 value) {
  if (value == 0) return "0";
  std::string digits;
  while (value > 0) {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
    value /= 10;
  }
  return digits;
}

// Removes a legacy state file when it is a regular file; a non-file there blocks.
Status remove_legacy_state(const fs::path& path, const fs::path& managed_dir) {
  // When nothing is at the path, both tests fail and the result is success, so this can run again
  // on each install.
  if (is_plain_file(path)) {
    TRY_WRAP(install_support::remove_file(path), context_failed_to_remove_path, path);
  } else if (path_exists(path)) {
    return fail(fmt::format("blocked install for {}: expected file but found non-file at {}",
                            managed_dir.string(), path.string()));
  }
  return {};
}

}  // namespace

Result<std::string> serialize_installed_font_metadata(const InstalledFontMetadata& metadata) {
  // An ordered object writes keys in the order they are first assigned, so moving the assignments
  // below changes the file's layout.
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  object["manifest_path"] = metadata.manifest_path;
  object["font_name"] = metadata.font_name;
  object["installed_ttf"] = metadata.installed_ttf;
  object["version"] = metadata.version;
  // An absent value is written as null instead of leaving the key out; the same holds for the
  // install key.
  object["project_id"] = metadata.project_id ? nlohmann::ordered_json(*metadata.project_id)
                                             : nlohmann::ordered_json(nullptr);
  object["install_key"] = metadata.install_key ? nlohmann::ordered_json(*metadata.install_key)
                                               : nlohmann::ordered_json(nullptr);
  nlohmann::ordered_json snapshots = nlohmann::ordered_json::array();
  for (const auto& snapshot : metadata.animation_snapshots) {
    snapshots.push_back(serialize_installed_animation_snapshot(snapshot));
  }
  object["animation_snapshots"] = std::move(snapshots);
  return dump_pretty(object);
}

Result<InstalledFontMetadata> deserialize_installed_font_metadata(std::string_view json) {
  JsonValue value = TRY(parse_json(json));
  // The case numbers in the switch below are positions in this table, so a field added or moved
  // here needs its case renumbered.
  static constexpr JsonField kFields[] = {
      {"manifest_path"},
      {"font_name"},
      {"installed_ttf"},
      {"version"},
      {"project_id", JsonPresence::Optional},
      {"install_key", JsonPresence::Optional},
      {"animation_snapshots", JsonPresence::Defaulted},
  };
  InstalledFontMetadata out;
  auto read_text = [](const JsonValue& v) { return json_read_string(v); };
  auto present = json_read_record(
      value, "InstalledFontMetadata", kFields, [&](size_t field, const JsonValue& v) -> Status {
        switch (field) {
          case 0:
            out.manifest_path = TRY(json_read_string(v));
            break;
          case 1:
            out.font_name = TRY(json_read_string(v));
            break;
          case 2:
            out.installed_ttf = TRY(json_read_string(v));
            break;
          case 3:
            out.version = TRY(json_read_string(v));
            break;
          case 4:
            out.project_id = TRY(json_read_optional<std::string>(v, read_text));
            break;
          case 5:
            out.install_key = TRY(json_read_optional<std::string>(v, read_text));
            break;
          case 6:
            out.animation_snapshots = TRY(visit_installed_animation_snapshot_seq(v));
            break;
        }
        return {};
      });
  if (!present) return fail(std::move(present).error());
  return out;
}

Result<InstalledFontMetadataRecord> deserialize_installed_font_metadata_record(
    std::string_view json) {
  JsonValue value = TRY(parse_json(json));
  // The font name, version, project id and install key are not asked for, so a record lacking them
  // can still be read through this view.
  static constexpr JsonField kFields[] = {
      {"manifest_path"},
      {"installed_ttf"},
      {"animation_snapshots", JsonPresence::Defaulted},
  };
  InstalledFontMetadataRecord out;
  auto present = json_read_record(value, "InstalledFontMetadataRecord", kFields,
                                  [&](size_t field, const JsonValue& v) -> Status {
                                    switch (field) {
                                      case 0:
                                        out.manifest_path = TRY(json_read_string(v));
                                        break;
                                      case 1:
                                        out.installed_ttf = TRY(json_read_string(v));
                                        break;
                                      case 2:
                                        out.animation_snapshots =
                                            TRY(visit_installed_animation_snapshot_record_seq(v));
                                        break;
                                    }
                                    return {};
                                  });
  if (!present) return fail(std::move(present).error());
  return out;
}

Result<InstallMetadataRaw> deserialize_install_metadata_raw(std::string_view json) {
  JsonValue value = TRY(parse_json(json));
  static constexpr JsonField kFields[] = {{"installed_ttf"}};
  InstallMetadataRaw out;
  // The callback ignores the field index because the table has one entry; a second entry would
  // need a switch as in the other readers.
  auto present = json_read_record(value, "InstallMetadataRaw", kFields,
                                  [&](size_t, const JsonValue& v) -> Status {
                                    out.installed_ttf = TRY(json_read_string(v));
                                    return {};
                                  });
  if (!present) return fail(std::move(present).error());
  return out;
}

Result<std::string> serialize_first_install_state(const FirstInstallState& state) {
  // nlohmann holds no 128-bit integers: the stamp goes in as a placeholder and
  // its decimal digits replace the placeholder's text.
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  object["version"] = state.version;
  object["first_install_recorded_unix_ms"] = 0;
  object["recorded_by_cli_version"] = state.recorded_by_cli_version;
  std::string text = TRY(dump_pretty(object));
  // This must match the printer's output exactly, including the space after the colon. Quotes
  // inside text values are escaped, so the match can only be the key itself.
  const std::string placeholder = "\"first_install_recorded_unix_ms\": 0";
  size_t at = text.find(placeholder);
  if (at == std::string::npos) return fail("first install stamp missing from its record");
  // Key and value are replaced together: with a stamp of 1234 the line ends in ": 1234" instead of
  // ": 0".
  text.replace(
      at, placeholder.size(),
      "\"first_install_recorded_unix_ms\": " + u128_decimal(state.first_install_recorded_unix_ms));
  return text;
}

Result<bool> record_first_install(const fs::path& user_fonts, const fs::path& managed_dir,
                                  bool had_working_install) {
  // Both removals come before the check for an existing record, so leftovers go even when the
  // answer is then false, and a blocked removal stops the call before anything is written.
  TRY(remove_legacy_state(managed_dir / kLegacyFirstInstallStateFileName, managed_dir));
  TRY(remove_legacy_state(user_fonts / kLegacyMachineStateFileName, managed_dir));
  fs::path record = managed_dir / kFirstInstallFileName;
  // An existing record is neither read nor rewritten, so the first stamp stays.
  if (is_plain_file(record)) return false;
  if (path_exists(record)) {
    return fail(fmt::format("blocked install for {}: expected file but found non-file at {}",
                            managed_dir.string(), record.string()));
  }
  FirstInstallState state;
  state.first_install_recorded_unix_ms = unix_millis();
  std::string text = TRY_CONTEXT(serialize_first_install_state(state),
                                 "failed to serialize first install machine state");
  TRY_WRAP(write_file_atomically(record, text), context_failed_to_write_path, record);
  // The record is written whatever the caller found; the flag changes only the answer. With a
  // working install the first call returns false, and later calls do too because the record then
  // exists.
  return !had_working_install;
}

}  // namespace tallowick
