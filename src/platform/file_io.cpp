#include "platform/file_io.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>
#include <utility>

#include "platform/atomic_write.h"
#include "platform/shutdown.h"
#include "platform/unnamed_file.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tallowick {
namespace {

// Appends what `read_some` yields until it reports the end, refusing more than
// `max_bytes` in total. `read_some` returns the count read, 0 at the end, or -1.
template <typename Bytes, typename ReadSome>
Status read_all(Bytes& bytes, uint64_t max_bytes, ReadSome read_some) {
  char buffer[65536];
  for (;;) {
    const auto n = read_some(buffer, sizeof buffer);
    if (n < 0) return fail(errno_error());
    if (n == 0) return {};
    if (static_cast<uint64_t>(n) > max_bytes - bytes.size()) {
      return fail(file_size_limit_message(max_bytes));
    }
    bytes.insert(bytes.end(), buffer, buffer + n);
  }
}

#ifdef _WIN32

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

template <typename Bytes>
Result<Bytes> read_whole(const std::filesystem::path& path, uint64_t max_bytes) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (!ec && std::filesystem::is_directory(status)) {
    return fail(os_error(std::make_error_code(std::errc::is_a_directory)));
  }
  if (!ec && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
    return fail("not a regular file");
  }
  errno = 0;
  std::unique_ptr<std::FILE, FileCloser> file(::_wfopen(path.c_str(), L"rb"));
  if (!file) return fail(errno_error());
  const auto size = std::filesystem::file_size(path, ec);
  if (!ec && size > max_bytes) return fail(file_size_limit_message(max_bytes));
  Bytes bytes;
  if (!ec) bytes.reserve(static_cast<size_t>(size));
  TRY(read_all(bytes, max_bytes, [&](char* buffer, size_t capacity) -> long long {
    const size_t n = std::fread(buffer, 1, capacity, file.get());
    if (n == 0 && std::ferror(file.get())) return -1;
    return static_cast<long long>(n);
  }));
  return bytes;
}

#else

struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

template <typename Bytes>
Result<Bytes> read_whole(const std::filesystem::path& path, uint64_t max_bytes) {
  // Non-blocking: opening a FIFO for reading would otherwise wait for a writer.
  // Close-on-exec, so a program started meanwhile does not inherit the file.
  Descriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)};
  if (file.fd < 0) return fail(errno_error());
  struct stat info {};
  if (::fstat(file.fd, &info) != 0) return fail(errno_error());
  if (S_ISDIR(info.st_mode)) return fail(os_error(std::make_error_code(std::errc::is_a_directory)));
  if (!S_ISREG(info.st_mode)) return fail("not a regular file");
  if (static_cast<uint64_t>(info.st_size) > max_bytes) {
    return fail(file_size_limit_message(max_bytes));
  }
  Bytes bytes;
  bytes.reserve(static_cast<size_t>(info.st_size));
  TRY(read_all(bytes, max_bytes, [&](char* buffer, size_t capacity) -> ssize_t {
    for (;;) {
      const ssize_t n = ::read(file.fd, buffer, capacity);
      if (n >= 0 || errno != EINTR) return n;
    }
  }));
  return bytes;
}

#endif

}  // namespace

std::string file_size_limit_message(uint64_t max_bytes) {
  return fmt::format("file is larger than the limit of {} bytes", max_bytes);
}

Result<std::string> read_file_bytes(const std::filesystem::path& path, uint64_t max_bytes) {
  return read_whole<std::string>(path, max_bytes);
}

Result<std::vector<uint8_t>> read_file_byte_vector(const std::filesystem::path& path,
                                                   uint64_t max_bytes) {
  return read_whole<std::vector<uint8_t>>(path, max_bytes);
}

Result<bool> create_private_dir(const std::filesystem::path& path) {
  if (::mkdir(path.c_str(), 0700) == 0) return true;
  if (errno == EEXIST) return false;
  return fail(errno_error());
}

std::optional<FileStamp> file_stamp(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileStamp{static_cast<uint64_t>(st.st_size),
                   static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
                   static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                   static_cast<int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec};
}

Status write_whole_file(const std::filesystem::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail(errno_error());
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      Error error = errno_error();
      ::close(fd);
      return fail(std::move(error));
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) return fail(errno_error());
  return {};
}

Status write_whole_file(const std::filesystem::path& path, std::span<const uint8_t> bytes) {
  return write_whole_file(
      path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

Result<PositionalFile> PositionalFile::create(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail(errno_error());
  return PositionalFile(fd);
}

PositionalFile::PositionalFile(PositionalFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

PositionalFile::~PositionalFile() {
  if (fd_ >= 0) ::close(fd_);
}

Status PositionalFile::write_at(uint64_t offset, std::span<const uint8_t> bytes) const {
  if (fd_ < 0) return fail("file is closed");
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n =
        ::pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno_error());
    }
    done += static_cast<size_t>(n);
  }
  return {};
}

