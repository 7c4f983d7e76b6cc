// The two import jobs and the replaceable functions they call.
#include "tui/jobs/imports.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "media/animation_media.h"
#include "media/image_import.h"
#include "platform/shutdown.h"
#include "tui/jobs/workers.h"
#include "tui/model/images_watch.h"
#include "tui/model/placed_files.h"

namespace tallowick {

namespace {

// Wraps the real importers in the signatures the jobs call, turning the job's ImportRecord into
// the recorder each importer expects.
ImportJobFunctions real_import_job_functions() {
  return ImportJobFunctions{
      .import_dropped_files =
          [](const std::filesystem::path& images, std::string_view payload,
             const AnimationImportProcessingOptions& options, ImportRecord& record) {
            return import_dropped_files(images, payload, options, record.record());
          },
      .import_animation_media = [](const std::filesystem::path& images, std::string_view payload,
                                   const AnimationImportProcessingOptions& options,
                                   ImportRecord& record) -> Result<MediaImportReport> {
        // `placed` lives outside the import call, and keep() is reached only after a success: on
        // an error TRY returns first and `placed` is destroyed without it.
        PlacedPictures placed({}, record.record());
        MediaImportReport report =
            TRY(import_animation_media_paths(images, split_drop_text(payload), options, placed));
        placed.keep();
        return report;
      },
      .scan_and_compose_sources = &scan_and_compose_sources,
  };
}

// The one shared set, built on the first call. It is handed out as a mutable reference because
// ScopedImportJobFunctions changes it in place.
ImportJobFunctions& functions_in_force() {
  static ImportJobFunctions functions = real_import_job_functions();
  return functions;
}

}  // namespace

const ImportJobFunctions& import_job_functions() { return functions_in_force(); }

// The whole set is copied into `saved_` before the body changes a member, so the destructor can
// restore all three together.
ScopedImportJobFunctions::ScopedImportJobFunctions(ImportJobFunctions replacement)
    : saved_(functions_in_force()) {
  ImportJobFunctions& current = functions_in_force();
  // An empty std::function tests false and leaves the current member alone. Inside another scope
  // that is the outer scope's replacement, not the real function.
  if (replacement.import_dropped_files) {
    current.import_dropped_files = std::move(replacement.import_dropped_files);
  }
  if (replacement.import_animation_media) {
    current.import_animation_media = std::move(replacement.import_animation_media);
  }
  if (replacement.scan_and_compose_sources) {
    current.scan_and_compose_sources = std::move(replacement.scan_and_compose_sources);
  }
}

// Puts back the set found at construction, so nested scopes have to end in the reverse order of
// their start.
ScopedImportJobFunctions::~ScopedImportJobFunctions() { functions_in_force() = std::move(saved_); }

void run_file_import_job(Sender<ImportOutcome> sender, std::filesystem::path images_dir,
                         std::string payload, AnimationImportProcessingOptions options,
                         ImportDroppedFilesFunction import, std::filesystem::path manifest_path) {
  // Serves both for the import's own error below and as the second argument of job_message, so
  // both give the same kind of message.
  auto failed = [](std::string text) {
    return ImportOutcome{ImportOutcome::Failed{std::move(text)}};
  };
  ImportOutcome message = job_message(
      [&] {
        // Has to be read before the import runs: it tells which records a file's name already had,
        // so that later ones can be told apart from them.
        const std::optional<Manifest> before = records_before_import(manifest_path);
        ImportRecord record;
        Result<FileImportSummary> summary = import(images_dir, payload, options, record);
        if (!summary) return failed(summary.error().message());
        // Needs the summary's `added_paths`, so it comes before the summary is moved into the
        // message.
        std::vector<AddedFile> placed =
            identify_added_files(manifest_path, images_dir, summary->added_paths, before);
        return ImportOutcome{
            ImportOutcome::Imported{std::move(*summary), std::move(placed), record.uses()}};
      },
      failed);
  // The session may have ended meanwhile: the message is then dropped.
  (void)sender.send(std::move(message));
}

// Reads only the report's counters, so it still gives the right text after the report's lists have
// been moved away.
std::string media_import_status_text(const MediaImportReport& report) {
  return "animation media import: " + std::to_string(report.media_processed) +
         " media processed, " + std::to_string(report.extracted_frames) + " extracted frames, " +
         std::to_string(report.added) + " added, " + std::to_string(report.renamed) + " renamed, " +
         std::to_string(report.already_present) + " already present, " +
         std::to_string(report.unsupported) + " unsupported, " + std::to_string(report.missing) +
         " missing";
}

namespace {

// Works in a fixed order: the state before the import, the import itself, the identification of
// added and taken up files, then the rescan. The first two can't be swapped, as the import may
// change what the earlier reads are meant to show.
MediaImportOutcome media_import_message(const ProjectConfig& config, std::string_view payload,
                                        const AnimationImportProcessingOptions& options,
                                        const ImportAnimationMediaFunction& import,
                                        const ScanAndComposeSourcesFunction& scan,
                                        const std::filesystem::path& manifest_path) {
  const std::optional<Manifest> before = records_before_import(manifest_path);
  // What the sessions' workflows hold before the import takes any of it up
  // (a workflow letting go meanwhile leaves what was taken up to this one).
  const std::shared_ptr<const NoFollowFolder> project = hold_project_of(manifest_path);
  // Without a project to hold, the list is empty and the second reading below is skipped too.
  std::vector<RecordedFile> used =
      project ? frames_used_by_other_sessions(project->reach(), nullptr)
              : std::vector<RecordedFile>{};
  ImportRecord record;
  Result<MediaImportReport> report = import(config.input_dir, payload, options, record);
  if (!report) return MediaImportOutcome{MediaImportOutcome::Failed{report.error().message()}};
  std::vector<AddedFile> placed =
      identify_added_files(manifest_path, config.input_dir, report->added_paths, before);
  // Resolved names that were not added, that is, files the import found rather than wrote:
  // resolved a, b, c with b added leaves a, c.
  std::vector<std::string> taken;
  for (const std::string& key : report->resolved_paths) {
    if (std::ranges::find(report->added_paths, key) == report->added_paths.end()) {
      taken.push_back(key);
    }
  }
  // Other sessions are asked again after the import, so uses that began while it ran count as
  // well. The first answer is kept beside the second, so the same file may stand in `used` twice.
  if (project && !taken.empty()) {
    std::ranges::move(frames_used_by_other_sessions(project->reach(), nullptr),
                      std::back_inserter(used));
  }
  std::vector<AddedFile> taken_up =
      identify_taken_up_files(manifest_path, config.input_dir, taken, used);
  std::optional<SourceRescan> rescan;
  // With nothing resolved there is no scan; the answer then carries no rescan and the UI keeps its
  // glyph list.
  if (!report->resolved_paths.empty()) {
    Result<SourceRescan> scanned = scan(config);
    if (!scanned) {
      // A stop cut the rescan short: the files go with the import, as a
      // stopped import's do, for no answer will tell anyone of them. After any
      // other failure they stay and only the rescan's failure is reported.
      if (shutdown_requested()) (void)take_back_added_files(placed, record.uses().get());
      return MediaImportOutcome{MediaImportOutcome::Failed{scanned.error().message()}};
    }
    rescan = std::move(*scanned);
  }
  // The members are initialized in the order written, so the report's lists are already moved out
  // when the status text is built. That text uses counters only, which the moves leave intact.
  MediaImportOutcome::Imported imported{
      .resolved_paths = std::move(report->resolved_paths),
      .added_paths = std::move(report->added_paths),
      .added = report->added,
      .renamed = report->renamed,
      .already_present = report->already_present,
      .unsupported = report->unsupported,
      .missing = report->missing,
      .rescan = std::move(rescan),
      .status_text = media_import_status_text(*report),
      .images_dir = config.input_dir,
      .placed = std::move(placed),
      .taken_up = std::move(taken_up),
      .record = record.uses(),
  };
  return MediaImportOutcome{std::move(imported)};
}

}  // namespace

// The job owns its arguments by value, so the references that media_import_message takes stay
// valid until the message has been made and sent.
void run_animation_media_import_job(Sender<MediaImportOutcome> sender, ProjectConfig config,
                                    std::string payload, AnimationImportProcessingOptions options,
                                    ImportAnimationMediaFunction import,
                                    ScanAndComposeSourcesFunction scan,
                                    std::filesystem::path manifest_path) {
  (void)sender.send(job_message(
      [&] { return media_import_message(config, payload, options, import, scan, manifest_path); },
      [](std::string text) {
        return MediaImportOutcome{MediaImportOutcome::Failed{std::move(text)}};
      }));
}

}  // namespace tallowick
