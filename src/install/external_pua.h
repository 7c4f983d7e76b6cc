// The private-use code points of the other fonts on the machine, with a cache
// `.external-pua-cache.json` in the managed install directory so that a font
// file whose size and modification time are unchanged is not read again.
#pragma once

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json_reader.h"
#include "base/json_writer.h"

namespace tallowick {

// Supplementary private-use code points that fonts outside the managed install
// directory map. Code points only, no paths.
using ExternalPuaUsage = std::set<uint32_t>;

struct ExternalPuaCacheEntry {
  std::string path;  // the path text of the font file, the entry's key
  uint64_t size_bytes = 0;
  JsonU128 modified_unix_ms = 0;
  std::vector<uint32_t> codepoints;  // ascending
  bool operator==(const ExternalPuaCacheEntry&) const = default;
};

struct ExternalPuaCacheFile {
  uint32_t version = 1;
  std::vector<ExternalPuaCacheEntry> entries;  // sorted by path
  bool operator==(const ExternalPuaCacheFile&) const = default;
};

// Readers: a missing `entries` or `codepoints` is empty; a repeated key, a
// missing required field, a wrong type or a number out of its width fails.
Result<ExternalPuaCacheEntry> deserialize_external_pua_cache_entry(const JsonValue& value);
Result<ExternalPuaCacheFile> deserialize_external_pua_cache_file(const JsonValue& value);
Result<ExternalPuaCacheFile> deserialize_external_pua_cache_file(std::string_view text);
Result<std::vector<ExternalPuaCacheEntry>> visit_external_pua_cache_entry_seq(
    const JsonValue& array);

// Writers: the fields in table order. A modification time beyond 64 bits, which
// only a hand-edited cache can hold, cannot be written and fails.
Result<OrderedJson> serialize_external_pua_cache_entry(const ExternalPuaCacheEntry& entry);
Result<std::string> serialize_external_pua_cache_file(const ExternalPuaCacheFile& file);

// Walks the scan roots (external_font_roots), reads every font file that is not
// below `managed_dir`, not an installed file of this system and not LastResort,
// using and rewriting the cache. The caller holds the registry lock, which also
// guards the cache. Fails only when the user fonts folder cannot be resolved or
// the install records cannot be listed; every other problem (unreadable folders
// or files, non-fonts, a bad cache, a failed cache write) is absorbed.
Result<ExternalPuaUsage> scan_external_pua_usage(const std::filesystem::path& managed_dir);

}  // namespace tallowick