Status PositionalFile::close() {
  const int fd = std::exchange(fd_, -1);
  if (fd < 0) return {};
  if (::close(fd) != 0) return fail(errno_error());
  return {};
}

namespace {

// Copies the whole of `in`, from its start, into `out`. A program that is
// ending writes no block after the first, failing with the shutdown error: a
// file of one block is copied whole once begun.
Status copy_contents(int in, int out) {
  if (::lseek(in, 0, SEEK_SET) < 0) return fail(errno_error());
  char buffer[1 << 16];
  for (bool first = true;; first = false) {
    const ssize_t got = ::read(in, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(errno_error());
    }
    if (got == 0) return {};
    if (!first && shutdown_requested()) return fail(shutdown_error());
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = ::write(out, buffer + done, static_cast<size_t>(got - done));
      if (put < 0) {
        if (errno == EINTR) continue;
        return fail(errno_error());
      }
      done += put;
    }
  }
}

// Copies `in` into `draft` and gives it the name `target`, `before_naming`
// told first.
Result<NameGiven> copy_and_name(int in, TempFile& draft, const std::filesystem::path& target,
                                const BeforeNaming& before_naming) {
  TRY(copy_contents(in, draft.fd()));
  if (before_naming) TRY(before_naming(draft.fd()));
  return draft.name_as(target);
}

}  // namespace

Result<bool> copy_into_new_file(const std::filesystem::path& source,
                                const std::filesystem::path& target,
                                const BeforeNaming& before_naming) {
  // The source is opened first: its mode (a link's target's) bounds the copy's.
  struct Source {
    int fd;
    ~Source() {
      if (fd >= 0) ::close(fd);
    }
  } in{::open(source.c_str(), O_RDONLY | O_CLOEXEC)};
  if (in.fd < 0) return fail(errno_error());
  struct stat source_stat {};
  if (::fstat(in.fd, &source_stat) != 0) return fail(errno_error());
  const mode_t mode = source_stat.st_mode & 0644;
  // A name already taken costs no copy; one taken while copying is found when
  // the copy is given its name.
  struct stat existing {};
  if (::lstat(target.c_str(), &existing) == 0) return false;
  const std::filesystem::path folder =
      target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  // The copy takes its name only once whole: an unnamed file, or where the
  // system makes none a temporary file marked in use, which no listing of
  // pictures takes for one and which a later import or build removes should
  // this process die before the rename. Either goes with its guard on every
  // failure, a stop of an ending program among them.
  if (const std::optional<int> unnamed = TRY(open_unnamed_file(folder, mode))) {
    TempFile draft(std::filesystem::path(), *unnamed);
    const NameGiven given = TRY(copy_and_name(in.fd, draft, target, before_naming));
    if (given != NameGiven::Unsupported) return given == NameGiven::Linked;
  }
  TempFile draft = TRY(create_marked_temp_file(folder));
  struct stat draft_stat {};
  if (::fstat(draft.fd(), &draft_stat) == 0) (void)::fchmod(draft.fd(), draft_stat.st_mode & mode);
  const NameGiven given = TRY(copy_and_name(in.fd, draft, target, before_naming));
  return given == NameGiven::Linked;
}

void narrow_permissions_to(const std::filesystem::path& path,
                           const std::filesystem::path& limit) {
  struct stat allowed {};
  struct stat current {};
  if (::stat(limit.c_str(), &allowed) != 0 || ::lstat(path.c_str(), &current) != 0) return;
  if (!S_ISREG(current.st_mode)) return;
  const mode_t bits = current.st_mode & 07777;
  const mode_t narrowed = bits & (allowed.st_mode & 07777);
  if (narrowed != bits) (void)::chmod(path.c_str(), narrowed);
}

Status write_new_file(const std::filesystem::path& path, std::span<const uint8_t> bytes) {
  errno = 0;
  std::FILE* file = std::fopen(path.c_str(), "wbx");
  if (!file) return fail(errno_error());
  const size_t written = std::fwrite(bytes.data(), 1, bytes.size(), file);
  const bool write_failed = written != bytes.size() || std::fflush(file) != 0;
  Error e = write_failed ? errno_error() : Error();
  if (std::fclose(file) != 0 && !write_failed) return fail(errno_error());
  if (write_failed) return fail(std::move(e));
  return {};
}

}  // namespace tallowick
