/*
 * Pins, character for character, how a doctor report is printed: as compact JSON through
 * serialize_doctor_report and as text through format_doctor_report, plain or coloured. Reports
 * come from a shared sample or are filled by hand. Where totals and health are compared, the
 * findings are pushed first, then compute_doctor_report_counts runs, and only then is the report
 * printed.
 */
#include "cli/doctor_printer.h"

#include <gtest/gtest.h>

#include "support/doctor_sample_report.h"

namespace tallowick {
namespace {

TEST(DoctorPrinter, JsonFormIsCompactAndOrdered) {
  // Two findings have severity warning but warnings is 1: the stale lock is already repaired, so
  // only the one with status issue counts. The repaired total of 2 is not the number of repaired
  // findings either, as one is listed. The raw strings need their j delimiter because the text
  // after "assignment" would end a plain one early.
  EXPECT_EQ(serialize_doctor_report(testing::sample_doctor_report()).dump(),
            R"j({"manifest":"/w/demo/tallowick.toml","project_id":"p-1",)j"
            R"j("install_dir":"/h/fonts/tallowick",)j"
            R"j("registry_path":"/h/fonts/tallowick/.unicode-registry.json",)j"
            R"j("repair":true,"healthy":false,"warnings":1,"errors":1,"repaired":2,"findings":[)j"
            R"j({"code":"registry_readable","severity":"info","status":"ok",)j"
            R"j("message":"Unicode registry is readable with 1 assignment(s)"},)j"
            R"j({"code":"stale_global_lock","severity":"warning","status":"repaired",)j"
            R"j("message":"removed stale global lock file /x"},)j"
            R"j({"code":"glyph_lock_missing","severity":"warning","status":"issue",)j"
            R"j("message":"glyph lock is missing at /w/demo/tallowick.lock"},)j"
            R"j({"code":"glyph_lock_invalid","severity":"error","status":"issue",)j"
            R"j("message":"failed to parse \"q\"\\\n"}]})j");
}

TEST(DoctorPrinter, JsonMessagesAreShownAsUnicode) {
  DoctorReport report;
  // FF and FE are not valid UTF-8, and dump() throws on such a string by default, so the
  // serializer has to replace them first, one U+FFFD for each bad byte.
  push_doctor_finding(report.findings, "manifest_invalid", FindingSeverity::Error,
                      FindingStatus::Issue, "failed to read /w/\xff\xfe.toml");
  EXPECT_EQ(serialize_doctor_report(report)["findings"][0]["message"].dump(),
            "\"failed to read /w/\uFFFD\uFFFD.toml\"");
}

TEST(DoctorPrinter, JsonFormOfEmptyReportWithoutProject) {
  DoctorReport report;
  report.install_dir = "/d";
  report.registry_path = "/d/.unicode-registry.json";
  compute_doctor_report_counts(report);
  // Without a project, manifest and project_id stay in place as null.
  EXPECT_EQ(serialize_doctor_report(report).dump(),
            R"j({"manifest":null,"project_id":null,"install_dir":"/d",)j"
            R"j("registry_path":"/d/.unicode-registry.json","repair":false,"healthy":true,)j"
            R"j("warnings":0,"errors":0,"repaired":0,"findings":[]})j");
}

TEST(DoctorPrinter, TextFormPlain) {
  // Text messages are printed raw, not escaped as in JSON: the last one ends in its own newline
  // and the line's newline follows, hence two at the end.
  EXPECT_EQ(format_doctor_report(testing::sample_doctor_report(), TextPalette::with_colours(false)),
            "tallowick doctor: issues detected\n"
            "  warnings:    1\n"
            "  errors:      1\n"
            "  repaired:    2\n"
            "  install-dir: /h/fonts/tallowick\n"
            "  registry:    /h/fonts/tallowick/.unicode-registry.json\n"
            "  manifest:    /w/demo/tallowick.toml\n"
            "  project-id:  p-1\n"
            "\n"
            "- [Info/Ok] registry_readable: Unicode registry is readable with 1 assignment(s)\n"
            "- [Warning/Repaired] stale_global_lock: removed stale global lock file /x\n"
            "- [Warning/Issue] glyph_lock_missing: glyph lock is missing at "
            "/w/demo/tallowick.lock\n"
            "- [Error/Issue] glyph_lock_invalid: failed to parse \"q\"\\\n\n");
}

// Unset manifest and project-id lines are dropped here, where JSON writes null. The empty line
// after the header stays even when no finding follows it.
TEST(DoctorPrinter, TextFormHealthyWithoutFindingsEndsWithEmptyLine) {
  DoctorReport report;
  report.install_dir = "/d";
  report.registry_path = "/d/r";
  compute_doctor_report_counts(report);
  EXPECT_EQ(format_doctor_report(report, TextPalette::with_colours(false)),
            "tallowick doctor: healthy\n"
            "  warnings:    0\n"
            "  errors:      0\n"
            "  repaired:    0\n"
            "  install-dir: /d\n"
            "  registry:    /d/r\n"
            "\n");
}

TEST(DoctorPrinter, TextFormColoured) {
  DoctorReport report;
  report.install_dir = "/d";
  report.registry_path = "/d/r";
  // Together the three findings show each severity and status colour. The unrepaired warning gives
  // warnings 1, while the repaired error leaves errors at 0, printed with no colour opened but
  // still with the reset.
  push_doctor_finding_static(report.findings, "install_dir_missing", FindingSeverity::Info,
                             FindingStatus::Ok, "m1");
  push_doctor_finding_static(report.findings, "orphan_ttf_files", FindingSeverity::Warning,
                             FindingStatus::Issue, "m2");
  push_doctor_finding_static(report.findings, "glyph_lock_repaired", FindingSeverity::Error,
                             FindingStatus::Repaired, "m3");
  report.repaired = 1;
  compute_doctor_report_counts(report);
  EXPECT_EQ(format_doctor_report(report, TextPalette::with_colours(true)),
            "tallowick doctor: \x1b[1;31missues detected\x1b[0m\n"
            "  warnings:    \x1b[33m1\x1b[0m\n"
            "  errors:      0\x1b[0m\n"
            "  repaired:    \x1b[32m1\x1b[0m\n"
            "  install-dir: /d\n"
            "  registry:    /d/r\n"
            "\n"
            "- [\x1b[36mInfo\x1b[0m/\x1b[32mOk\x1b[0m] \x1b[1minstall_dir_missing\x1b[0m: m1\n"
            "- [\x1b[33mWarning\x1b[0m/\x1b[31mIssue\x1b[0m] \x1b[1morphan_ttf_files\x1b[0m: m2\n"
            "- [\x1b[31mError\x1b[0m/\x1b[32mRepaired\x1b[0m] "
            "\x1b[1mglyph_lock_repaired\x1b[0m: m3\n");

  DoctorReport healthy;
  compute_doctor_report_counts(healthy);
  EXPECT_TRUE(format_doctor_report(healthy, TextPalette::with_colours(true))
                  .starts_with("tallowick doctor: \x1b[1;32mhealthy\x1b[0m\n"));
}

}  // namespace
}  // namespace tallowick
