// The doctor report: its findings, counts and verdict.
#include "base/text.h"
#include "doctor/doctor.h"
#include "install/font_install_support.h"

namespace tallowick {

void push_doctor_finding(std::vector<DoctorFinding>& findings, std::string_view code,
                         FindingSeverity severity, FindingStatus status, std::string message) {
  // Messages quote paths and error chains; bytes that are not UTF-8 are shown as
  // U+FFFD so the report always prints and serialises.
  if (!utf8_valid(message)) message = lossy_utf8(message);
  findings.push_back(DoctorFinding{std::string(code), severity, status, std::move(message)});
}

void push_doctor_finding_static(std::vector<DoctorFinding>& findings, std::string_view code,
                                FindingSeverity severity, FindingStatus status,
                                std::string_view message) {
  findings.push_back(DoctorFinding{std::string(code), severity, status, std::string(message)});
}

void compute_doctor_report_counts(DoctorReport& report) {
  report.warnings = 0;
  report.errors = 0;
  for (const DoctorFinding& finding : report.findings) {
    // A repaired finding no longer speaks against health.
    if (finding.status == FindingStatus::Repaired) continue;
    if (finding.severity == FindingSeverity::Warning) ++report.warnings;
    if (finding.severity == FindingSeverity::Error) ++report.errors;
  }
  report.healthy = report.warnings == 0 && report.errors == 0;
}

std::string_view finding_severity_name(FindingSeverity severity) {
  switch (severity) {
    case FindingSeverity::Info:
      return "Info";
    case FindingSeverity::Warning:
      return "Warning";
    case FindingSeverity::Error:
      return "Error";
  }
  return "Info";
}

std::string_view finding_status_name(FindingStatus status) {
  switch (status) {
    case FindingStatus::Ok:
      return "Ok";
    case FindingStatus::Issue:
      return "Issue";
    case FindingStatus::Repaired:
      return "Repaired";
  }
  return "Ok";
}

}  // namespace tallowick
