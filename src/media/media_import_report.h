// The outcome of bringing media into a project's images folder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tallowick {

// Names are relative to the images folder with '/' separators.
struct MediaImportReport {
  // Every file placed or found already present, in the order handled (frames in
  // frame order); a file named twice appears twice.
  std::vector<std::string> resolved_paths;
  // Only the files this call wrote, in the order written.
  std::vector<std::string> added_paths;
  uint64_t added = 0;             // files written
  uint64_t renamed = 0;           // of those, written under a "-N" name
  uint64_t already_present = 0;   // identical file found, not written again
  uint64_t unsupported = 0;       // skipped for their extension
  uint64_t missing = 0;           // not an existing regular file
  uint64_t media_processed = 0;   // videos and GIFs started
  uint64_t extracted_frames = 0;  // frames imported or found present

  bool operator==(const MediaImportReport&) const = default;
};

}  // namespace tallowick
