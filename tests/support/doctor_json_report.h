// The data of `doctor --json`, built whole for tests to compare with what the
// doctor prints: a finding, and the report of a doctor run where no project is
// in view, which checks the fonts folder alone.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

namespace tallowick::testing {

inline nlohmann::ordered_json doctor_finding(const char* code, const char* severity,
                                             const char* status, const std::string& message) {
  return nlohmann::ordered_json(
      {{"code", code}, {"severity", severity}, {"status", status}, {"message", message}});
}

// The data of the report of a doctor run in the folder `elsewhere`, where no
// project is in view, with the fonts folder `install_dir`: the findings
// `of_the_fonts` (an array: the registry's and the installed files'), then the
// one warning, that no project was found there.
inline nlohmann::ordered_json doctor_data_without_project(const std::filesystem::path& install_dir,
                                                          const std::filesystem::path& elsewhere,
                                                          bool repair,
                                                          nlohmann::ordered_json of_the_fonts) {
  of_the_fonts.push_back(doctor_finding(
      "manifest_auto_detect", "warning", "issue",
      "no project context selected for project checks: no tallowick project detected in " +
          elsewhere.string() + " (run `tallowick new-project <name>`)"));
  return {{"manifest", nullptr},
          {"project_id", nullptr},
          {"install_dir", install_dir.string()},
          {"registry_path", (install_dir / ".unicode-registry.json").string()},
          {"repair", repair},
          {"healthy", false},
          {"warnings", 1},
          {"errors", 0},
          {"repaired", 0},
          {"findings", std::move(of_the_fonts)}};
}

}  // namespace tallowick::testing
