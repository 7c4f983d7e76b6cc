/*
 * Works out where fonts and state files belong from environment variables, the platform and the
 * project folder. The home folder leads to the user fonts folder, which leads to the managed
 * directory, and the lock and state paths are plain joins onto those. Nothing is created here;
 * only canonicalising a project folder needs it to exist.
 */
#include "install/install_paths.h"

#include <optional>
#include <string>

#include "base/text.h"
#include "install/font_install_support.h"
#include "project/codepoint.h"
#include "project/error_contexts.h"

namespace tallowick {
namespace fs = std::filesystem;

Result<fs::path> user_home_dir() {
  if (auto home = env_var("HOME")) return fs::path(*home);
  if (auto profile = env_var("USERPROFILE")) return fs::path(*profile);
  return fail("cannot resolve user home directory from HOME or USERPROFILE");
}

Result<fs::path> user_fonts_dir() { return user_fonts_dir(host_platform()); }

Result<fs::path> user_fonts_dir(Platform platform) {
  // Resolved before the overrides are looked at, so a missing home fails the call even when
  // LOCALAPPDATA or XDG_DATA_HOME would supply the folder.
  fs::path home = TRY(user_home_dir());
  if (platform == Platform::Windows) {
    fs::path base = home / "AppData/Local";
    if (auto local = env_var("LOCALAPPDATA")) base = fs::path(*local);
    return base / "Microsoft/Windows/Fonts";
  }
  // A relative value is ignored, since the result would depend on the working directory: "/data"
  // gives /data/fonts, "data" falls through to the home folder.
  if (auto data = env_var("XDG_DATA_HOME"); data && fs::path(*data).is_absolute()) {
    return fs::path(*data) / "fonts";
  }
  return home / ".local/share/fonts";
}

fs::path managed_install_dir(const fs::path& user_fonts) { return user_fonts / "tallowick"; }

Result<fs::path> managed_install_dir() { return managed_install_dir(TRY(user_fonts_dir())); }

std::string managed_ttf_stem(std::string_view family) {
  std::string slug = slugify(family);
  // Without the fallback a family with an empty slug would be installed as a file named just
  // ".ttf".
  return slug.empty() ? std::string("tallowick") : slug;
}

std::string installed_ttf_name(std::string_view family) {
  return managed_ttf_stem(family) + ".ttf";
}

Result<std::string> install_family_name(const fs::path& manifest_path, std::string_view font_name,
                                        bool qualify) {
  if (!qualify) return std::string(font_name);
  fs::path folder = manifest_path.parent_path();
  // A bare manifest file name has an empty parent, which stands for the current directory.
  if (folder.empty()) folder = ".";
  fs::path canonical = TRY_WRAP(install_support::canonical_path(folder),
                                context_failed_to_resolve_path, manifest_path);
  std::string last = canonical.filename().native();
  // The file system root has no last name, for instance, so "project" stands in.
  if (last.empty() || !utf8_valid(last) || install_support::is_blank(last)) {
    last = "project";
  }
  std::string folder_slug = slugify(last);
  std::string_view trimmed = trim_unicode_whitespace(font_name);
  if (trimmed.empty()) return folder_slug;
  // Avoids doubling the name: in folder "demo" the font "demo" stays "demo", while "Icons" becomes
  // "demo-Icons".
  if (slugify(trimmed) == folder_slug) return std::string(trimmed);
  return folder_slug + "-" + std::string(trimmed);
}

fs::path install_lock_path(const fs::path& user_fonts) {
  return user_fonts / ".tallowick-install.lock";
}

fs::path registry_lock_path(const fs::path& managed_dir) {
  return managed_dir / ".unicode-registry.lock";
}

fs::path unicode_registry_path(const fs::path& managed_dir) {
  return managed_dir / ".unicode-registry.json";
}

fs::path external_pua_cache_path(const fs::path& managed_dir) {
  return managed_dir / ".external-pua-cache.json";
}

Result<std::vector<fs::path>> external_font_roots() { return external_font_roots(host_platform()); }

Result<std::vector<fs::path>> external_font_roots(Platform platform) {
  fs::path user_fonts = TRY(user_fonts_dir(platform));
  std::optional<std::string> windir = env_var("WINDIR");
  // This test comes before the platform test, so a set WINDIR decides the list on Linux too.
  if (windir) return std::vector<fs::path>{fs::path(*windir) / "Fonts", user_fonts};
  if (platform == Platform::Windows) {
    return std::vector<fs::path>{fs::path("C:\\Windows") / "Fonts", user_fonts};
  }
  // Fontconfig's usual folders; the managed directory inside the user fonts
  // folder is left out by the scan itself.
  fs::path home = TRY(user_home_dir());
  return std::vector<fs::path>{"/usr/share/fonts", "/usr/local/share/fonts", user_fonts,
                               home / ".fonts"};
}

}  // namespace tallowick
