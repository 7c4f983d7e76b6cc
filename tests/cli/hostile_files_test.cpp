// Small files a user may be sent that once crashed the program or made it set
// aside gigabytes, run through the built program on disk: each fails at once
// with its own text, and the program stays small while it does.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/process.h"
#include "support/png_test_files.h"
#include "support/temp_home.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;

ProcessOutput run_tallowick(const std::vector<std::string>& args) {
  std::vector<std::string> argv{TALLOWICK_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  ProcessOptions options;
  options.time_limit = std::chrono::minutes(2);  // a hang fails the test, not the suite
  auto ran = run_process(argv, options);
  EXPECT_TRUE(ran.has_value());
  if (!ran) return {};
  EXPECT_FALSE(ran->timed_out) << args.back();
  return *ran;
}

// The most resident memory any child of this test has held, in MiB.
long largest_child_mib() {
  struct rusage usage {};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  return usage.ru_maxrss / 1024;
}

// The manifest reader's error text at a place: the line quoted, a marker under
// the column (ASCII lines).
std::string parse_error(int line, int column, const std::string& text, const std::string& what) {
  const std::string number = std::to_string(line);
  const std::string gutter(number.size(), ' ');
  return "TOML parse error at line " + number + ", column " + std::to_string(column) + "\n" +
         gutter + " |\n" + number + " | " + text + "\n" + gutter + " | " +
         std::string(column - 1, ' ') + "^\n" + what;
}

// A 40,000-part key behind every spelling the reader accepts before it is
// refused by listing and by a build alike, which name the manifest; the project
// beside it is still listed.
TEST(HostileFiles, DeepManifestBehindAnySpellingIsRefusedWithoutACrash) {
  testing::HermeticHome home;
  ASSERT_TRUE(run_tallowick({"new-project", "good"}).success());
  ASSERT_TRUE(run_tallowick({"new-project", "deep"}).success());
  const fs::path manifest = home.work() / "deep" / "tallowick.toml";
  const std::string nesting = "keys, tables and arrays nest deeper than the limit of 128 levels";
  std::string key = "k";
  for (int i = 1; i < 40000; ++i) key += ".k";
  struct Case {
    std::string name;
    std::string text;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"byte-order mark", "\xEF\xBB\xBF" + key + " = 1\n",
       parse_error(1, 257, key + " = 1", nesting)},
      {"byte-order mark and a header", "\xEF\xBB\xBF[" + key + "]\n",
       parse_error(1, 258, "[" + key + "]", nesting)},
      {"CRLF line endings below a table", "a = 1\r\n[t]\r\n" + key + " = 1\r\n",
       parse_error(3, 255, key + " = 1", nesting)},
      {"comment and strings holding brackets and dots",
       "# [[x]] '\"\na = \"[[.]]\\\"{\"\nb = '''\n[[c.d]]\n'''\n" + key + " = 1\n",
       parse_error(6, 257, key + " = 1", nesting)},
      {"malformed line before", "a = \n" + key + " = 1\n",
       parse_error(1, 5, "a = ", "Error while parsing key-value pair: expected value, saw '\\n'")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::write_file(manifest, c.text);
    const ProcessOutput listed = run_tallowick({"list", "projects"});
    EXPECT_EQ(listed.exit_code, 0);
    EXPECT_EQ(listed.stdout_text, "projects:\n  - good (good, font: Good)\n");
    EXPECT_EQ(listed.stderr_text, "warning: " + manifest.string() + ": failed to parse " +
                                      manifest.string() + ": " + c.error + "\n");
    const ProcessOutput built = run_tallowick({"use-project", "deep", "build"});
    EXPECT_EQ(built.exit_code, 1);
    EXPECT_EQ(built.stderr_text, "failed to parse " + manifest.string() + ": " + c.error + "\n");
  }
}

// A 41-byte PNG whose text or suggested-palette chunk declares 2 GiB fails the
// build at once, naming the file, without setting that memory aside.
TEST(HostileFiles, PngChunkDeclaringGigabytesFailsTheBuildAtOnce) {
  testing::HermeticHome home;
  const std::string header =
      testing::png_file_bytes(testing::patterned_png(16, 16, 6, 8, false, 1)).substr(0, 33);
  for (const char* type : {"tEXt", "zTXt", "iTXt", "sPLT"}) {
    SCOPED_TRACE(type);
    const std::string project = std::string("p-") + type;
    ASSERT_TRUE(run_tallowick({"new-project", project}).success());
    const fs::path picture = home.work() / project / "images" / "hostile.png";
    const std::string file = header + testing::png_chunk_header(type, 0x7FFFFFFF);
    ASSERT_EQ(file.size(), 41u);
    testing::write_file(picture, file);
    const ProcessOutput built = run_tallowick({"use-project", project, "build"});
    EXPECT_EQ(built.exit_code, 1);
    EXPECT_EQ(built.stderr_text, "failed to decode image " + picture.string() + ": PNG chunk " +
                                     type + " declares 2147483647 bytes, more than the file holds\n");
  }
  // Resident memory, unlike address space, is measured alike with and without
  // the sanitizers; a normal build stays far below this.
  EXPECT_LT(largest_child_mib(), 1024);
}

// An interlaced 16-bit RGBA PNG keeps every row at 8 bytes a pixel while it
// decodes: at 7000 x 7000 that and its picture exceed the per-picture limit, so
// it is refused from its header (the file holds no more than that), as a plain
// one of the same size is not.
TEST(HostileFiles, InterlacedPngIsRefusedWhenItsRowsExceedTheLimit) {
  testing::HermeticHome home;
  ASSERT_TRUE(run_tallowick({"new-project", "big"}).success());
  const fs::path picture = home.work() / "big" / "images" / "big.png";
  const auto header_only = [](bool interlaced) {
    const std::string header("\0\0\x1b\x58\0\0\x1b\x58\x10\x06\0\0", 12);  // 7000², 16-bit RGBA
    return std::string("\x89PNG\r\n\x1a\n") +
           testing::png_chunk("IHDR", header + (interlaced ? '\1' : '\0')) +
           testing::png_chunk("IDAT", "x") + testing::png_chunk("IEND", "");
  };
  testing::write_file(picture, header_only(true));
  const ProcessOutput refused = run_tallowick({"use-project", "big", "build"});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.stderr_text, "failed to decode image " + picture.string() +
                                     ": image of 7000x7000 pixels exceeds the 512 MiB memory "
                                     "limit\n");
  testing::write_file(picture, header_only(false));
  const ProcessOutput plain = run_tallowick({"use-project", "big", "build"});
  EXPECT_EQ(plain.exit_code, 1);  // its data is cut short
  EXPECT_EQ(plain.stderr_text.find("exceeds the 512 MiB memory limit"), std::string::npos)
      << plain.stderr_text;
  EXPECT_LT(largest_child_mib(), 1024);
}

}  // namespace
}  // namespace tallowick
