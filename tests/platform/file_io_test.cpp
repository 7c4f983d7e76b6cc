/*
 * Checks the whole-file readers and the positional writer against real entries in a fresh
 * temporary folder. One reader gives a string, the other a byte vector; the refusal cases run both
 * and expect the same error text from each. The writer is checked by reading its closed file back
 * through a plain stream.
 */
#include "platform/file_io.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "support/temp_home.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;

// The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
// before the caller goes on to read it.
void write(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

TEST(ReadFileBytes, ReadsRegularFilesWholeAndWithinTheLimit) {
  testing::TempDir dir;
  const std::string bytes = std::string(200000, 'x') + "end";
  write(dir / "f", bytes);
  EXPECT_EQ(read_file_bytes(dir / "f").value(), bytes);
  // The limit is inclusive: a file of exactly that many bytes is read, while 1000 bytes against
  // 999 are refused in the next test.
  EXPECT_EQ(read_file_bytes(dir / "f", bytes.size()).value(), bytes);
  EXPECT_EQ(read_file_byte_vector(dir / "f").value(),
            std::vector<uint8_t>(bytes.begin(), bytes.end()));
  write(dir / "empty", "");
  EXPECT_EQ(read_file_bytes(dir / "empty", 0).value(), "");
}

// Nothing in a file's place may hang the program or feed it without end.
TEST(ReadFileBytes, RefusesWhatIsNotARegularFileWithoutWaiting) {
  testing::TempDir dir;
  // The FIFO has no writer, so a plain blocking open for reading would wait here forever.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir / "zero");
  fs::create_directory(dir / "folder");
  write(dir / "big", std::string(1000, 'x'));
  struct Case {
    fs::path path;
    uint64_t limit;
    std::string message;
  };
  const Case cases[] = {
      {dir / "fifo", kNoFileSizeLimit, "not a regular file"},
      {dir / "zero", kNoFileSizeLimit, "not a regular file"},
      {dir / "folder", kNoFileSizeLimit, "Is a directory (os error 21)"},
      {dir / "missing", kNoFileSizeLimit, "No such file or directory (os error 2)"},
      {dir / "big", 999, "file is larger than the limit of 999 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    const auto text = read_file_bytes(c.path, c.limit);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().full_text(), c.message);
    const auto octets = read_file_byte_vector(c.path, c.limit);
    ASSERT_FALSE(octets);
    EXPECT_EQ(octets.error().full_text(), c.message);
  }
}

TEST(ReadFileBytes, HugeSparseFileIsRefusedFromItsSize) {
  testing::TempDir dir;
  write(dir / "huge", "");
  // Sets the length to 4 GiB without writing data. The limit, 64 << 20 = 67108864 bytes, must be
  // applied without reading up to it.
  fs::resize_file(dir / "huge", uint64_t{4} << 30);
  const auto text = read_file_bytes(dir / "huge", uint64_t{64} << 20);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().full_text(), "file is larger than the limit of 67108864 bytes");
}

}  // namespace
}  // namespace tallowick

namespace tallowick {
namespace {

TEST(PositionalFile, PiecesInAnyOrderMakeTheFileAndFailuresCarryTheSystemText) {
  testing::TempDir dir;
  auto file = PositionalFile::create(dir / "f.bin");
  ASSERT_TRUE(file);
  const std::vector<uint8_t> tail = {'d', 'e'};
  const std::vector<uint8_t> head = {'a', 'b'};
  // The tail goes first, at offset 3, and the head fills 0 and 1, so offset 2 is never written.
  ASSERT_TRUE(file->write_at(3, tail));
  ASSERT_TRUE(file->write_at(0, head));
  ASSERT_TRUE(file->close());
  std::ifstream in(dir / "f.bin", std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(bytes, std::string("ab\0de", 5));  // a gap reads as zero

  const auto missing = PositionalFile::create(dir / "none" / "f.bin");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace tallowick
