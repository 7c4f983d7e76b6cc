#include "platform/atomic_write.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <expected>
#include <functional>
#include <random>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/env.h"
#include "platform/file_contexts.h"
#include "platform/file_facts.h"
#include "platform/leftovers.h"
#include "platform/no_replace_rename.h"
#include "platform/unnamed_file.h"

namespace tallowick {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNameAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr uint32_t kMaxNameAttempts = 65536;
constexpr uint32_t kCollisionsBeforeReseed = 3;

std::error_code last_os_error() { return std::error_code(errno, std::generic_category()); }

// A small fast generator (wyrand); names need to be unlikely to collide, not
// unpredictable, since creation is exclusive anyway.
class NameGenerator {
 public:
  NameGenerator() {
    state_ = unix_nanos() ^ (std::hash<std::thread::id>{}(std::this_thread::get_id()) << 1) ^
             current_process_id();
  }
  void reseed_from_system() {
    std::random_device device;
    state_ = (static_cast<uint64_t>(device()) << 32) ^ device();
  }
  uint64_t next() {
    state_ += 0xa0761d6478bd642fULL;
    __extension__ using u128 = unsigned __int128;
    u128 product = static_cast<u128>(state_) * (state_ ^ 0xe7037ed1a0b428dbULL);
    return static_cast<uint64_t>(product >> 64) ^ static_cast<uint64_t>(product);
  }
  char next_char() { return kNameAlphabet[next() % kNameAlphabet.size()]; }

