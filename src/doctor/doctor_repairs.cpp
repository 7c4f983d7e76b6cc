// The doctor's repair actions. Each takes the place of a report-mode finding
// and raises the run's repaired counter. Removals stay inside the managed
// install directory, the fonts folder's install lock, and the selected project.
#include <fmt/format.h>

#include <system_error>

#include "base/path_text.h"
#include "doctor/doctor_internal.h"
#include "install/font_install_support.h"
#include "install/install_paths.h"
#include "install/range_reservation.h"
#include "platform/atomic_write.h"
#include "project/error_contexts.h"

namespace tallowick::doctor_detail {
namespace fs = std::filesystem;

namespace {

// Removes one directory entry that must lie inside `dir` (links not followed).
Status remove_inside(const fs::path& path, const fs::path& dir) {
  if (!entry_is_inside(path, dir)) {
    return fail("refusing to remove " + display_path(path) + " outside " + display_path(dir));
  }
  return install_support::remove_file(path);
}

// --- writing the repaired glyph lock -----------------------------------------

void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  for (char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

void append_indent(std::string& out, int depth) { out.append(static_cast<size_t>(depth) * 2, ' '); }

void append_json_value(std::string& out, const JsonValue& value, int depth);

// One member line's key and value; the caller writes the separators.
void append_member(std::string& out, std::string_view key, int depth) {
  append_indent(out, depth);
  append_json_string(out, key);
  out += ": ";
}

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
      append_json_string(out, value.text);
      return;
    case JsonKind::Array:
      if (value.items.empty()) {
        out += "[]";
        return;
      }
      out += "[";
      for (size_t i = 0; i < value.items.size(); ++i) {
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
        append_member(out, value.members[i].key, depth + 1);
        append_json_value(out, value.members[i].value, depth + 1);
      }
      out += "\n";
      append_indent(out, depth);
      out += "}";
      return;
  }
}

void append_other_members(std::string& out, const std::map<std::string, JsonValue>& others,
                          int depth) {
  for (const auto& [key, value] : others) {
    out += ",\n";
    append_member(out, key, depth);
    append_json_value(out, value, depth);
  }
}

void append_entry(std::string& out, const GlyphLockEntryRaw& entry) {
  append_indent(out, 2);
  out += "{\n";
  append_member(out, "source_file", 3);
  append_json_string(out, entry.source_file);
  out += ",\n";
  append_member(out, "codepoint", 3);
  append_json_string(out, entry.codepoint);
  out += ",\n";
  append_member(out, "active", 3);
  out += entry.active ? "true" : "false";
  append_other_members(out, entry.other_fields, 3);
  out += "\n";
  append_indent(out, 2);
  out += "}";
}

}  // namespace

std::string serialize_repaired_glyph_lock(const GlyphLockRaw& lock) {
  std::string out = "{\n";
  append_member(out, "version", 1);
  out += lock.version ? std::to_string(*lock.version) : "null";
  out += ",\n";
  append_member(out, "project_id", 1);
  if (lock.project_id) {
    append_json_string(out, *lock.project_id);
  } else {
    out += "null";
  }
  out += ",\n";
  append_member(out, "entries", 1);
  if (lock.entries.empty()) {
    out += "[]";
  } else {
    out += "[\n";
    for (size_t i = 0; i < lock.entries.size(); ++i) {
      if (i) out += ",\n";
      append_entry(out, lock.entries[i]);
    }
    out += "\n";
    append_indent(out, 1);
    out += "]";
  }
  append_other_members(out, lock.other_fields, 1);
  out += "\n}";
  return out;
}

Status repair_stale_global_lock(DoctorRun& run, const fs::path& lock) {
  // The registry lock sits in the managed directory, the install lock beside it.
  const fs::path& home = lock.parent_path() == run.managed_dir ? run.managed_dir : run.fonts_dir;
  TRY_WRAP(remove_inside(lock, home), context_failed_to_remove_stale_lock, lock);
  push_doctor_finding(run.findings, "stale_global_lock", FindingSeverity::Warning,
                      FindingStatus::Repaired,
                      "removed stale global lock file " + display_path(lock));
  ++run.repaired;
  return {};
}

Status repair_orphan_metadata(DoctorRun& run, const std::vector<fs::path>& files) {
  for (const fs::path& file : files) {
    TRY_WRAP(remove_inside(file, run.managed_dir), context_failed_to_remove_orphan_metadata, file);
    ++run.repaired;
  }
  push_doctor_finding(run.findings, "orphan_install_metadata", FindingSeverity::Warning,
                      FindingStatus::Repaired,
                      fmt::format("removed {} orphan install metadata file(s)", files.size()));
  return {};
}

Status repair_orphan_ttfs(DoctorRun& run, const std::vector<fs::path>& files) {
  for (const fs::path& file : files) {
    TRY_WRAP(remove_inside(file, run.managed_dir), context_failed_to_remove_orphan_ttf, file);
    ++run.repaired;
  }
  push_doctor_finding(run.findings, "orphan_ttf_files", FindingSeverity::Warning,
                      FindingStatus::Repaired,
                      fmt::format("removed {} orphan TTF file(s)", files.size()));
  return {};
}

void repair_stale_project_lock(DoctorRun& run, const fs::path& lock, const fs::path& project_root) {
  Status removed = remove_inside(lock, project_root);
  if (!removed) {
    push_doctor_finding(
        run.findings, "stale_project_lock", FindingSeverity::Warning, FindingStatus::Issue,
        "failed to remove stale lock " + display_path(lock) + ": " + error_chain(removed.error()));
    return;
  }
  push_doctor_finding(run.findings, "stale_project_lock", FindingSeverity::Warning,
                      FindingStatus::Repaired, "removed stale project lock " + display_path(lock));
  ++run.repaired;
}

void repair_glyph_lock(DoctorRun& run, const fs::path& lock_path, const fs::path& project_root,
                       const GlyphLockRaw& repaired) {
  Status written = entry_is_inside(lock_path, project_root)
                       ? write_file_atomically(lock_path, serialize_repaired_glyph_lock(repaired))
                       : Status(fail("glyph lock lies outside the project"));
  if (!written) {
    push_doctor_finding(run.findings, "glyph_lock_repair_failed", FindingSeverity::Error,
                        FindingStatus::Issue,
                        "failed to save repaired lock to " + display_path(lock_path));
    return;
  }
  push_doctor_finding(run.findings, "glyph_lock_repaired", FindingSeverity::Warning,
                      FindingStatus::Repaired, "repaired " + display_path(lock_path));
  ++run.repaired;
}

void repair_registry_assignment(DoctorRun& run, const std::string& project_id,
                                uint32_t codepoint_start, uint64_t glyph_count,
                                const std::set<uint32_t>& locked) {
  Result<ReservedRange> range =
      reserve_unicode_range(std::nullopt, project_id, codepoint_start, glyph_count, locked);
  if (!range) {
    push_doctor_finding(
        run.findings, "registry_project_assignment", FindingSeverity::Error, FindingStatus::Issue,
        "failed to repair project registry assignment: " + error_chain(range.error()));
    return;
  }
  push_doctor_finding(run.findings, "registry_project_assignment", FindingSeverity::Warning,
                      FindingStatus::Repaired,
                      "created project Unicode assignment " + codepoint_text(range->start) + ".." +
                          codepoint_text(range->end));
  ++run.repaired;
}

}  // namespace tallowick::doctor_detail
