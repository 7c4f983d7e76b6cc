// The doctor: inspects, and in repair mode mends, the managed install directory,
// the Unicode registry, the lock files and the glyph locks of projects.
//
// `run_doctor` makes one pass and returns a `DoctorReport` with one finding per
// observation, in the order observed. A report with issues is a normal result;
// only a few machine-wide failures end the run with an error.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tallowick {

enum class FindingSeverity { Info, Warning, Error };
enum class FindingStatus { Ok, Issue, Repaired };

struct DoctorFinding {
  std::string code;
  FindingSeverity severity = FindingSeverity::Info;
  FindingStatus status = FindingStatus::Ok;
  std::string message;

  bool operator==(const DoctorFinding&) const = default;
};

struct DoctorReport {
  // Display text of the manifest when exactly one was selected for project checks.
  std::optional<std::string> manifest;
  // The id of that one project, when it loaded.
  std::optional<std::string> project_id;
  std::string install_dir;
  std::string registry_path;
  bool repair = false;
  // True when `warnings` and `errors` are both 0.
  bool healthy = true;
  // Findings of severity Warning / Error whose status is not Repaired.
  uint64_t warnings = 0;
  uint64_t errors = 0;
  // One per file removed, glyph lock rewritten or registry assignment created.
  uint64_t repaired = 0;
  std::vector<DoctorFinding> findings;

  bool operator==(const DoctorReport&) const = default;
};

// Runs the doctor. `repair` false is report mode, which writes nothing of its own.
// `manifest` selects one project; without it the projects under the working folder
// are discovered. Fails only when the fonts folder cannot be resolved, the managed
// install directory cannot be listed, a repair removal of a global lock, orphan
// metadata file or orphan TrueType file fails, or the install lock, which repair
// mode takes (waiting as installs do) before it removes installed files, cannot be
// taken, and with shutdown_error() when the program is asked to end: the project
// under way is finished, no further one is checked. A project that repair mode
// cannot hold although it is there gets the finding "project_repair_failed"
// (error/issue) and the checks of report mode. Repair mode removes no folder
// and no link: an emptied managed install directory is left to the next
// uninstall of everything. A managed install directory gone while it is
// surveyed (every font uninstalled meanwhile) counts as missing: the survey
// gives no finding, and what it read there is dropped.
Result<DoctorReport> run_doctor(bool repair, const std::optional<std::filesystem::path>& manifest);

// True when the lock at the path is stale for the doctor: its recorded owner is
// gone, or the entry's own modification time (a link's, not its target's) lies
// more than 600 s before now (the replaceable wall clock). Nothing there,
// unreadable metadata or a time in the future: false.
bool is_lock_stale(const std::filesystem::path& path);

// Appends a finding with a composed message.
void push_doctor_finding(std::vector<DoctorFinding>& findings, std::string_view code,
                         FindingSeverity severity, FindingStatus status, std::string message);
// Appends a finding with a fixed message text.
void push_doctor_finding_static(std::vector<DoctorFinding>& findings, std::string_view code,
                                FindingSeverity severity, FindingStatus status,
                                std::string_view message);

// Sets `warnings`, `errors` and `healthy` from the report's findings.
void compute_doctor_report_counts(DoctorReport& report);

// Text-form names ("Info", "Warning", "Error"; "Ok", "Issue", "Repaired").
std::string_view finding_severity_name(FindingSeverity severity);
std::string_view finding_status_name(FindingStatus status);

}  // namespace tallowick
