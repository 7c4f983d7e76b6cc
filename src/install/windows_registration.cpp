/*
 * Makes a font known to Windows in two steps and takes it back in two. Both directions build the
 * registry value name from the family name inside the font file, so they meet at the same value as
 * long as that file is readable and unchanged. Registration writes the value before it adds the
 * font resource, so a failed reg.exe call leaves no resource behind.
 */
#include "install/windows_registration.h"

#include <fmt/format.h>

#include "install/font_install_support.h"
#include "install/font_names.h"
#include "platform/process.h"
#include "platform/windows_fonts.h"
#include "project/error_contexts.h"

namespace tallowick {
namespace fs = std::filesystem;

Result<std::string> font_registry_value_name(const fs::path& font) {
  std::string family = TRY(read_font_family_name(font));
  return family + " (TrueType)";
}

Status run_reg_exe(const std::vector<std::string>& args, std::string_view label) {
  std::vector<std::string> argv{"reg.exe"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_external_command(std::move(argv), label);
}

Status register_windows_font(const fs::path& font) {
  fs::path canonical = TRY_WRAP(install_support::canonical_path(font),
                                context_failed_to_resolve_installed_font, font);
  std::string value_name = TRY(font_registry_value_name(canonical));
  std::string data = canonical.string();
  // The /f switch overwrites an existing value without a prompt, so registering the same font
  // again does not wait for an answer.
  TRY(run_reg_exe({"add", std::string(kWindowsFontsRegistryKey), "/v", value_name, "/t", "REG_SZ",
                   "/d", data, "/f"},
                  "Windows font registration for " + value_name));
  if (add_font_resource(canonical) != 0) return {};
  // Roll the value back; its outcome cannot improve on the failure reported.
  (void)run_process(
      {"reg.exe", "delete", std::string(kWindowsFontsRegistryKey), "/v", value_name, "/f"});
  return fail("Windows rejected font resource " + data);
}

Status unregister_windows_font(const fs::path& font) {
  // Held rather than returned on failure, so the font resource is withdrawn even when the name
  // cannot be read.
  auto value_name = font_registry_value_name(font);
  (void)remove_font_resource(font);
  if (!value_name) return {};
  auto query =
      run_process({"reg.exe", "query", std::string(kWindowsFontsRegistryKey), "/v", *value_name});
  if (!query) {
    return fail(std::move(query).error().context(
        "failed to query the current-user Windows Fonts registry key"));
  }
  // A query that ran but failed is taken as no such value, which leaves nothing to delete and
  // counts as success.
  if (!query->success()) return {};
  return run_reg_exe({"delete", std::string(kWindowsFontsRegistryKey), "/v", *value_name, "/f"},
                     "Windows font unregistration for " + *value_name);
}

}  // namespace tallowick
