// Importing dropped image files into the open project's images folder.
#include "tui/jobs/imports.h"

#include <fmt/format.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/error.h"
#include "media/grayscale.h"
#include "media/image_import.h"
#include "platform/atomic_write.h"
#include "platform/canonical_path.h"
#include "platform/file_facts.h"
#include "platform/file_io.h"
#include "platform/shutdown.h"
#include "project/error_contexts.h"
#include "project/source_images.h"

namespace tallowick {

namespace {

std::string lowered_extension(const std::filesystem::path& path) {
  std::string extension = path.extension().string();
  if (!extension.empty()) extension.erase(0, 1);
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return extension;
}

bool is_avif(const std::filesystem::path& path) { return lowered_extension(path) == "avif"; }

bool is_importable(const std::filesystem::path& path) {
  return is_supported_image_path(path) || is_avif(path);
}

bool takes_grayscale(const std::filesystem::path& path) {
  const std::string extension = lowered_extension(path);
  return extension == "png" || extension == "jpg" || extension == "jpeg" || extension == "bmp";
}

// The n-th numbered name: "<stem>-<n>.<extension>" (the split at the last dot).
std::filesystem::path numbered_name(const std::filesystem::path& name, uint64_t n) {
  std::filesystem::path numbered = name.stem();
  numbered += fmt::format("-{}", n);
  numbered += name.extension();
  return numbered;
}

// Writes the dropped file (an AVIF one converted) into the new file
// `destination`, which takes that name only once whole. False when the name
// was already taken (nothing written).
Result<bool> write_into_new_file(const std::filesystem::path& source,
                                 const std::filesystem::path& destination,
                                 const BeforeNaming& before_naming) {
  if (!is_avif(source)) {
    Result<bool> copied = copy_into_new_file(source, destination, before_naming);
    if (!copied) {
      return fail(
          context_failed_to_import_path_into_dir(std::move(copied).error(), source, destination));
    }
    return *copied;
  }
  return convert_avif_to_png(source, destination, before_naming);
}

// What is told to `record` right before the copy takes the name `at`.
BeforeNaming recorded_before_naming(const PlacedPictures::Record& record,
                                    const std::filesystem::path& at) {
  if (!record.placing) return {};
  return [&record, at](int fd) -> Status {
    (void)record.placing(at, fd);
    return {};
  };
}

// Imports the files of `paths` one by one, each counted in `summary` as it
// is done; the first failure ends it, and so does a stop (shutdown_requested)
// before the next file, the files copied so far staying whole.
Status import_each(const std::filesystem::path& images_dir,
                   const std::vector<std::filesystem::path>& paths,
                   const AnimationImportProcessingOptions& options, FileImportSummary& summary,
                   const PlacedPictures::Record& record) {
  for (const std::filesystem::path& source : paths) {
    // A long paste does not hold an ending program past its signal.
    if (shutdown_requested()) return fail(shutdown_error());
    // A NUL would cut the path short in every system call: another file than
    // the one whose type was checked.
    if (source.native().find('\0') != std::string::npos) {
      ++summary.missing;
      continue;
    }
    Result<FileFacts> facts = file_facts(source);
    if (!facts || facts->kind != FileKind::Regular) {
      ++summary.missing;
      continue;
    }
    if (!is_importable(source)) {
      ++summary.unsupported;
      continue;
    }
    const std::optional<std::filesystem::path> name = imported_file_name(source);
    if (!name) {
      ++summary.missing;
      continue;
    }
    const std::filesystem::path target = images_dir / *name;
    const std::optional<std::filesystem::path> source_canonical = canonical_path(source);
    if (source_canonical && source_canonical == canonical_path(target)) {
      summary.resolved_paths.push_back(project_relative_path(images_dir, target));
      ++summary.already_present;
      continue;
    }
    // A file named like a picture that is none (a saved error page called
    // photo.png) would stop every later load of the project: it is counted as
    // unsupported and never copied. AVIF files are checked by their conversion.
    if (!is_avif(source) && !picture_decodes(source)) {
      ++summary.unsupported;
      continue;
    }
    std::filesystem::path destination = target;
    uint64_t n = 0;
    while (!TRY(
        write_into_new_file(source, destination, recorded_before_naming(record, destination)))) {
      ++n;
      destination = images_dir / numbered_name(*name, n);
    }
    if (record.placed) (void)record.placed(destination);
    if (options.grayscale_enabled && takes_grayscale(destination)) {
      // The copy stays as it is when the processing fails.
      if (apply_grayscale_processing(destination, options) && record.placed) {
        (void)record.placed(destination);
      }
    }
    std::string key = project_relative_path(images_dir, destination);
    summary.resolved_paths.push_back(key);
    summary.added_paths.push_back(std::move(key));
    ++summary.added;
    if (n > 0) ++summary.renamed;
  }
  return {};
}

}  // namespace

Result<FileImportSummary> import_dropped_files(const std::filesystem::path& images_dir,
                                               std::string_view payload,
                                               const AnimationImportProcessingOptions& options,
                                               const PlacedPictures::Record& record) {
  std::error_code ec;
  std::filesystem::create_directories(images_dir, ec);
  if (ec) return fail(context_failed_to_create_dir(os_error(ec), images_dir));
  // Copies whose import was killed before they were whole.
  remove_abandoned_temporary_files(images_dir);
  const std::vector<std::filesystem::path> paths = parse_drop_payload(payload);
  if (paths.empty()) return fail("drop did not include readable file paths");

  FileImportSummary summary;
  Status imported = import_each(images_dir, paths, options, summary, record);
  // A stop ends the import between two files or within one (whose copy goes):
  // the summary tells the files copied whole so far, for the caller to keep
  // or take back.
  if (!imported && !shutdown_requested()) return fail(std::move(imported).error());
  return summary;
}

}  // namespace tallowick
