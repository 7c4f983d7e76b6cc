#include "platform/atomic_write.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <expected>
#include <functional>
#include <random>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/clock.h"
#include "platform/env.h"
#include "platform/file_contexts.h"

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

}  // namespace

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

Status TempFile::sync_and_close() {
  if (::fsync(fd_) != 0) {
    auto ec = last_os_error();
    close_fd();
    return fail(os_error(ec));
  }
  int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0) return fail(os_error(last_os_error()));
  return {};
}

Status TempFile::persist(const fs::path& target) {
  close_fd();
  if (::rename(path_.c_str(), target.c_str()) != 0) return fail(os_error(last_os_error()));
  path_.clear();
  return {};
}

Result<TempFile> create_temp_file(const fs::path& dir, std::string_view prefix,
                                  std::size_t random_chars, std::string_view suffix) {
  NameGenerator& generator = thread_generator();
  uint32_t collisions = 0;
  for (uint32_t attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
    if (collisions == kCollisionsBeforeReseed) generator.reseed_from_system();
    std::string name(prefix);
    for (std::size_t i = 0; i < random_chars; ++i) name.push_back(generator.next_char());
    name.append(suffix);
    fs::path path = dir / name;
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return TempFile(std::move(path), fd);
    if (errno == EEXIST) {
      ++collisions;
      continue;
    }
    if (errno == EINTR) continue;
    return fail(os_error(last_os_error()));
  }
  return fail("too many temporary files exist");
}

namespace {

// Where the replacement failed, for the context line write_file_atomically adds.
enum class ReplaceStep { CreateTemporary, WriteTemporary, Replace };
struct ReplaceFailure {
  ReplaceStep step;
  Error cause;
  fs::path place;  // the folder (CreateTemporary) or the temporary file (WriteTemporary)
};

std::expected<void, ReplaceFailure> replace_through_temporary(const fs::path& target,
                                                              std::string_view bytes,
                                                              const ReplaceOptions& options) {
  fs::path destination = target;
  std::error_code ec;
  if (options.through_symlink && fs::is_symlink(target, ec)) {
    const fs::path resolved = fs::canonical(target, ec);
    if (!ec) destination = resolved;
  }
  fs::path dir = destination.parent_path();
  if (dir.empty()) dir = ".";

  auto created = create_temp_file(dir, ".tallowick-", 6, ".tmp");
  if (!created) {
    return std::unexpected(
        ReplaceFailure{ReplaceStep::CreateTemporary, std::move(created).error(), dir});
  }
  TempFile temp = std::move(*created);

  // The content reaches the disk before the rename, so a crash leaves either
  // the old file or the complete new one, never an empty one.
  Status written = temp.write_all(bytes);
  if (written) written = temp.sync_and_close();
  if (!written) {
    return std::unexpected(
        ReplaceFailure{ReplaceStep::WriteTemporary, std::move(written).error(), temp.path()});
  }
  if (options.keep_permissions) {
    const fs::file_status old = fs::status(destination, ec);
    if (!ec && fs::exists(old)) fs::permissions(temp.path(), old.permissions(), ec);
  }
  if (Status moved = temp.persist(destination); !moved) {
    return std::unexpected(ReplaceFailure{ReplaceStep::Replace, std::move(moved).error(), {}});
  }
  return {};
}

}  // namespace

Status write_file_atomically(const fs::path& target, std::string_view bytes) {
  auto replaced = replace_through_temporary(target, bytes, {});
  if (replaced) return {};
  ReplaceFailure failure = std::move(replaced).error();
  switch (failure.step) {
    case ReplaceStep::CreateTemporary:
      return fail(context_failed_to_create_secure_temp_file_in_dir(std::move(failure.cause),
                                                                   failure.place));
    case ReplaceStep::WriteTemporary: {
      Error cause =
          Error(fmt::format("{} at path {}", failure.cause.message(), failure.place.string()));
      return fail(context_failed_to_write_temporary_content_for_path(std::move(cause), target));
    }
    case ReplaceStep::Replace:
      break;
  }
  return fail(context_failed_to_replace_path(std::move(failure.cause), target));
}

Status replace_file_contents(const fs::path& target, std::string_view bytes,
                             const ReplaceOptions& options) {
  auto replaced = replace_through_temporary(target, bytes, options);
  if (!replaced) return fail(std::move(replaced).error().cause);
  return {};
}

}  // namespace tallowick
