// The doctor's repair actions. Each takes the place of a report-mode finding
// and raises the run's repaired counter. Removals stay inside the managed
// install directory, the fonts folder's install lock, and the selected project.
#include <fmt/format.h>

#include <system_error>

#include "base/json_writer.h"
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

// Refuses a removal of an entry that does not lie inside `dir`.
Status check_inside(const fs::path& path, const fs::path& dir) {
  if (!entry_is_inside(path, dir)) {
    return fail("refusing to remove " + display_path(path) + " outside " + display_path(dir));
  }
  return {};
}

// Removes one directory entry that must lie inside `dir` (links not followed),
// while `lock` (named `label`) is still held.
Status remove_inside(const fs::path& path, const fs::path& dir, const LockFileGuard& lock,
                     std::string_view label) {
  TRY(check_inside(path, dir));
  TRY(lock.still_held(label));
  return install_support::remove_file(path);
}

// Takes the stale lock at `path` inside `dir` over as every taker does
// (remove_stale_lock): it goes only while it is still the entry judged stale;
// false when another entry (a lock a live process has taken over since) or
// nothing stands there now, or while a take-over companion is in the way (then
// named in `in_the_way`).
Result<bool> remove_judged_lock(const fs::path& path, const LockFileGuard::Identity& judged,
                                const fs::path& dir, fs::path& in_the_way) {
  TRY(check_inside(path, dir));
  return remove_stale_lock(path, judged, &in_the_way);
}

// --- writing the repaired glyph lock -----------------------------------------

JsonValue json_text(std::string text) {
  JsonValue value;
  value.kind = JsonKind::String;
  value.text = std::move(text);
  return value;
}

JsonValue json_number(std::string text) {
  JsonValue value;
  value.kind = JsonKind::Number;
  value.text = std::move(text);
  return value;
}

JsonValue json_boolean(bool flag) {
  JsonValue value;
  value.kind = JsonKind::Boolean;
  value.boolean = flag;
  return value;
}

void add_member(JsonValue& object, std::string key, JsonValue value) {
  object.members.push_back(JsonMember{std::move(key), {}, std::move(value)});
}

// The named members in their order, then the others (sorted by name).
void add_other_members(JsonValue& object, const std::map<std::string, JsonValue>& others) {
  for (const auto& [key, value] : others) add_member(object, key, value);
}

JsonValue entry_json(const GlyphLockEntryRaw& entry) {
  JsonValue object;
  object.kind = JsonKind::Object;
  add_member(object, "source_file", json_text(entry.source_file));
  add_member(object, "codepoint", json_text(entry.codepoint));
  add_member(object, "active", json_boolean(entry.active));
  add_other_members(object, entry.other_fields);
  return object;
}

}  // namespace

std::string serialize_repaired_glyph_lock(const GlyphLockRaw& lock) {
  JsonValue object;
  object.kind = JsonKind::Object;
  add_member(object, "version",
             lock.version ? json_number(std::to_string(*lock.version)) : JsonValue());
  add_member(object, "project_id", lock.project_id ? json_text(*lock.project_id) : JsonValue());
  JsonValue entries;
  entries.kind = JsonKind::Array;
  for (const GlyphLockEntryRaw& entry : lock.entries) entries.items.push_back(entry_json(entry));
  add_member(object, "entries", std::move(entries));
  add_other_members(object, lock.other_fields);
  return dump_json_value_pretty(object);
}

