// A managed install directory and one project laid out on disk in a hermetic
// home, healthy to start with, for the doctor's tests to damage.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "doctor/doctor.h"
#include "platform/clock.h"
#include "support/doctor_tree_snapshot.h"
#include "support/temp_home.h"

namespace tallowick::testing {

namespace doctor_fs = std::filesystem;

// The strict glyph lock of the healthy project: two plain sources (one in a
// subfolder), a grid source's two tiles and a retired entry of a plain source.
inline constexpr std::string_view kHealthyLockEntries =
    R"j({ "source_file": "a.png", "codepoint": "U+F0000", "image_fingerprint": "fnv1a64:0000000000000001", "active": true },
    { "source_file": "sub/c.png", "codepoint": "U+F0001", "image_fingerprint": "fnv1a64:0000000000000002", "active": true },
    { "source_file": "logo.png#compose:1x2:0:0", "codepoint": "U+F0002", "image_fingerprint": "fnv1a64:0000000000000003", "active": true },
    { "source_file": "logo.png#compose:1x2:0:1", "codepoint": "U+F0003", "image_fingerprint": "fnv1a64:0000000000000003", "active": true },
    { "source_file": "a.png#retired:0F0009", "codepoint": "U+F0009", "image_fingerprint": "fnv1a64:0000000000000004", "active": false })j";

class DoctorFixture {
 public:
  DoctorFixture() {
    write_manifest(project_dir, "demo-id");
    for (const char* image : {"a.png", "sub/c.png", "logo.png"}) {
      doctor_fs::create_directories((project_dir / "images" / image).parent_path());
      write_file(project_dir / "images" / image, "not decoded by the doctor");
    }
    write_lock(kHealthyLockEntries);
    write_registry(
        R"j({ "project_id": "demo-id", "range_start": "U+F0000", "range_end": "U+F000F" })j");
    write_install("demo", "Demo", true);
  }

  HermeticHome home;
  doctor_fs::path project_dir = home.work() / "demo";
  doctor_fs::path manifest = project_dir / "tallowick.toml";
  doctor_fs::path lock = project_dir / "tallowick.lock";
  doctor_fs::path build_lock = project_dir / ".tallowick-build.lock";
  doctor_fs::path fonts = home.user_fonts();
  doctor_fs::path managed = home.managed_dir();
  doctor_fs::path registry = managed / ".unicode-registry.json";

  static void write_manifest(const doctor_fs::path& dir, const std::string& id) {
    doctor_fs::create_directories(dir / "images");
    write_file(dir / "tallowick.toml",
               "input_dir = \"images\"\n"
               "out_dir = \"build\"\n"
               "font_name = \"Demo\"\n"
               "glyph_size = 32\n"
               "threshold = 128\n"
               "codepoint_start = \"U+F0000\"\n"
               "project_id = \"" +
                   id + "\"\n");
  }

  // A strict lock of this project with the given entry objects.
  void write_lock(std::string_view entries) const {
    write_file(lock,
               "{\n  \"version\": 1,\n  \"project_id\": \"demo-id\",\n"
               "  \"codepoint_start\": \"U+F0000\",\n  \"entries\": [\n    " +
                   std::string(entries) + "\n  ]\n}");
  }

  void write_registry(std::string_view assignments) const {
    doctor_fs::create_directories(managed);
    write_file(registry, "{\n  \"version\": 1,\n  \"assignments\": [\n    " +
                             std::string(assignments) + "\n  ]\n}");
  }

  // An install metadata file naming `stem`.ttf in the managed directory, and
  // that file when `with_ttf`.
  void write_install(const std::string& stem, const std::string& family, bool with_ttf) const {
    doctor_fs::create_directories(managed);
    const doctor_fs::path ttf = managed / (stem + ".ttf");
    if (with_ttf) write_file(ttf, "ttf bytes of " + stem);
    write_metadata(stem, ttf.string(), family);
  }

  void write_metadata(const std::string& stem, const std::string& installed_ttf,
                      const std::string& family) const {
    write_file(managed / (".tallowick-install-" + stem + ".json"),
               "{\n  \"manifest_path\": \"" + manifest.string() + "\",\n  \"font_name\": \"" +
                   family + "\",\n  \"installed_ttf\": \"" + installed_ttf +
                   "\",\n  \"version\": \"0.1.5\"\n}");
  }

  // Sets the file's modification time `age` before now.
  static void age(const doctor_fs::path& path, std::chrono::seconds age) {
    const auto now = doctor_fs::file_time_type::clock::now();
    set_file_times(path, now - age);
  }

  Result<DoctorReport> run(bool repair) const { return run_doctor(repair, manifest); }
};

// Findings as "code severity/status: message" lines, for whole comparisons.
inline std::vector<std::string> finding_lines(const DoctorReport& report) {
  std::vector<std::string> lines;
  for (const DoctorFinding& f : report.findings) {
    lines.push_back(f.code + " " + std::string(finding_severity_name(f.severity)) + "/" +
                    std::string(finding_status_name(f.status)) + ": " + f.message);
  }
  return lines;
}

// finding_lines of the findings with this code.
inline std::vector<std::string> lines_with_code(const DoctorReport& report, std::string_view code) {
  DoctorReport only = report;
  std::erase_if(only.findings, [&](const DoctorFinding& f) { return f.code != code; });
  return finding_lines(only);
}

// A clock whose pauses sleep as the real one's do, counted in `pauses`; the
// first (the doctor waiting for a lock that other work holds) first runs
// `at_first_pause`, which ends that work.
inline Clock clock_acting_at_first_pause(std::function<void()> at_first_pause, int& pauses) {
  Clock waiting;
  waiting.sleep_for = [at_first_pause = std::move(at_first_pause),
                       &pauses](std::chrono::nanoseconds pause) {
    if (pauses++ == 0) at_first_pause();
    std::this_thread::sleep_for(pause);
  };
  return waiting;
}

inline std::vector<std::string> finding_codes(const DoctorReport& report) {
  std::vector<std::string> codes;
  for (const DoctorFinding& f : report.findings) codes.push_back(f.code);
  return codes;
}

}  // namespace tallowick::testing
