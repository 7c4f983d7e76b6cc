// The doctor's pass: the machine-wide checks (managed install directory, Unicode
// registry, global lock files, install metadata and installed TrueType files),
// the selection of projects, and the report.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "base/path_text.h"
#include "base/text.h"
#include "doctor/doctor.h"
#include "doctor/doctor_internal.h"
#include "install/font_install_support.h"
#include "install/install_metadata.h"
#include "install/install_paths.h"
#include "install/unicode_registry.h"
#include "platform/atomic_write.h"
#include "platform/clock.h"
#include "platform/file_facts.h"
#include "platform/file_io.h"
#include "platform/lock_file.h"
#include "platform/shutdown.h"
#include "project/aside_folders.h"
#include "project/codepoint.h"
#include "project/discovery.h"
#include "project/error_contexts.h"
#include "project/project.h"

namespace tallowick {
namespace fs = std::filesystem;
using namespace doctor_detail;

Result<size_t> doctor_detail::read_registry(const fs::path& path,
                                            std::map<std::string, CodepointRange>& map) {
  std::string bytes =
      TRY_WRAP(read_file_bytes(path, kStateFileSizeLimit), context_failed_to_read_path, path);
  RegistryRaw raw =
      TRY_WRAP(deserialize_registry_raw(bytes), context_failed_to_parse_unicode_registry, path);
  if (raw.version != std::optional<uint32_t>(1)) {
    return fail(fmt::format("unsupported registry version in {}: expected 1, got {}",
                            display_path(path), optional_number_debug(raw.version)));
  }
  for (const RegistryAssignmentRaw& a : raw.assignments) {
    uint32_t start = TRY_CONTEXT(parse_codepoint_start(a.range_start),
                                 "invalid range_start for project " + a.project_id);
    uint32_t end = TRY_CONTEXT(parse_codepoint_start(a.range_end),
                               "invalid range_end for project " + a.project_id);
    if (start > end) {
      return fail(fmt::format("invalid registry range for {}: {}..{}", a.project_id, a.range_start,
                              a.range_end));
    }
    if (map.contains(a.project_id)) {
      return fail("duplicate registry project_id " + a.project_id);
    }
    map.emplace(a.project_id, CodepointRange{start, end});
  }
  // Ascending id order first, then a stable order by start.
  std::vector<CodepointRange> ranges;
  for (const auto& [id, range] : map) ranges.push_back(range);
  std::stable_sort(
      ranges.begin(), ranges.end(),
      [](const CodepointRange& a, const CodepointRange& b) { return a.start < b.start; });
  for (size_t i = 1; i < ranges.size(); ++i) {
    if (ranges[i].start <= ranges[i - 1].end) {
      return fail("overlapping project ranges found in Unicode registry");
    }
  }
  return raw.assignments.size();
}

Result<std::map<std::string, CodepointRange>> doctor_detail::current_registry(
    const DoctorRun& run) {
  const fs::path path = unicode_registry_path(run.managed_dir);
  std::map<std::string, CodepointRange> map;
  // No registry: none to lock, and nothing that contradicts an entry.
  if (!metadata_readable(path)) return map;
  Result<LockFileGuard> guard =
      acquire_lock_file(registry_lock_path(run.managed_dir), kRegistryLockLabel);
  // The managed directory gone meanwhile, the registry with it (every font
  // uninstalled): no lock to take, and no registry, also when another process
  // has made the directory anew by now.
  if (!guard &&
      (failed_for_a_missing_entry(guard.error()) || !metadata_readable(run.managed_dir))) {
    return map;
  }
  if (!guard) return fail(std::move(guard).error());
  if (!metadata_readable(path)) return map;
  TRY(read_registry(path, map));
  return map;
}

namespace {

void check_registry(DoctorRun& run, const fs::path& registry_path) {
  const auto absent = [&] {
    push_doctor_finding_static(run.findings, "registry_readable", FindingSeverity::Info,
                               FindingStatus::Ok,
                               "Unicode registry is readable with 0 assignment(s)");
  };
  if (!metadata_readable(registry_path)) {
    absent();
    return;
  }
  Result<size_t> count = read_registry(registry_path, run.registry);
  // Gone since the look (every font uninstalled meanwhile): as absent.
  if (!count && failed_for_a_missing_entry(count.error())) {
    run.registry.clear();
    absent();
    return;
  }
  if (!count) {
    run.registry.clear();
    run.invalid_registry = registry_path;
    push_doctor_finding(run.findings, "registry_invalid", FindingSeverity::Error,
                        FindingStatus::Issue,
                        "Unicode registry is invalid: " + error_chain(count.error()));
    return;
  }
  push_doctor_finding(run.findings, "registry_readable", FindingSeverity::Info, FindingStatus::Ok,
                      fmt::format("Unicode registry is readable with {} assignment(s)", *count));
}

Status check_global_locks(DoctorRun& run) {
  // The registry lock lives in the managed directory; the install lock beside it,
  // in the fonts folder, where the installers take it.
  TRY(check_stale_locks(run, registry_lock_path(run.managed_dir), run.managed_dir, run.repair,
                        kGlobalLockTexts));
  TRY(check_stale_locks(run, install_lock_path(run.fonts_dir), run.fonts_dir, run.repair,
                        kGlobalLockTexts));
  // A lock maker killed before its lock had its name leaves the hidden file its
  // line went into beside the lock; the repair sweeps those of makers that are
  // gone, as the next lock made there does.
  if (run.repair) {
    remove_abandoned_temporary_files(run.managed_dir);
    remove_abandoned_temporary_files(run.fonts_dir);
  }
  return {};
}

// A path as the file system resolves it (links, "." and ".."), for comparing two
// spellings of one file; the lexically normal path when it cannot be resolved.
fs::path resolved_path(const fs::path& path) {
  std::error_code ec;
  fs::path resolved = fs::canonical(path, ec);
  return ec ? path.lexically_normal() : resolved;
}

bool is_managed_ttf_name(const fs::path& name) {
  const std::string& text = name.native();
  return utf8_valid(text) && text.size() >= 4 && text.ends_with(".ttf");
}

// The TrueType files directly in `dir`; an entry gone by the time it is
// looked at is passed over. Nullopt when `dir` itself is gone.
Result<std::optional<std::vector<fs::path>>> list_managed_ttfs(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec == std::errc::no_such_file_or_directory) return std::nullopt;
  if (ec) return fail(context_failed_to_read_dir(os_error(ec), dir));
  std::set<fs::path> ttfs;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path& entry = it->path();
    std::error_code type_ec;
    if (is_managed_ttf_name(entry.filename()) && fs::is_regular_file(entry, type_ec)) {
      ttfs.insert(entry);
    }
  }
  if (ec == std::errc::no_such_file_or_directory) return std::nullopt;
  if (ec) return fail(context_failed_to_read_entry_in_dir(os_error(ec), dir));
  return std::vector<fs::path>(ttfs.begin(), ttfs.end());
}