Status repair_stale_lock(DoctorRun& run, const fs::path& lock,
                         const LockFileGuard::Identity& judged, const fs::path& home,
                         const StaleLockTexts& texts) {
  fs::path in_the_way;
  Result<bool> removed = remove_judged_lock(lock, judged, home, in_the_way);
  if (!removed) {
    if (texts.failure_ends_run) {
      return fail(context_failed_to_remove_stale_lock(std::move(removed).error(), lock));
    }
    push_doctor_finding(
        run.findings, texts.code, FindingSeverity::Warning, FindingStatus::Issue,
        "failed to remove stale lock " + display_path(lock) + ": " + error_chain(removed.error()));
    return {};
  }
  if (*removed) {
    push_doctor_finding(run.findings, texts.code, FindingSeverity::Warning, FindingStatus::Repaired,
                        std::string(texts.removed) + display_path(lock));
    ++run.repaired;
    return {};
  }
  // Gone meanwhile (another taker removed it): nothing stale is left. Still
  // there: it could not be removed, for the companion in the way.
  if (in_the_way.empty() || judge_stale_lock(lock, kDoctorLockStaleAfter) != judged) return {};
  Error kept(display_path(in_the_way) + std::string(kTakeOverInTheWay));
  if (texts.failure_ends_run) {
    return fail(context_failed_to_remove_stale_lock(std::move(kept), lock));
  }
  push_doctor_finding(
      run.findings, texts.code, FindingSeverity::Warning, FindingStatus::Issue,
      "failed to remove stale lock " + display_path(lock) + ": " + error_chain(kept));
  return {};
}

Status check_stale_locks(DoctorRun& run, const fs::path& lock, const fs::path& home, bool repair,
                         const StaleLockTexts& texts) {
  const auto check = [&](const fs::path& entry) -> Status {
    const std::optional<LockFileGuard::Identity> judged =
        judge_stale_lock(entry, kDoctorLockStaleAfter);
    if (!judged) return {};
    if (repair) return repair_stale_lock(run, entry, *judged, home, texts);
    push_doctor_finding(
        run.findings, texts.code, FindingSeverity::Warning, FindingStatus::Issue,
        std::string(texts.detected) + display_path(entry) + std::string(kRepairAdvice));
    return {};
  };
  TRY(check(lock));
  // Companions left by takers that were killed at work; a take-over of the
  // lock above removes those in its way already.
  for (const fs::path& companion : take_over_locks_beside(lock)) TRY(check(companion));
  return {};
}

Status repair_orphan_metadata(DoctorRun& run, const std::vector<fs::path>& files,
                              const LockFileGuard& install_lock) {
  for (const fs::path& file : files) {
    TRY_WRAP(remove_inside(file, run.managed_dir, install_lock, kInstallLockLabel),
             context_failed_to_remove_orphan_metadata, file);
    ++run.repaired;
  }
  push_doctor_finding(run.findings, "orphan_install_metadata", FindingSeverity::Warning,
                      FindingStatus::Repaired,
                      fmt::format("removed {} orphan install metadata file(s)", files.size()));
  return {};
}

Status repair_orphan_ttfs(DoctorRun& run, const std::vector<fs::path>& files,
                          const LockFileGuard& install_lock) {
  for (const fs::path& file : files) {
    TRY_WRAP(remove_inside(file, run.managed_dir, install_lock, kInstallLockLabel),
             context_failed_to_remove_orphan_ttf, file);
    ++run.repaired;
  }
  push_doctor_finding(run.findings, "orphan_ttf_files", FindingSeverity::Warning,
                      FindingStatus::Repaired,
                      fmt::format("removed {} orphan TTF file(s)", files.size()));
  return {};
}

void repair_glyph_lock(DoctorRun& run, const fs::path& lock_path, const fs::path& project_root,
                       const GlyphLockRaw& repaired, const LockFileGuard& build_lock) {
  // The finding names the file alone, whatever kept it from being written.
  const std::string failed = "failed to save repaired lock to " + display_path(lock_path);
  // A build lock lost while this process was stopped: a build may have
  // written the glyph lock since. Nothing is written (checked once the
  // repaired lock is whole, right before it takes its name); the repair
  // failed, and running it again makes it from the glyph lock as it is then.
  Status written =
      entry_is_inside(lock_path, project_root)
          ? write_file_atomically(lock_path, serialize_repaired_glyph_lock(repaired),
                                  [&build_lock] { return build_lock.still_held(kBuildLockLabel); })
          : Status(fail("glyph lock lies outside the project"));
  if (!written) {
    push_doctor_finding(run.findings, "glyph_lock_repair_failed", FindingSeverity::Error,
                        FindingStatus::Issue, failed);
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