 private:
  uint64_t state_ = 0;
};

NameGenerator& thread_generator() {
  thread_local NameGenerator generator;
  return generator;
}

constexpr std::string_view kTemporaryPrefix = ".tallowick-";
constexpr std::size_t kTemporaryRandomChars = 6;
constexpr std::string_view kTemporarySuffix = ".tmp";

std::string random_name(std::string_view prefix, std::size_t random_chars,
                        std::string_view suffix) {
  NameGenerator& generator = thread_generator();
  std::string name(prefix);
  for (std::size_t i = 0; i < random_chars; ++i) name.push_back(generator.next_char());
  name.append(suffix);
  return name;
}

// Calls `attempt` with fresh names in `dir` until it takes one: `attempt`
// answers true when it did, false when the name exists, or fails.
template <class Attempt>
Result<fs::path> with_fresh_name(const fs::path& dir, std::string_view prefix,
                                 std::size_t random_chars, std::string_view suffix,
                                 Attempt attempt) {
  uint32_t collisions = 0;
  for (uint32_t tries = 0; tries < kMaxNameAttempts; ++tries) {
    if (collisions == kCollisionsBeforeReseed) thread_generator().reseed_from_system();
    fs::path path = dir / random_name(prefix, random_chars, suffix);
    const Result<bool> taken = attempt(path);
    if (!taken) return fail(taken.error());
    if (*taken) return path;
    ++collisions;
  }
  return fail("too many temporary files exist");
}

// The writer's mark that a temporary file is in use: an exclusive advisory lock
// on it, taken before it has a name where it can be and held until it is
// renamed (the kernel lets go of it when the writer dies in any way), and the
// writer's record of itself on it. A free lock alone does not tell the writer
// gone: it may hold the lock through another view of the folder, or be
// refused locks; its record does, where the file system keeps one.
void mark_in_use(int fd) {
  while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
  record_maker(fd);
  // Where the lock was had, the record says so, and through which view: a
  // judge that finds it free there knows the writer ended.
  (void)record_kernel_lock(fd);
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

bool is_atomic_write_temporary_name(std::string_view name) {
  if (name.size() != kTemporaryPrefix.size() + kTemporaryRandomChars + kTemporarySuffix.size()) {
    return false;
  }
  if (!name.starts_with(kTemporaryPrefix) || !name.ends_with(kTemporarySuffix)) return false;
  const std::string_view middle = name.substr(kTemporaryPrefix.size(), kTemporaryRandomChars);
  return std::all_of(middle.begin(), middle.end(),
                     [](char c) { return kNameAlphabet.find(c) != std::string_view::npos; });
}

std::size_t remove_abandoned_temporary_files(const fs::path& folder) {
  const std::size_t temporary =
      remove_abandoned_files(folder, [](std::string_view name) -> std::optional<LeftoverName> {
        if (!is_atomic_write_temporary_name(name)) return std::nullopt;
        return LeftoverName{};
      });
  // A temporary file named where a no-replace rename claimed its name first
  // leaves that claim if its writer is killed in between.
  return temporary + remove_abandoned_name_claims(folder);
}

bool remove_temporary_file_if_abandoned(const fs::path& path) {
  const std::string file_name = path.filename().string();
  if (!is_atomic_write_temporary_name(file_name)) return false;
  return remove_abandoned_files(path.parent_path(),
                                [&](std::string_view name) -> std::optional<LeftoverName> {
                                  if (name != file_name) return std::nullopt;
                                  return LeftoverName{};
                                }) == 1;
}

TempFile::~TempFile() {
  close_fd();
  if (!path_.empty()) ::unlink(path_.c_str());
}

TempFile::TempFile(TempFile&& other) noexcept
    : path_(std::exchange(other.path_, {})), fd_(std::exchange(other.fd_, -1)) {}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
  if (this != &other) {
    close_fd();
    if (!path_.empty()) ::unlink(path_.c_str());
    path_ = std::exchange(other.path_, {});
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void TempFile::close_fd() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Status TempFile::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error(last_os_error()));
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Status TempFile::sync() {
  if (::fsync(fd_) != 0) return fail(os_error(last_os_error()));
  return {};
}

Status TempFile::persist(const fs::path& target) {
  // Renamed before the descriptor closes: whatever lock the writer holds on the
  // file lasts as long as the temporary name.
  if (::rename(path_.c_str(), target.c_str()) != 0) {
    auto ec = last_os_error();
    close_fd();
    return fail(os_error(ec));
  }
  // What the file has become keeps no record of its writer.
  forget_maker(fd_);
  path_.clear();
  close_fd();
  return {};
}

Result<bool> TempFile::link_as(const fs::path& path) {
  switch (TRY(link_unnamed_file(fd_, path))) {
    case NameGiven::Linked:
      path_ = path;
      return true;
    case NameGiven::Taken:
      return false;
    case NameGiven::Unsupported:
      break;
  }
  return fail(os_error(std::make_error_code(std::errc::operation_not_supported)));
}

Result<NameGiven> TempFile::name_as(const fs::path& path) {
  // What takes the name keeps no record of its writer (see persist).
  if (path_.empty()) {
    const NameGiven given = TRY(link_unnamed_file(fd_, path));
    if (given == NameGiven::Linked) {
      forget_maker(fd_);
      close_fd();
    }
    return given;
  }
  // Moved while the descriptor, and so the writer's lock, is still open: the
  // file is never under its temporary name without the lock. Moved by a link
  // and an unlink where the file system keeps a removed file still open as a
  // hidden entry, it is closed before its temporary name goes (it has its
  // new name by then).
  const auto close_where_removal_lingers = [this] {
    if (!removal_lingers_while_open(fd_)) return;
    forget_maker(fd_);
    close_fd();
  };
  if (!TRY(rename_unless_taken(path_, path, close_where_removal_lingers))) {
    return NameGiven::Taken;
  }
  if (fd_ >= 0) forget_maker(fd_);
  path_.clear();
  close_fd();
  return NameGiven::Linked;
}

Result<TempFile> create_temp_file(const fs::path& dir, std::string_view prefix,
                                  std::size_t random_chars, std::string_view suffix) {
  int fd = -1;
  fs::path path = TRY(
      with_fresh_name(dir, prefix, random_chars, suffix, [&](const fs::path& p) -> Result<bool> {
        for (;;) {
          fd = ::open(p.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
          if (fd >= 0) return true;
          if (errno == EEXIST) return false;
          if (errno != EINTR) return fail(os_error(last_os_error()));
        }
      }));
  return TempFile(std::move(path), fd);
}

Result<TempFile> create_marked_temp_file(const fs::path& dir) {
  // A cleaner that found the name before the mark was taken may have removed
  // it; another name is drawn then (a few times: a file system that reports
  // changing identities is not retried for ever).
  constexpr int kRedraws = 8;
  for (int draw = 0;; ++draw) {
    TempFile created =
        TRY(create_temp_file(dir, kTemporaryPrefix, kTemporaryRandomChars, kTemporarySuffix));
    mark_in_use(created.fd());
    struct stat opened {};
    struct stat named {};
    if (draw == kRedraws ||
        (::fstat(created.fd(), &opened) == 0 && ::lstat(created.path().c_str(), &named) == 0 &&
         same_file(opened, named))) {
      return created;
    }
  }
}

namespace {

// Where the replacement failed, for the context line write_file_atomically adds.
enum class ReplaceStep { CreateTemporary, WriteTemporary, Refused, Replace };
struct ReplaceFailure {
  ReplaceStep step;
  Error cause;
  fs::path place;  // the folder (CreateTemporary) or the temporary file (WriteTemporary)
};

using Replacing = std::expected<void, ReplaceFailure>;

std::expected<TempFile, ReplaceFailure> named_temporary(const fs::path& dir) {
  auto created = create_marked_temp_file(dir);
  if (!created) {
    return std::unexpected(
        ReplaceFailure{ReplaceStep::CreateTemporary, std::move(created).error(), dir});
  }
  return std::move(*created);
}

// Writes `bytes` into `temp` and flushes them to disk: the content reaches the
// disk before the rename, so a crash leaves either the old file or the complete
// new one, never an empty one. `shown` names the temporary file in a failure.
Replacing fill(TempFile& temp, std::string_view bytes, const fs::path& destination,
               const ReplaceOptions& options, const fs::path& shown) {
  Status written = temp.write_all(bytes);
  if (written) written = temp.sync();
  if (!written) {
    return std::unexpected(
        ReplaceFailure{ReplaceStep::WriteTemporary, std::move(written).error(), shown});
  }
  if (options.keep_permissions) {
    struct stat old {};
    if (::stat(destination.c_str(), &old) == 0) (void)::fchmod(temp.fd(), old.st_mode & 07777);
  }
  return {};
}

// The temporary file, whole, takes the target's name once the check before
// naming passes; refused, it is left to its guard, which removes it.
Replacing name_over(TempFile& temp, const fs::path& destination, const ReplaceOptions& options) {
  if (options.before_naming) {
    if (Status checked = options.before_naming(); !checked) {
      return std::unexpected(ReplaceFailure{ReplaceStep::Refused, std::move(checked).error(), {}});
    }
  }
  if (Status moved = temp.persist(destination); !moved) {
    return std::unexpected(ReplaceFailure{ReplaceStep::Replace, std::move(moved).error(), {}});
  }
  return {};
}

Replacing replace_through_named_temporary(const fs::path& dir, std::string_view bytes,
                                          const fs::path& destination,
                                          const ReplaceOptions& options) {
  auto created = named_temporary(dir);
  if (!created) return std::unexpected(std::move(created).error());
  TempFile temp = std::move(*created);
  if (Replacing filled = fill(temp, bytes, destination, options, temp.path()); !filled) {
    return filled;
  }
  return name_over(temp, destination, options);
}

// The content goes into an unnamed file in the folder, which gets a temporary
// name only once it is complete and is then renamed over the target: a writer
// killed while writing leaves nothing, and one killed between the link and the
// rename leaves a name whose lock is free, which the next write into the folder
// removes. Where the system has no unnamed files, a named temporary file takes
// the same steps.
Replacing replace_in_folder(const fs::path& dir, std::string_view bytes,
                            const fs::path& destination, const ReplaceOptions& options) {
  auto opened = open_unnamed_file(dir, 0666);
  if (!opened) {
    return std::unexpected(
        ReplaceFailure{ReplaceStep::CreateTemporary, std::move(opened).error(), dir});
  }
  if (!*opened) return replace_through_named_temporary(dir, bytes, destination, options);
  TempFile temp(fs::path(), **opened);
  mark_in_use(temp.fd());
  // The name it is to be linked under, which a failure names.
  const fs::path planned =
      dir / random_name(kTemporaryPrefix, kTemporaryRandomChars, kTemporarySuffix);
  if (Replacing filled = fill(temp, bytes, destination, options, planned); !filled) return filled;

  Result<bool> linked = temp.link_as(planned);
  if (linked && !*linked) {
    auto named = with_fresh_name(dir, kTemporaryPrefix, kTemporaryRandomChars, kTemporarySuffix,
                                 [&](const fs::path& p) { return temp.link_as(p); });
    if (!named) linked = fail(std::move(named).error());
  }
  if (!linked) {
    // No links on this file system after all: write again through a named file.
    return replace_through_named_temporary(dir, bytes, destination, options);
  }
  return name_over(temp, destination, options);
}

// Replaces the target in its folder, then clears that folder of the temporary
// files of writers that died.
Replacing replace_through_temporary(const fs::path& target, std::string_view bytes,
                                    const ReplaceOptions& options) {
  fs::path destination = target;
  std::error_code ec;
  if (options.through_symlink && fs::is_symlink(target, ec)) {
    const fs::path resolved = fs::canonical(target, ec);
    if (!ec) destination = resolved;
  }
  fs::path dir = destination.parent_path();
  if (dir.empty()) dir = ".";
  Replacing replaced = replace_in_folder(dir, bytes, destination, options);
  if (replaced) remove_abandoned_temporary_files(dir);
  return replaced;
}

// The failure of an atomic write of `target`, with its context line.
Error atomic_write_error(ReplaceFailure failure, const fs::path& target) {
  switch (failure.step) {
    case ReplaceStep::CreateTemporary:
      return context_failed_to_create_secure_temp_file_in_dir(std::move(failure.cause),
                                                              failure.place);
    case ReplaceStep::WriteTemporary: {
      Error cause =
          Error(fmt::format("{} at path {}", failure.cause.message(), failure.place.string()));
      return context_failed_to_write_temporary_content_for_path(std::move(cause), target);
    }
    case ReplaceStep::Refused:
      return std::move(failure.cause);
    case ReplaceStep::Replace:
      break;
  }
  return context_failed_to_replace_path(std::move(failure.cause), target);
}

}  // namespace

BeforeRename noting_refusal(const BeforeRename& check, bool& refused) {
  return [&check, &refused]() -> Status {
    if (!check) return {};
    Status held = check();
    refused = !held;
    return held;
  };
}

Status write_file_atomically(const fs::path& target, std::string_view bytes,
                             const BeforeRename& before_naming) {
  auto replaced = replace_through_temporary(target, bytes, {.before_naming = before_naming});
  if (replaced) return {};
  return fail(atomic_write_error(std::move(replaced).error(), target));
}

Status write_file_atomically_in(const NoFollowFolder& folder, std::string_view name,
                                std::string_view bytes, const fs::path& shown,
                                const BeforeRename& before_naming) {
  const fs::path reach = folder.reach();
  auto replaced = replace_through_temporary(reach / name, bytes, {.before_naming = before_naming});
  if (replaced) return {};
  ReplaceFailure failure = std::move(replaced).error();
  if (failure.step == ReplaceStep::Refused) return fail(std::move(failure.cause));
  // The folder and the temporary file named as the user knows them, not by
  // the way the open folder was reached.
  const fs::path shown_folder = shown.parent_path().empty() ? fs::path(".") : shown.parent_path();
  const fs::path below = failure.place.lexically_relative(reach);
  if (!failure.place.empty() && !below.empty()) {
    failure.place = below == "." ? shown_folder : shown_folder / below;
  }
  return fail(atomic_write_error(std::move(failure), shown));
}

Status replace_file_contents(const fs::path& target, std::string_view bytes,
                             const ReplaceOptions& options) {
  auto replaced = replace_through_temporary(target, bytes, options);
  if (!replaced) return fail(std::move(replaced).error().cause);
  return {};
}

}  // namespace tallowick
