// The installed-font scan: both Home lists rebuilt from disk, and the
// selections and focus they invalidate repaired.
#include "tui/model/installed_fonts.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "base/path_text.h"
#include "base/text.h"
#include "base/utf8.h"
#include "install/font_codepoints.h"
#include "install/install_paths.h"
#include "install/installed_fonts.h"
#include "platform/file_io.h"
#include "project/discovery.h"
#include "tui/model/project_containment.h"

namespace tallowick {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kFallbackSampleLimit = 15;

// The name is for display only: a path ending in no usable name, or in bytes that are not valid
// UTF-8, shows as "unknown.ttf", while the entry's ttf_path keeps the real path.
std::string installed_file_name(const fs::path& ttf_path) {
  std::string name = ttf_path.filename().string();
  if (name.empty() || name == "." || name == ".." || !utf8_valid(name)) return "unknown.ttf";
  return name;
}

// One font's entry. `records` are the install records the scan read once for
// all its fonts (none when the folder could not be listed: every font then
// shows the sample of its own file).
std::optional<InstalledFontEntry> build_installed_font_entry(
    const std::optional<std::vector<InstallRecordView>>& records, const fs::path& ttf_path) {
  InstalledFontEntry entry;
  entry.file_name = installed_file_name(ttf_path);
  entry.ttf_path = ttf_path;
  std::vector<SampleRow> rows;
  std::optional<InstalledFontProjectInfo> info;
  if (records) info = read_installed_font_project_info(*records, ttf_path);
  if (info) {
    rows = std::move(info->sample_rows);
    entry.animation_lines = std::move(info->animation_lines);
    entry.animation_frames = std::move(info->animation_frames);
    entry.animation_details = std::move(info->animation_details);
  } else {
    // Also reached when the records were read but gave no information for this font. A file that
    // cannot be read yields an empty text here, and shape_sample_rows then drops its row.
    rows = fallback_sample_summaries({fallback_sample_text(ttf_path)});
  }
  entry.sample_rows = shape_sample_rows(std::move(rows));
  // Tested after shaping, because shaping removes blank rows. A font with nothing to show is left
  // out of the list; animation lines alone are enough to keep it.
  if (entry.sample_rows.empty() && entry.animation_lines.empty()) return std::nullopt;
  return entry;
}

// The installed fonts, sorted by path; a missing managed folder gives none.
Result<std::vector<InstalledFontEntry>> collect_installed_fonts() {
  const fs::path managed_dir = TRY(user_fonts_dir()) / "tallowick";
  std::error_code ec;
  // The error_code overload does not throw, so a folder that cannot be examined counts as missing
  // and gives an empty list, not an error.
  if (!fs::is_directory(managed_dir, ec)) return std::vector<InstalledFontEntry>{};
  std::vector<fs::path> ttf_paths;
  for (fs::path& path : TRY(list_installed_ttf_paths(managed_dir))) {
    std::error_code type_ec;
    if (fs::is_regular_file(path, type_ec)) ttf_paths.push_back(std::move(path));
  }
  // A fixed order matters because the selection is kept as an index into this list, not as a path.
  std::stable_sort(ttf_paths.begin(), ttf_paths.end(),
                   [](const fs::path& a, const fs::path& b) { return a.compare(b) < 0; });
  // Not wrapped in TRY: unreadable records only cost the fonts their project information, whereas
  // a failure to list the folder ends the scan of the fonts.
  Result<std::vector<InstallRecordView>> read = read_install_records(managed_dir);
  std::optional<std::vector<InstallRecordView>> records;
  if (read) records = std::move(*read);
  std::vector<InstalledFontEntry> fonts;
  for (const fs::path& path : ttf_paths) {
    if (auto entry = build_installed_font_entry(records, path)) {
      fonts.push_back(std::move(*entry));
    }
  }
  return fonts;
}

// Must run on the rebuilt list. The open project wins; otherwise the old index is clamped, so
// index 5 with 3 projects left becomes 2. The empty case returns first because size() - 1 would
// wrap around.
std::size_t selected_project_index(const TuiApp& app) {
  if (app.projects.empty()) return 0;
  if (app.active_manifest) {
    for (std::size_t i = 0; i < app.projects.size(); ++i) {
      if (paths_match(app.projects[i].manifest_path, *app.active_manifest)) return i;
    }
  }
  return std::min(app.selected_project, app.projects.size() - 1);
}

void clamp_installed_font_selection(TuiApp& app) {
  if (app.installed_fonts.empty()) {
    app.selected_installed_font = 0;
    app.installed_font_row = 0;
    return;
  }
  app.selected_installed_font =
      std::min(app.selected_installed_font, app.installed_fonts.size() - 1);
  const InstalledFontEntry& font = app.installed_fonts[app.selected_installed_font];
  // The upper limit is the number of rows itself, not one less: with 2 sample rows and 1 animation
  // line, 0 to 3 are accepted.
  app.installed_font_row =
      std::min(app.installed_font_row, font.sample_rows.size() + font.animation_lines.size());
}

void repair_welcome_focus(TuiApp& app) {
  const bool project_open = app.active_manifest.has_value();
  WelcomeFocus& focus = app.welcome_focus;
  const WelcomeFocus fallback =
      project_open ? WelcomeFocus::InstallButton : WelcomeFocus::ProjectList;
  if (!project_open && focus == WelcomeFocus::CreateInput) {
    focus = WelcomeFocus::ProjectList;
  } else if (focus == WelcomeFocus::DeleteProjectButton) {
    if (!active_project_is_nested(app)) focus = fallback;
  } else if (focus == WelcomeFocus::InstalledFontList && app.installed_fonts.empty()) {
    focus = fallback;
  }
  // Catches what the chain above lets through without an open project: InstallButton, which it
  // never tests, and a delete button it left in place.
  if (!project_open &&
      (focus == WelcomeFocus::InstallButton || focus == WelcomeFocus::DeleteProjectButton)) {
    focus = WelcomeFocus::ProjectList;
  }
}

}  // namespace

std::string fallback_sample_text(const fs::path& ttf_path) {
  auto bytes = read_file_bytes(ttf_path);
  if (!bytes) return {};
  std::string text;
  for (uint32_t codepoint : font_codepoint_sample(*bytes, kFallbackSampleLimit).codepoints) {
    append_utf8(text, static_cast<char32_t>(codepoint));
  }
  return text;
}

Status scan_installed_fonts(TuiApp& app) {
  std::vector<fs::path> manifests = TRY(discover_projects(app.workspace_root));
  app.projects = build_home_project_entries(manifests);
  app.selected_project = selected_project_index(app);

  if (auto fonts = collect_installed_fonts()) {
    app.installed_fonts = std::move(*fonts);
  } else {
    // A font failure does not fail the scan: the list is emptied and the status line carries the
    // message. Only a failure of discover_projects is returned, before anything in `app` has
    // changed.
    app.installed_fonts.clear();
    app.status = "font scan warning: " + fonts.error().message();
  }
  clamp_installed_font_selection(app);

  if (app.projects.empty()) {
    app.welcome_focus = WelcomeFocus::CreateInput;
    app.editing = false;
    if (!app.active_manifest) {
      app.status = "no tallowick project in " + display_path(app.workspace_root);
    }
    // Returns before repair_welcome_focus, which without an open project would move the focus from
    // CreateInput back to the empty project list.
    return {};
  }
  repair_welcome_focus(app);
  return {};
}

}  // namespace tallowick
