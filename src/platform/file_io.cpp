#include "platform/file_io.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>

namespace tallowick {
namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

std::FILE* open_for_reading(const std::filesystem::path& path) {
#ifdef _WIN32
  return ::_wfopen(path.c_str(), L"rb");
#else
  // "e": close-on-exec, so a program started meanwhile does not inherit the file.
  return std::fopen(path.c_str(), "rbe");
#endif
}

}  // namespace

Result<std::string> read_file_bytes(const std::filesystem::path& path) {
  errno = 0;
  std::unique_ptr<std::FILE, FileCloser> file(open_for_reading(path));
  if (!file) return fail(errno_error());
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const size_t n = std::fread(buffer, 1, sizeof buffer, file.get());
    bytes.append(buffer, n);
    if (n < sizeof buffer) {
      if (std::ferror(file.get())) return fail(errno_error());
      break;
    }
  }
  return bytes;
}

Result<std::vector<uint8_t>> read_file_byte_vector(const std::filesystem::path& path) {
  const std::string bytes = TRY(read_file_bytes(path));
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

}  // namespace tallowick
