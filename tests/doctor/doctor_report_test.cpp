/*
 * Checks that only unrepaired warnings and errors count against a report's health, and that
 * finding messages become valid Unicode as they are pushed.
 */
#include <gtest/gtest.h>

#include "doctor/doctor.h"
#include "support/doctor_sample_report.h"

namespace tallowick {
namespace {

TEST(DoctorReport, CountsSkipInfoAndRepairedFindings) {
  DoctorReport report = testing::sample_doctor_report();
  EXPECT_EQ(report.warnings, 1u);
  EXPECT_EQ(report.errors, 1u);
  EXPECT_FALSE(report.healthy);

  // Both findings are repaired, so even the one of severity Error leaves the counts at zero and
  // the report healthy.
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
  // Neither byte can occur in UTF-8, so each becomes its own U+FFFD.
  push_doctor_finding(report.findings, "manifest_invalid", FindingSeverity::Error,
                      FindingStatus::Issue, "failed to read /w/\xff\xfe.toml");
  EXPECT_EQ(report.findings[0].message, "failed to read /w/\uFFFD\uFFFD.toml");
}

}  // namespace
}  // namespace tallowick
