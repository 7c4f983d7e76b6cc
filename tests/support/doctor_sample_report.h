// One doctor report with a finding of each kind, for the tests of its counts and
// of its printed forms.
#pragma once

#include "doctor/doctor.h"

namespace tallowick::testing {

// Project, repair mode, two repairs; an info, a repaired warning, a warning and
// an error (whose message holds a quote, a backslash and a line break).
inline DoctorReport sample_doctor_report() {
  DoctorReport report;
  report.manifest = "/w/demo/tallowick.toml";
  report.project_id = "p-1";
  report.install_dir = "/h/fonts/tallowick";
  report.registry_path = "/h/fonts/tallowick/.unicode-registry.json";
  report.repair = true;
  report.repaired = 2;
  push_doctor_finding_static(report.findings, "registry_readable", FindingSeverity::Info,
                             FindingStatus::Ok,
                             "Unicode registry is readable with 1 assignment(s)");
  push_doctor_finding(report.findings, "stale_global_lock", FindingSeverity::Warning,
                      FindingStatus::Repaired, "removed stale global lock file /x");
  push_doctor_finding(report.findings, "glyph_lock_missing", FindingSeverity::Warning,
                      FindingStatus::Issue, "glyph lock is missing at /w/demo/tallowick.lock");
  push_doctor_finding(report.findings, "glyph_lock_invalid", FindingSeverity::Error,
                      FindingStatus::Issue, "failed to parse \"q\"\\\n");
  compute_doctor_report_counts(report);
  return report;
}

}  // namespace tallowick::testing
