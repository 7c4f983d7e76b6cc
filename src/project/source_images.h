// The glyph sources of a project: the supported image files under its input folder.
#pragma once

#include <filesystem>
#include <functional>
#include <vector>

#include "base/error.h"
#include "platform/file_facts.h"

namespace tallowick {

// True when the extension, ASCII lower-cased, is png, jpg, jpeg, bmp, gif, webp
// or svg. A name whose only dot leads it (".png") has no extension.
bool is_supported_image_path(const std::filesystem::path& path);

// How a walk of an images folder meets a link loop (a link to a folder the
// walk is in) or a folder below the walked one that may not be opened.
enum class SourceWalk {
  Strict,    // the walk fails: the source listing of builds, reloads and rescans
  PassOver,  // the walk passes over it and walks the rest: Home's count
};

// Visits every supported image file under the folder `dir`, at any depth, in
// the order the file system lists each folder (a folder's contents right after
// it). Links are followed: a link to a folder is descended into, a link to a
// file counts as its target. An entry counts only when its target is a regular
// file whose path passes is_supported_image_path, so a FIFO or device named like
// an image is never handed on (opening one would block). Nothing is opened but
// folders. An entry gone by the time the walk reaches it (a temporary file
// another process named or removed meanwhile, a folder removed) is passed
// over in either mode. A link that cannot be followed, a link loop and an
// unreadable folder fail with "failed while scanning <dir>" over the walk's
// error. With
// SourceWalk::PassOver, a link loop (a link to a folder the walk is in, or to
// one that holds the link, such as "." or "..") and a folder below `dir` that
// may not be opened are passed over instead, and the rest is walked; `dir`
// itself unreadable and a link that cannot be followed still fail. Every walk of
// an images folder goes through here, so all of them count the same files (both
// kinds, wherever the strict walk succeeds).
Status walk_source_images(
    const std::filesystem::path& dir,
    const std::function<void(const std::filesystem::path&, const FileFacts&)>& visit,
    SourceWalk mode = SourceWalk::Strict);

// Every supported regular file under `input_dir` (links followed, any depth),
// sorted by path; `input_dir` may also name one image file. Fails with
// "input_dir does not exist: <dir>", "failed while scanning <dir>" over the
// walk's error, or "no supported images found in <dir>".
Result<std::vector<std::filesystem::path>> collect_source_images(
    const std::filesystem::path& input_dir);

}  // namespace tallowick