// The install metadata and TrueType files of the managed directory as found at
// one moment.
struct InstalledFiles {
  // The error chains of metadata files that cannot be read or parsed.
  std::vector<std::string> unreadable_metadata;
  std::vector<fs::path> orphan_metadata;
  std::vector<fs::path> orphan_ttfs;

  // What repair mode would remove. An unreadable metadata file may name any
  // TrueType file, so it keeps them all.
  bool has_removals() const {
    return !orphan_metadata.empty() || (!orphan_ttfs.empty() && unreadable_metadata.empty());
  }
};

// Nullopt when the managed directory is gone by the end of the survey (every
// font uninstalled meanwhile): what was read of it is gone with it, and the
// directory counts as missing. A record removed between the listing and its
// reading is passed over, as it is no longer there.
Result<std::optional<InstalledFiles>> survey_installed_files(const fs::path& managed_dir) {
  InstalledFiles files;
  std::vector<fs::path> metadata_files = TRY(list_install_metadata_paths(managed_dir));
  std::set<fs::path> tracked;  // resolved paths of installed files that exist
  for (const fs::path& file : metadata_files) {
    bool gone = false;
    auto raw = [&]() -> Result<InstallMetadataRaw> {
      Result<std::string> bytes = read_file_bytes(file, kStateFileSizeLimit);
      if (!bytes) {
        gone = failed_for_a_missing_entry(bytes.error());
        return fail(context_failed_to_read_path(std::move(bytes).error(), file));
      }
      return TRY_WRAP(deserialize_install_metadata_raw(*bytes),
                      context_failed_to_parse_install_metadata, file);
    }();
    if (gone) continue;
    if (!raw) {
      // Unknown content: neither tracked nor an orphan.
      files.unreadable_metadata.push_back(error_chain(raw.error()));
      continue;
    }
    std::error_code type_ec;
    if (fs::is_regular_file(fs::path(raw->installed_ttf), type_ec)) {
      tracked.insert(resolved_path(raw->installed_ttf));
    } else {
      files.orphan_metadata.push_back(file);
    }
  }
  const std::optional<std::vector<fs::path>> ttfs = TRY(list_managed_ttfs(managed_dir));
  if (!ttfs || !metadata_readable(managed_dir)) return std::nullopt;
  for (const fs::path& ttf : *ttfs) {
    if (!tracked.contains(resolved_path(ttf))) files.orphan_ttfs.push_back(ttf);
  }
  return files;
}

