/*
 * Makes managed fonts known to the system and to running programs, and keeps the Linux fontconfig
 * file in step with the install metadata. The platform switches pick the registration call or the
 * external command to run. For fontconfig, the metadata records give the font files, each file
 * gives its stored family name, and the filtered names are rendered into the aliases. Nothing is
 * remembered between calls: the list is rebuilt from disk each time, so records must be written or
 * deleted before the fontconfig file is refreshed.
 */
#include "install/font_registration.h"

#include <fmt/format.h>

#include <map>
#include <system_error>

#include "base/text.h"
#include "install/font_install_support.h"
#include "install/font_names.h"
#include "install/install_metadata.h"
#include "install/install_paths.h"
#include "install/windows_registration.h"
#include "platform/atomic_write.h"
#include "platform/file_io.h"
#include "platform/process.h"
#include "project/error_contexts.h"

namespace tallowick {
namespace fs = std::filesystem;

// The 3000 is uTimeout in milliseconds, applied to each window, so a program that does not answer
// delays the broadcast rather than blocking it for good.
const std::string_view kFontChangeBroadcastScript =
    "$sig='[DllImport(\"user32.dll\", SetLastError=true)] public static extern IntPtr "
    "SendMessageTimeout(IntPtr hWnd, uint Msg, UIntPtr wParam, string lParam, uint fuFlags, uint "
    "uTimeout, out UIntPtr lpdwResult);'; $type = Add-Type -MemberDefinition $sig -Name "
    "User32SendMessageTimeout -Namespace Tallowick -PassThru; $result=[UIntPtr]::Zero; "
    "[void]$type::SendMessageTimeout([IntPtr]0xffff, 0x001D, [UIntPtr]::Zero, $null, 2, 3000, "
    "[ref]$result)";

Status register_font(const fs::path& font, Platform platform) {
  switch (platform) {
    case Platform::Windows:
      return register_windows_font(font);
    case Platform::MacOs:
      return fail("CoreText font registration is only available on macOS");
    case Platform::Linux:
      break;
  }
  return {};
}

// The uninstall calls this before it deletes the font file and stops on failure, so a font that
// cannot be withdrawn stays on disk.
Status unregister_font(const fs::path& font, Platform platform) {
  switch (platform) {
    case Platform::Windows:
      return unregister_windows_font(font);
    case Platform::MacOs:
      return fail("CoreText font unregistration is only available on macOS");
    case Platform::Linux:
      break;
  }
  return {};
}

Status refresh_font_cache(const fs::path& user_fonts, Platform platform) {
  // The refresh is short and bounded, and a cache tool ended inside its own
  // cache lock leaves that lock behind, failing every later refresh until it
  // ages: a stop lets it finish (and a terminal's Ctrl-C does not reach it).
  ProcessOptions options;
  options.own_process_group = true;
  options.finish_when_stopping = true;
  switch (platform) {
    case Platform::Linux:
      return run_external_command({"fc-cache", "-f", user_fonts.string()},
                                  kFontCacheRefreshLabelLinux, options);
    case Platform::Windows:
      return run_external_command(
          {"powershell", "-NoProfile", "-Command", std::string(kFontChangeBroadcastScript)},
          kFontCacheRefreshLabelWindows, options);
    case Platform::MacOs:
      break;
  }
  return {};
}

// Works in one pass over the input, so the ampersand of an entity just written is not escaped
// again: "a<b&c" becomes "a&lt;b&amp;c". Bytes of multi-byte UTF-8 characters match no case and
// pass through unchanged. Forbidden control characters pass too; is_xml_1_0_text is the check for
// those.
std::string escape_xml_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '"':
        out += "&quot;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '\'':
        out += "&apos;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

bool is_xml_1_0_text(std::string_view text) {
  // Must come first: the decoding below trusts the lead byte for the length and reads the
  // following bytes without a bounds check.
  if (!utf8_valid(text)) return false;
  size_t i = 0;
  while (i < text.size()) {
    auto lead = static_cast<unsigned char>(text[i]);
    size_t n = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    // Keeps the payload bits of the lead byte; each continuation byte then adds six more. E2 82 AC
    // starts as 0x2, becomes 0x82, then 0x20AC.
    uint32_t cp = n == 1 ? lead : n == 2 ? lead & 0x1F : n == 3 ? lead & 0x0F : lead & 0x07;
    for (size_t k = 1; k < n; ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    // Of the control characters below 0x20, just tab, line feed and carriage return pass; 0xFFFE
    // and 0xFFFF are refused as well.
    bool allowed = cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
                   (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
    if (!allowed) return false;
    i += n;
  }
  return true;
}

Result<fs::path> fontconfig_conf_path() {
  fs::path home = TRY(user_home_dir());
  fs::path config = home / ".config";
  // An empty or relative value counts as unset, since a relative one would make the location
  // depend on the working directory.
  if (auto xdg = env_var("XDG_CONFIG_HOME"); xdg && fs::path(*xdg).is_absolute()) config = *xdg;
  return config / "fontconfig/conf.d" / "99-tallowick.conf";
}

// Escapes the names but does not filter them, so callers must drop text XML cannot hold
// beforehand, as collect_fontconfig_families does. The "same" binding gives the preferred families
// the binding strength of the alias they stand in for.
std::string render_fontconfig_conf(const std::vector<std::string>& families) {
  std::string text =
      "<?xml version=\"1.0\"?>\n"
      "<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n"
      "<fontconfig>\n";
  for (std::string_view alias : {"Tallowick", "tallowick"}) {
    text += "  <alias binding=\"same\">\n";
    text += fmt::format("    <family>{}</family>\n", escape_xml_text(alias));
    text += "    <prefer>\n";
    for (const auto& family : families) {
      text += fmt::format("      <family>{}</family>\n", escape_xml_text(family));
    }
    text += "    </prefer>\n";
    text += "  </alias>\n";
  }
  text += "</fontconfig>\n";
  return text;
}

Result<std::vector<std::string>> collect_fontconfig_families(const fs::path& managed_dir) {
  std::vector<std::string> families;
  if (!install_support::path_exists(managed_dir)) return families;
  // Something other than a folder there cannot be listed.
  std::error_code ec;
  if (!fs::is_directory(managed_dir, ec)) {
    return fail(context_failed_to_read_dir(
        os_error(std::make_error_code(std::errc::not_a_directory)), managed_dir));
  }
  // Sorted by file path, so the order of the output does not depend on the order in which the
  // records are listed.
  std::map<std::string, std::string> by_file;
  for (const auto& path : TRY(list_install_metadata_paths(managed_dir))) {
    auto bytes = read_file_bytes(path);
    // A record that cannot be read or parsed is skipped, so one damaged file does not keep the
    // other fonts out of the configuration.
    if (!bytes) continue;
    auto record = deserialize_installed_font_metadata(*bytes);
    if (!record) continue;
    if (install_support::is_blank(record->font_name) ||
        install_support::is_blank(record->installed_ttf)) {
      continue;
    }
    by_file[record->installed_ttf] = record->font_name;
  }
  for (const auto& [ttf, font_name] : by_file) {
    // The alias must name the family that fontconfig finds inside the file.
    auto stored = read_font_family_name(fs::path(ttf));
    // The recorded name also serves when the file is gone or has no readable family name, so the
    // font keeps its entry.
    std::string family = stored ? *stored : font_name;
    // One forbidden character would make the whole document malformed and cost every family its
    // alias, so just this family is dropped.
    if (!is_xml_1_0_text(family)) continue;
    families.push_back(std::move(family));
  }
  return families;
}

Status write_fontconfig_conf(const fs::path& managed_dir, Platform platform) {
  if (platform != Platform::Linux) return {};
  fs::path conf = TRY(fontconfig_conf_path());
  auto families = TRY(collect_fontconfig_families(managed_dir));
  // An absent managed directory also ends up here, which lets an uninstall that finds nothing
  // installed still clear a leftover file. Something other than a regular file at that path is
  // left alone.
  if (families.empty()) {
    if (install_support::is_plain_file(conf)) {
      std::error_code ec;
      fs::remove(conf, ec);
      // A file that vanished after the check above is already in the wanted state, so that is not
      // an error.
      if (ec && ec != std::errc::no_such_file_or_directory) {
        return fail(context_failed_to_remove_path(os_error(ec), conf));
      }
    }
    return {};
  }
  std::error_code ec;
  // On a fresh account conf.d may not exist yet; folders already there are not an error.
  fs::create_directories(conf.parent_path(), ec);
  if (ec) return fail(context_failed_to_create_dir(os_error(ec), conf.parent_path()));
  TRY_WRAP(write_file_atomically(conf, render_fontconfig_conf(families)),
           context_failed_to_write_path, conf);
  return {};
}

}  // namespace tallowick
