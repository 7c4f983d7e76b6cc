/*
 * Turns a finished DoctorReport into two forms: a JSON object and a coloured text. Both read the
 * same report and neither changes it; counts and the healthy flag are taken as the report gives
 * them, not worked out again from the findings. The JSON side maps severity and status through its
 * own word functions, while the text side uses finding_severity_name and finding_status_name with
 * colours from a TextPalette. Only print_doctor_report writes anything; the other functions return
 * their result to the caller.
 */
#include "cli/doctor_printer.h"

#include "base/text.h"
#include "cli/envelope.h"

namespace tallowick {

std::string_view finding_severity_json_text(FindingSeverity severity) {
  switch (severity) {
    case FindingSeverity::Info:
      return "info";
    case FindingSeverity::Warning:
      return "warning";
    case FindingSeverity::Error:
      return "error";
  }
  // Reached only by a value outside the enumerators. The switch has no default, so a compiler can
  // warn when a new severity is left without a case.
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

// ordered_json keeps keys in the order they are first assigned, so moving these assignments
// changes the order in the output.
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
  // An absent manifest or project id becomes JSON null, so both keys are present in every report;
  // the text form drops the line instead.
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

std::string_view severity_color(const TextPalette& p, FindingSeverity severity) {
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

std::string_view status_color(const TextPalette& p, FindingStatus status) {
  // Ok and Repaired share green; only a finding that still stands as an issue is red.
  return status == FindingStatus::Issue ? p.red : p.green;
}

// A zero count gets no colour, yet the reset is appended either way: 0 gives label, "0", reset,
// while 2 gives label, colour, "2", reset.
void append_count_line(std::string& out, std::string_view label, std::string_view color,
                       uint64_t count, std::string_view reset) {
  out += label;
  if (count > 0) out += color;
  out += std::to_string(count);
  out += reset;
  out += '\n';
}

}  // namespace

std::string format_doctor_report(const DoctorReport& report, const TextPalette& p) {
  std::string out = "tallowick doctor: ";
  if (report.healthy) {
    out += p.green_bold;
    out += "healthy";
  } else {
    out += p.red_bold;
    out += "issues detected";
  }
  out += p.reset;
  out += '\n';
  append_count_line(out, "  warnings:    ", p.yellow, report.warnings, p.reset);
  append_count_line(out, "  errors:      ", p.red, report.errors, p.reset);
  append_count_line(out, "  repaired:    ", p.green, report.repaired, p.reset);
  // Names, paths and messages carry text from files and folders: no control
  // character of theirs reaches the terminal.
  out += "  install-dir: " + terminal_safe_text(report.install_dir, false) + "\n";
  out += "  registry:    " + terminal_safe_text(report.registry_path, false) + "\n";
  if (report.manifest)
    out += "  manifest:    " + terminal_safe_text(*report.manifest, false) + "\n";
  if (report.project_id) {
    out += "  project-id:  " + terminal_safe_text(*report.project_id, false) + "\n";
  }
  out += '\n';
  // Findings keep the report's order, one entry each, shaped "- [severity/status] code: message".
  // Each coloured part is closed by its own reset, so no colour runs into the punctuation or the
  // message.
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
    out += terminal_safe_text(f.message);
    out += '\n';
  }
  return out;
}

void print_doctor_report(const DoctorReport& report) {
  write_stdout(format_doctor_report(report, TextPalette::for_stdout()));
}

}  // namespace tallowick