Status check_installed_files(DoctorRun& run) {
  // A directory gone meanwhile, at any point of the survey, counts as missing:
  // the step is skipped without a finding.
  if (!metadata_readable(run.managed_dir)) return {};
  std::optional<InstalledFiles> surveyed = TRY(survey_installed_files(run.managed_dir));
  if (!surveyed) return {};
  InstalledFiles files = std::move(*surveyed);
  std::optional<LockFileGuard> install_lock;
  if (run.repair && files.has_removals()) {
    // An install copies its font before it records it, and an uninstall removes
    // a font before its record, both under the install lock: what looks
    // orphaned may be one of them half done. The removals wait for that lock as
    // installs do, judge the files again under it, and each goes only while
    // the lock is still the doctor's (an install that took it over while the
    // doctor was stopped may have recorded the file since). It is the only
    // lock the doctor holds, and only until the removals are done: the project
    // checks' registry repair takes the registry lock itself.
    install_lock = TRY(acquire_lock_file(install_lock_path(run.fonts_dir), kInstallLockLabel));
    if (!metadata_readable(run.managed_dir)) return {};
    surveyed = TRY(survey_installed_files(run.managed_dir));
    if (!surveyed) return {};
    files = std::move(*surveyed);
  }
  for (const std::string& chain : files.unreadable_metadata) {
    push_doctor_finding(run.findings, "install_metadata_invalid", FindingSeverity::Error,
                        FindingStatus::Issue, chain);
  }

  if (files.orphan_metadata.empty()) {
    push_doctor_finding_static(run.findings, "install_metadata_consistent", FindingSeverity::Info,
                               FindingStatus::Ok, "install metadata references existing TTF files");
  } else if (run.repair) {
    TRY(repair_orphan_metadata(run, files.orphan_metadata, *install_lock));
  } else {
    push_doctor_finding(run.findings, "orphan_install_metadata", FindingSeverity::Warning,
                        FindingStatus::Issue,
                        fmt::format("found {} orphan install metadata file(s){}",
                                    files.orphan_metadata.size(), kRepairAdvice));
  }

  const std::vector<fs::path>& orphan_ttfs = files.orphan_ttfs;
  if (orphan_ttfs.empty()) {
    push_doctor_finding_static(run.findings, "installed_ttfs_tracked", FindingSeverity::Info,
                               FindingStatus::Ok,
                               "all installed TTF files are tracked by metadata");
  } else if (run.repair && files.unreadable_metadata.empty()) {
    TRY(repair_orphan_ttfs(run, orphan_ttfs, *install_lock));
  } else if (run.repair) {
    push_doctor_finding(run.findings, "orphan_ttf_files", FindingSeverity::Warning,
                        FindingStatus::Issue,
                        fmt::format("found {} orphan TTF file(s); kept while install metadata "
                                    "is unreadable",
                                    orphan_ttfs.size()));
  } else {
    push_doctor_finding(
        run.findings, "orphan_ttf_files", FindingSeverity::Warning, FindingStatus::Issue,
        fmt::format("found {} orphan TTF file(s){}", orphan_ttfs.size(), kRepairAdvice));
  }
  return {};
}

std::vector<fs::path> select_manifests(DoctorRun& run, const std::optional<fs::path>& manifest) {
  if (manifest) return {*manifest};
  std::error_code ec;
  fs::path root = fs::current_path(ec);
  if (ec) root = ".";
  Result<std::vector<fs::path>> found = discover_projects(root);
  if (!found) {
    push_doctor_finding(run.findings, "manifest_discovery_failed", FindingSeverity::Warning,
                        FindingStatus::Issue,
                        "failed to discover project manifests in " + display_path(root) + ": " +
                            error_chain(found.error()));
    return {};
  }
  if (!found->empty()) return std::move(*found);
  Result<fs::path> resolved = resolve_manifest_path(std::nullopt);
  if (!resolved) {
    push_doctor_finding(
        run.findings, "manifest_auto_detect", FindingSeverity::Warning, FindingStatus::Issue,
        "no project context selected for project checks: " + error_chain(resolved.error()));
    return {};
  }
  return {*resolved};
}

// The folders the selected projects are in, and the working folder where no
// manifest was named: where deletions leave their remains. Each once, in the
// order first met.
std::vector<fs::path> folders_beside_projects(const std::vector<fs::path>& manifests, bool named) {
  std::vector<fs::path> folders;
  const auto add = [&](const fs::path& folder) {
    std::error_code ec;
    const fs::path key = fs::weakly_canonical(folder, ec);
    const fs::path at = ec ? folder : key;
    if (std::find(folders.begin(), folders.end(), at) == folders.end()) folders.push_back(at);
  };
  if (!named) {
    std::error_code ec;
    const fs::path root = fs::current_path(ec);
    add(ec ? fs::path(".") : root);
  }
  for (const fs::path& manifest : manifests) {
    const fs::path project = fs::absolute(manifest).parent_path();
    add(project.has_parent_path() ? project.parent_path() : fs::path("."));
  }
  return folders;
}

