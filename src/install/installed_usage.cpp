/*
 * Counts the code points that external fonts and the installed fonts take up. Under one registry
 * lock it scans the external fonts, then reads the font files named by the install records into
 * one set. Files that are gone, unreadable or not fonts are passed over without an error.
 */
#include "install/installed_usage.h"

#include <set>
#include <vector>

#include "install/external_pua.h"
#include "install/font_codepoints.h"
#include "install/install_paths.h"
#include "install/installed_fonts.h"
#include "install/range_reservation.h"
#include "platform/atomic_write.h"
#include "platform/file_io.h"
#include "platform/lock_file.h"
#include "project/error_contexts.h"

namespace tallowick {
namespace fs = std::filesystem;

namespace {
constexpr uint64_t kAreaSize = 0x20000;
}

Result<InstalledCodepointUsage> collect_installed_codepoint_usage() {
  const fs::path managed_dir = managed_install_dir(TRY(user_fonts_dir()));
  LockFileGuard guard = TRY(acquire_registry_lock(managed_dir));
  const ExternalPuaUsage external = TRY(scan_external_pua_usage(managed_dir));
  const std::vector<fs::path> installed = TRY(list_installed_ttf_paths(managed_dir));

  std::set<uint32_t> managed;
  std::vector<fs::path> met;
  for (const fs::path& path : installed) {
    bool repeated = false;
    for (const fs::path& earlier : met) repeated = repeated || paths_match(path, earlier);
    // A repeated path is skipped only to save a read: the set would absorb its code points anyway.
    if (repeated) continue;
    met.push_back(path);
    std::error_code type_ec;
    if (!fs::is_regular_file(path, type_ec) || !is_font_file(path)) continue;
    auto bytes = read_file_bytes(path);
    if (!bytes) continue;
    std::set<uint32_t> found = font_codepoints(*bytes);
    managed.insert(found.begin(), found.end());
  }

  // Code points in both sets count once: with 10 external, 5 managed and 2 shared, 13 are taken
  // and 131,059 remain.
  std::set<uint32_t> either = external;
  either.insert(managed.begin(), managed.end());
  InstalledCodepointUsage usage;
  usage.total = kAreaSize;
  usage.external = external.size();
  usage.managed = managed.size();
  usage.available = either.size() > kAreaSize ? 0 : kAreaSize - either.size();
  return usage;
}

}  // namespace tallowick
