// The doctor report: counts, verdict, and its JSON and text forms.
#include <unistd.h>

#include <cstdio>

#include "doctor/doctor.h"
#include "install/font_install_support.h"

namespace tallowick {

void push_doctor_finding(std::vector<DoctorFinding>& findings, std::string_view code,
                         FindingSeverity severity, FindingStatus status, std::string message) {
  // Messages quote paths and error chains; bytes that are not UTF-8 are shown as
  // U+FFFD so the report always prints and serialises.
  if (!install_support::is_valid_utf8(message)) message = install_support::utf8_lossy(message);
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

std::string_view finding_severity_json_text(FindingSeverity severity) {
  switch (severity) {
    case FindingSeverity::Info:
      return "info";
    case FindingSeverity::Warning:
      return "warning";
    case FindingSeverity::Error:
      return "error";
  }
  return "info";
}

std::string_view finding_status_json_text(FindingStatus status) {
  switch (status) {
    case FindingStatus::Ok:
      return "ok";
    case FindingStatus::Issue:
      return "issue";
    case FindingStatus::Repaired:
      return "repaired";
  }
  return "ok";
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

nlohmann::ordered_json serialize_doctor_report(const DoctorReport& report) {
  nlohmann::ordered_json findings = nlohmann::ordered_json::array();
  for (const DoctorFinding& finding : report.findings) {
    nlohmann::ordered_json item = nlohmann::ordered_json::object();
    item["code"] = finding.code;
    item["severity"] = finding_severity_json_text(finding.severity);
    item["status"] = finding_status_json_text(finding.status);
    item["message"] = finding.message;
    findings.push_back(std::move(item));
  }
  nlohmann::ordered_json data = nlohmann::ordered_json::object();
  data["manifest"] = report.manifest ? nlohmann::ordered_json(*report.manifest) : nullptr;
  data["project_id"] = report.project_id ? nlohmann::ordered_json(*report.project_id) : nullptr;
  data["install_dir"] = report.install_dir;
  data["registry_path"] = report.registry_path;
  data["repair"] = report.repair;
  data["healthy"] = report.healthy;
  data["warnings"] = report.warnings;
  data["errors"] = report.errors;
  data["repaired"] = report.repaired;
  data["findings"] = std::move(findings);
  return data;
}

namespace {

// Select Graphic Rendition sequences; every one is empty when colour is off.
struct DoctorPalette {
  std::string_view bold_green, bold_red, yellow, red, green, cyan, bold, reset;

  static DoctorPalette make(bool color) {
    if (!color) return {};
    return {"\x1b[1;32m", "\x1b[1;31m", "\x1b[33m", "\x1b[31m",
            "\x1b[32m",   "\x1b[36m",   "\x1b[1m",  "\x1b[0m"};
  }
};

std::string_view severity_color(const DoctorPalette& p, FindingSeverity severity) {
  switch (severity) {
    case FindingSeverity::Info:
      return p.cyan;
    case FindingSeverity::Warning:
      return p.yellow;
    case FindingSeverity::Error:
      return p.red;
  }
  return p.cyan;
}

std::string_view status_color(const DoctorPalette& p, FindingStatus status) {
  return status == FindingStatus::Issue ? p.red : p.green;
}

void append_count_line(std::string& out, std::string_view label, std::string_view color,
                       uint64_t count, std::string_view reset) {
  out += label;
  if (count > 0) out += color;
  out += std::to_string(count);
  out += reset;
  out += '\n';
}

}  // namespace

std::string format_doctor_report(const DoctorReport& report, bool color) {
  const DoctorPalette p = DoctorPalette::make(color);
  std::string out = "tallowick doctor: ";
  if (report.healthy) {
    out += p.bold_green;
    out += "healthy";
  } else {
    out += p.bold_red;
    out += "issues detected";
  }
  out += p.reset;
  out += '\n';
  append_count_line(out, "  warnings:    ", p.yellow, report.warnings, p.reset);
  append_count_line(out, "  errors:      ", p.red, report.errors, p.reset);
  append_count_line(out, "  repaired:    ", p.green, report.repaired, p.reset);
  out += "  install-dir: " + report.install_dir + "\n";
  out += "  registry:    " + report.registry_path + "\n";
  if (report.manifest) out += "  manifest:    " + *report.manifest + "\n";
  if (report.project_id) out += "  project-id:  " + *report.project_id + "\n";
  out += '\n';
  for (const DoctorFinding& f : report.findings) {
    out += "- [";
    out += severity_color(p, f.severity);
    out += finding_severity_name(f.severity);
    out += p.reset;
    out += '/';
    out += status_color(p, f.status);
    out += finding_status_name(f.status);
    out += p.reset;
    out += "] ";
    out += p.bold;
    out += f.code;
    out += p.reset;
    out += ": ";
    out += f.message;
    out += '\n';
  }
  return out;
}

void print_doctor_report(const DoctorReport& report) {
  const std::string text = format_doctor_report(report, ::isatty(STDOUT_FILENO) == 1);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace tallowick