// What deletions left beside the projects: in repair mode those whose
// deletion ended go first (as every sweep takes them); whatever is left is
// reported, with what it waits for.
void check_deletion_remains(DoctorRun& run, const std::vector<fs::path>& folders) {
  for (const fs::path& folder : folders) {
    if (run.repair) remove_abandoned_aside_folders(folder);
    for (const DeletionRemains& remains : deletion_remains_in(folder)) {
      const std::string path = display_path(remains.path);
      switch (remains.state) {
        case RemainsState::Abandoned:
          push_doctor_finding(run.findings, "deletion_remains", FindingSeverity::Warning,
                              FindingStatus::Issue,
                              "remains of a deleted project found: " + path +
                                  (run.repair ? std::string() : std::string(kRepairAdvice)));
          break;
        case RemainsState::FilesOpen:
          push_doctor_finding(run.findings, "deletion_remains_kept", FindingSeverity::Warning,
                              FindingStatus::Issue,
                              "remains of a deleted project kept: " + path +
                                  " (other programs hold files in them open; they go with the "
                                  "next sweep once those are closed)");
          break;
        case RemainsState::MayRun:
          push_doctor_finding(run.findings, "deletion_remains_kept", FindingSeverity::Info,
                              FindingStatus::Ok,
                              "remains of a deleted project kept: " + path +
                                  " (their deletion may still run; they go once nothing shows it "
                                  "runs, or once older than 120 s where nothing can tell)");
          break;
      }
    }
  }
}

}  // namespace

namespace doctor_detail {

std::string codepoint_text(uint32_t codepoint) { return format_codepoint(codepoint); }

std::string error_chain(const Error& error) { return error.full_text(); }

bool metadata_readable(const fs::path& path) {
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  return !ec && status.type() != fs::file_type::not_found;
}

std::string optional_number_debug(const std::optional<uint32_t>& value) {
  return value ? fmt::format("Some({})", *value) : std::string("None");
}

bool entry_is_inside(const fs::path& path, const fs::path& dir) {
  std::error_code ec;
  const fs::path resolved_dir = fs::canonical(dir, ec);
  if (ec) return false;
  fs::path parent = path.parent_path();
  if (parent.empty()) parent = ".";
  const fs::path resolved_parent = fs::canonical(parent, ec);
  if (ec) return false;
  auto d = resolved_dir.begin();
  auto p = resolved_parent.begin();
  for (; d != resolved_dir.end(); ++d, ++p) {
    if (p == resolved_parent.end() || *p != *d) return false;
  }
  return true;
}

std::string glyph_key_source(std::string_view key) {
  const size_t cut = std::min(key.find("#compose:"), key.find("#retired:"));
  return std::string(key.substr(0, cut));
}

}  // namespace doctor_detail

std::string doctor_detail::invalid_registry_advice(const fs::path& registry) {
  return " (`tallowick doctor --repair` cannot fix the registry file " + display_path(registry) +
         "; correct or remove it by hand)";
}

bool is_lock_stale(const fs::path& path) { return lock_file_is_stale(path, kDoctorLockStaleAfter); }

Result<DoctorReport> run_doctor(bool repair, const std::optional<fs::path>& manifest) {
  DoctorRun run;
  run.repair = repair;
  run.fonts_dir = TRY(user_fonts_dir());
  run.managed_dir = managed_install_dir(run.fonts_dir);
  const fs::path registry_path = unicode_registry_path(run.managed_dir);

  if (!metadata_readable(run.managed_dir)) {
    push_doctor_finding(
        run.findings, "install_dir_missing", FindingSeverity::Info, FindingStatus::Ok,
        "managed install directory does not exist yet: " + display_path(run.managed_dir));
  }
  check_registry(run, registry_path);
  TRY(check_global_locks(run));
  TRY(check_installed_files(run));

  const std::vector<fs::path> manifests = select_manifests(run, manifest);
  if (manifests.size() == 1) run.manifest = display_path(manifests.front());
  for (const fs::path& m : manifests) {
    // Asked to stop, the run finishes the project under way and starts no
    // further one.
    if (shutdown_requested()) return fail(shutdown_error());
    check_project(run, m);
  }
  check_deletion_remains(run, folders_beside_projects(manifests, manifest.has_value()));

  DoctorReport report;
  report.manifest = std::move(run.manifest);
  report.project_id = std::move(run.project_id);
  report.install_dir = display_path(run.managed_dir);
  report.registry_path = display_path(registry_path);
  report.repair = repair;
  report.repaired = run.repaired;
  report.findings = std::move(run.findings);
  compute_doctor_report_counts(report);
  return report;
}

}  // namespace tallowick
