// The command line's forms of the doctor report: the `data` of the JSON envelope
// and the text form, coloured with the command line's palette.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "cli/reports.h"
#include "doctor/doctor.h"

namespace tallowick {

// JSON texts ("info", "warning", "error"; "ok", "issue", "repaired").
std::string_view finding_severity_json_text(FindingSeverity severity);
std::string_view finding_status_json_text(FindingStatus status);

// The report as the `data` value of the JSON envelope; members in the order
// manifest, project_id, install_dir, registry_path, repair, healthy, warnings,
// errors, repaired, findings (each finding: code, severity, status, message).
nlohmann::ordered_json serialize_doctor_report(const DoctorReport& report);

// The text form; the palette's sequences are empty when colour is off.
std::string format_doctor_report(const DoctorReport& report, const TextPalette& palette);
// Writes the text form to standard output, coloured when it is a terminal.
void print_doctor_report(const DoctorReport& report);

}  // namespace tallowick
