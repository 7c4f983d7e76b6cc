#include <gtest/gtest.h>

#include "doctor/doctor.h"

namespace tallowick {
namespace {

DoctorReport sample_report() {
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

TEST(DoctorReport, CountsSkipInfoAndRepairedFindings) {
  DoctorReport report = sample_report();
  EXPECT_EQ(report.warnings, 1u);
  EXPECT_EQ(report.errors, 1u);
  EXPECT_FALSE(report.healthy);

  DoctorReport only_repaired;
  push_doctor_finding(only_repaired.findings, "orphan_ttf_files", FindingSeverity::Warning,
                      FindingStatus::Repaired, "removed 1 orphan TTF file(s)");
  push_doctor_finding(only_repaired.findings, "x", FindingSeverity::Error, FindingStatus::Repaired,
                      "m");
  compute_doctor_report_counts(only_repaired);
  EXPECT_EQ(only_repaired.warnings, 0u);
  EXPECT_EQ(only_repaired.errors, 0u);
  EXPECT_TRUE(only_repaired.healthy);
}

TEST(DoctorReport, MessagesAreShownAsUnicode) {
  DoctorReport report;
  push_doctor_finding(report.findings, "manifest_invalid", FindingSeverity::Error,
                      FindingStatus::Issue, "failed to read /w/\xff\xfe.toml");
  EXPECT_EQ(report.findings[0].message, "failed to read /w/\uFFFD\uFFFD.toml");
}

}  // namespace
}  // namespace tallowick
