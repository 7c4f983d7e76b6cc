// The doctor's checks of one project: its manifest, build lock, sources, glyph
// lock entries and registry range. Every problem becomes a finding.
#include <fmt/format.h>

#include <algorithm>

#include "base/path_text.h"
#include "base/text.h"
#include "doctor/doctor_internal.h"
#include "install/font_install_support.h"
#include "install/range_reservation.h"
#include "platform/file_io.h"
#include "platform/lock_file.h"
#include "platform/shutdown.h"
#include "project/codepoint.h"
#include "project/error_contexts.h"
#include "project/project.h"
#include "project/project_hold.h"
#include "project/source_images.h"

namespace tallowick::doctor_detail {
namespace fs = std::filesystem;

namespace {

// Debug form of an optional text: None, or Some("...") with '"' and '\' escaped
// and control characters written as escapes.
std::string optional_text_debug(const std::optional<std::string>& value) {
  if (!value) return "None";
  return "Some(" + quote_text(*value, kDebugQuoting) + ")";
}

// The image's key: its path below the input folder (the whole path when it lies
// elsewhere) with '/' separators.
std::string source_key(const fs::path& image, const fs::path& input_dir) {
  auto i = input_dir.begin();
  auto p = image.begin();
  for (; i != input_dir.end() && p != image.end() && *i == *p; ++i, ++p) {
  }
  fs::path rest;
  if (i == input_dir.end()) {
    for (; p != image.end(); ++p) rest /= *p;
  } else {
    rest = image;
  }
  std::string key = display_path(rest);
  std::replace(key.begin(), key.end(), '\\', '/');
  return key;
}

Result<GlyphLockRaw> read_glyph_lock(const fs::path& path) {
  std::string bytes =
      TRY_WRAP(read_file_bytes(path, kStateFileSizeLimit), context_failed_to_read_path, path);
  return TRY_WRAP(deserialize_glyph_lock_raw(bytes), context_failed_to_parse_glyph_lock, path);
}

// What the entry checks leave for the repairs.
struct EntryOutcome {
  std::vector<GlyphLockEntryRaw> kept;
  uint64_t active_count = 0;
  bool changed = false;
  std::set<uint32_t> locked;
};

EntryOutcome check_entries(DoctorRun& run, const GlyphLockRaw& lock, const fs::path& lock_path,
                           const ProjectConfig& project, const std::set<std::string>& sources) {
  EntryOutcome out;
  const std::string lock_text = display_path(lock_path);
  const auto owned_it = run.registry.find(project.project_id);
  std::set<std::string> seen;
  for (const GlyphLockEntryRaw& entry : lock.entries) {
    bool keep = true;
    if (!seen.insert(entry.source_file).second) {
      push_doctor_finding(run.findings, "glyph_lock_duplicate_source", FindingSeverity::Error,
                          FindingStatus::Issue,
                          "duplicate source_file " + entry.source_file + " in " + lock_text);
      keep = false;
    }
    Result<uint32_t> codepoint = parse_codepoint_start(entry.codepoint);
    if (!codepoint) {
      push_doctor_finding(run.findings, "glyph_lock_invalid_codepoint", FindingSeverity::Error,
                          FindingStatus::Issue,
                          "invalid codepoint " + entry.codepoint + " in " + lock_text + ": " +
                              error_chain(codepoint.error()));
      keep = false;
    } else {
      const uint32_t cp = *codepoint;
      if (!out.locked.insert(cp).second) {
        push_doctor_finding(run.findings, "glyph_lock_duplicate_codepoint", FindingSeverity::Error,
                            FindingStatus::Issue,
                            "duplicate codepoint " + entry.codepoint + " in " + lock_text);
        keep = false;
      }
      if (owned_it != run.registry.end() &&
          (cp < owned_it->second.start || cp > owned_it->second.end)) {
        push_doctor_finding(run.findings, "registry_project_range_conflict", FindingSeverity::Error,
                            FindingStatus::Issue,
                            "codepoint " + entry.codepoint + " outside owned range " +
                                codepoint_text(owned_it->second.start) + ".." +
                                codepoint_text(owned_it->second.end) + " in " + lock_text);
        keep = false;
      }
      if (is_plane_end_noncharacter(cp)) {
        push_doctor_finding(
            run.findings, "glyph_lock_noncharacter", FindingSeverity::Warning, FindingStatus::Issue,
            "codepoint " + entry.codepoint + " in " + lock_text +
                " is a noncharacter that terminals do not draw" + std::string(kRemapAdvice));
      }
      for (const auto& [id, range] : run.registry) {
        if (id == project.project_id || cp < range.start || cp > range.end) continue;
        push_doctor_finding(run.findings, "registry_cross_project_conflict", FindingSeverity::Error,
                            FindingStatus::Issue,
                            "codepoint " + entry.codepoint + " owned by " + id + " (" +
                                codepoint_text(range.start) + ".." + codepoint_text(range.end) +
                                ") in " + lock_text);
        keep = false;
      }
    }
    // Grid tiles and retired entries are checked against the image they came from.
    if (!sources.empty() && !sources.contains(glyph_key_source(entry.source_file))) {
      push_doctor_finding(run.findings, "glyph_lock_missing_source", FindingSeverity::Warning,
                          FindingStatus::Issue,
                          "source_file " + entry.source_file + " is missing from " +
                              display_path(project.input_dir));
      keep = false;
    }
    if (keep) {
      out.kept.push_back(entry);
      if (entry.active) ++out.active_count;
    } else {
      out.changed = true;
    }
  }
  return out;
}

std::set<std::string> source_keys(const std::vector<fs::path>& images,
                                  const ProjectConfig& project) {
  std::set<std::string> keys;
  for (const fs::path& image : images) keys.insert(source_key(image, project.input_dir));
  return keys;
}

// A build writes the glyph lock under the project's build lock: the rewrite
// takes that lock too (waiting as builds do) and is made from the glyph lock
// and the registry as they are then, so it never undoes an assignment a build
// made since they were first read (the sources are listed again: the build may
// have assigned a picture added since; it may have grown the project's range,
// so no entry is dropped for a range the registry no longer contradicts). The
// findings stay those of the first look (`first`); what the second look
// leaves for the later repairs is returned. Where the build lock or the
// registry cannot be had, the glyph lock is not saved.
EntryOutcome repair_glyph_lock_under_build_lock(DoctorRun& run, const fs::path& lock_path,
                                                const fs::path& project_root,
                                                const ProjectConfig& project,
                                                const GlyphLockRaw& first_look,
                                                EntryOutcome first) {
  Result<LockFileGuard> build_lock = acquire_lock_file(project.root / kBuildLockFileName, "build");
  std::optional<std::map<std::string, CodepointRange>> registry;
  if (build_lock) {
    if (auto read = current_registry(run)) registry = std::move(*read);
  }
  if (!registry) {
    push_doctor_finding(run.findings, "glyph_lock_repair_failed", FindingSeverity::Error,
                        FindingStatus::Issue,
                        "failed to save repaired lock to " + display_path(lock_path));
    return first;
  }
  // Gone or unreadable since the first look: nothing to make the rewrite from.
  Result<GlyphLockRaw> repaired = read_glyph_lock(lock_path);
  if (!repaired) return first;
  if (*repaired != first_look || *registry != run.registry) {
    std::set<std::string> sources;
    if (Result<std::vector<fs::path>> images = collect_source_images(project.input_dir)) {
      sources = source_keys(*images, project);
    }
    const size_t findings = run.findings.size();
    std::swap(run.registry, *registry);
    first = check_entries(run, *repaired, lock_path, project, sources);
    std::swap(run.registry, *registry);
    run.findings.erase(run.findings.begin() + static_cast<std::ptrdiff_t>(findings),
                       run.findings.end());
    if (!first.changed) return first;
  }
  repaired->entries = first.kept;
  repair_glyph_lock(run, lock_path, project_root, *repaired, *build_lock);
  return first;
}

// Whether a project that could not be held for repair is still there: the
// wait for a deletion or a rename under way ran out, the program is ending, or
// this process cannot hold a folder here (no /proc). Every other failure of
// the hold says the project folder was deleted or moved.
bool held_elsewhere(const Error& error) {
  return error.kind() == ErrorKind::LockTimeout || error == shutdown_error() ||
         refused_as_unreachable(error);
}

}  // namespace

void check_project(DoctorRun& run, const fs::path& manifest) {
  // 1. Load.
  Result<ProjectConfig> loaded = load_project(manifest);
  if (!loaded) {
    push_doctor_finding(
        run.findings, "manifest_invalid", FindingSeverity::Error, FindingStatus::Issue,
        "failed to load manifest " + display_path(manifest) + ": " + error_chain(loaded.error()));
    return;
  }
  const ProjectConfig& project = *loaded;
  if (run.manifest) run.project_id = project.project_id;
  // Where removals and rewrites may happen: the project folder.
  const fs::path project_root = project.root.empty() ? fs::path(".") : project.root;
  // Repairs write into the project: it is held for them, so it is neither
  // deleted nor renamed meanwhile, and nothing is made in a folder a deletion
  // holds. A project deleted or moved since it was found is passed over; one
  // that is still there but was not to be had (a deletion or a rename held it
  // past the wait, or the program is ending) is checked as in report mode,
  // under a finding that says so, so that what it could not repair is
  // reported as found.
  std::optional<ProjectWorkHold> hold;
  bool repair = run.repair;
  if (repair) {
    Result<ProjectWorkHold> held = hold_project_for_work(project.root, "repair");
    if (held) {
      hold.emplace(std::move(*held));
    } else if (held_elsewhere(held.error())) {
      push_doctor_finding(run.findings, "project_repair_failed", FindingSeverity::Error,
                          FindingStatus::Issue,
                          "failed to repair project " + display_path(project_root) + ": " +
                              error_chain(held.error()) + std::string(kRepairAdvice));
      repair = false;
    } else {
      return;
    }
  }

  // 2. Build lock; a failed removal is a finding, never the end of the run.
  (void)check_stale_locks(run, project.root / kBuildLockFileName, project_root, repair,
                          kProjectLockTexts);

  // 3. Sources; a failing listing only leaves the key set empty.
  std::set<std::string> sources;
  if (Result<std::vector<fs::path>> images = collect_source_images(project.input_dir)) {
    push_doctor_finding(run.findings, "project_sources_visible", FindingSeverity::Info,
                        FindingStatus::Ok,
                        fmt::format("project has {} source image(s) in {}", images->size(),
                                    display_path(project.input_dir)));
    sources = source_keys(*images, project);
  }

  // 4. Glyph lock.
  const fs::path lock_path = project.root / kGlyphLockFileName;
  EntryOutcome entries;
  if (!metadata_readable(lock_path)) {
    push_doctor_finding(
        run.findings, "glyph_lock_missing", FindingSeverity::Warning, FindingStatus::Issue,
        "glyph lock is missing at " + display_path(lock_path) + " (run a build to create it)");
  } else {
    Result<GlyphLockRaw> lock = read_glyph_lock(lock_path);
    if (!lock) {
      push_doctor_finding(
          run.findings, "glyph_lock_invalid", FindingSeverity::Error, FindingStatus::Issue,
          "failed to parse " + display_path(lock_path) + ": " + error_chain(lock.error()));
      return;
    }
    if (lock->version != std::optional<uint32_t>(1)) {
      push_doctor_finding(run.findings, "glyph_lock_version", FindingSeverity::Error,
                          FindingStatus::Issue,
                          "unsupported glyph lock version in " + display_path(lock_path) + ": " +
                              optional_number_debug(lock->version));
    }
    if (lock->project_id != std::optional<std::string>(project.project_id)) {
      push_doctor_finding(
          run.findings, "glyph_lock_project_id", FindingSeverity::Error, FindingStatus::Issue,
          "glyph lock project_id mismatch in " + display_path(lock_path) + " (manifest=" +
              project.project_id + ", lock=" + optional_text_debug(lock->project_id) + ")");
    }
    entries = check_entries(run, *lock, lock_path, project, sources);
    if (entries.changed && repair) {
      entries = repair_glyph_lock_under_build_lock(run, lock_path, project_root, project, *lock,
                                                   std::move(entries));
    }
  }

  // 5. Registry assignment.
  const auto owned = run.registry.find(project.project_id);
  if (owned != run.registry.end()) {
    push_doctor_finding(run.findings, "registry_project_range_ok", FindingSeverity::Info,
                        FindingStatus::Ok,
                        "project owns Unicode range " + codepoint_text(owned->second.start) + ".." +
                            codepoint_text(owned->second.end));
  } else if (repair) {
    repair_registry_assignment(run, project.project_id, project.codepoint_start,
                               std::max<uint64_t>(entries.active_count, 1), entries.locked);
  } else if (run.invalid_registry) {
    // Repair would fail on the registry itself, so it is not suggested.
    push_doctor_finding(run.findings, "registry_project_missing", FindingSeverity::Warning,
                        FindingStatus::Issue,
                        "project has no Unicode range assignment in registry" +
                            invalid_registry_advice(*run.invalid_registry));
  } else {
    push_doctor_finding_static(
        run.findings, "registry_project_missing", FindingSeverity::Warning, FindingStatus::Issue,
        "project has no Unicode range assignment in registry (run `tallowick doctor --repair`)");
  }
}

}  // namespace tallowick::doctor_detail
