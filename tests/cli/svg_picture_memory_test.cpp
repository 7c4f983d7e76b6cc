// A build of SVGs that embed large photos, on every processor, peaks within
// the memory budget that every picture shares plus the program's own (a build
// of one small icon's peak): the pixels one worker's drawing freed go back,
// rather than stay with that worker while the next drawing, on another, takes
// new memory. Measured as the peak resident memory of the real program.
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/base64.h"
#include "imaging/memory_budget.h"
#include "support/eventually.h"
#include "support/png_test_files.h"
#include "support/run_tallowick.h"
#include "support/temp_home.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;

// A 2500 x 2500 RGB picture of a photo's size: smooth colours of its own.
std::string photo_png(uint32_t seed) {
  testing::PngLayout layout;
  layout.width = layout.height = 2500;
  layout.colour_type = 2;
  layout.samples.reserve(size_t{3} * layout.width * layout.height);
  for (uint32_t y = 0; y < layout.height; ++y) {
    for (uint32_t x = 0; x < layout.width; ++x) {
      layout.samples.insert(layout.samples.end(),
                            {static_cast<uint16_t>((seed * 40 + y / 10) % 256),
                             static_cast<uint16_t>((x / 10) % 256), static_cast<uint16_t>(seed)});
    }
  }
  return testing::png_file_bytes(layout);
}

// The peak resident memory, in bytes, of the program run with `args` (its
// output dropped), once it has ended with 0; -1 when it did not.
int64_t peak_of(const std::vector<std::string>& args) {
  std::vector<std::string> argv{TALLOWICK_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> pointers;
  for (std::string& arg : argv) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    if (null < 0 || ::dup2(null, 1) < 0) ::_exit(90);
    ::execv(pointers[0], pointers.data());
    ::_exit(91);
  }
  if (pid < 0) return -1;
  int status = 0;
  rusage usage{};
  const bool ended = testing::eventually(
      [&] { return ::wait4(pid, &status, WNOHANG, &usage) == pid; }, std::chrono::seconds(300));
  if (!ended) {
    ::kill(pid, SIGKILL);
    ::wait4(pid, &status, 0, &usage);
    ADD_FAILURE() << "the build did not end within 300 s";
    return -1;
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  return int64_t{usage.ru_maxrss} * 1024;
}

TEST(SvgPictureMemory, SvgsEmbeddingPhotosBuiltOnEveryProcessorPeakWithinTheBudget) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "under the address sanitizer every allocation, the picture libraries' too, "
                  "goes through the sanitizer's allocator, which holds freed memory in its "
                  "quarantine: the peak says nothing of the C library's allocator that a "
                  "build uses (bench/picture_memory.sh gives the figures)";
#endif
  testing::HermeticHome home;
  ASSERT_EQ(testing::run_tallowick({"new-project", "icon"}).status, 0);
  testing::write_file(home.work() / "icon/images/a.png", testing::small_picture_png(1));
  const int64_t own = peak_of({"use-project", "icon", "build"});
  ASSERT_GT(own, 0);

  ASSERT_EQ(testing::run_tallowick({"new-project", "photos"}).status, 0);
  std::vector<std::string> urls;
  for (uint32_t seed = 0; seed < 4; ++seed) {
    urls.push_back("data:image/png;base64," + base64_encode(photo_png(seed)));
  }
  for (int n = 0; n < 16; ++n) {
    std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="100" height="100">)";
    for (int i = 0; i < 4; ++i) {
      svg += fmt::format(R"(<image x="{}" y="{}" width="50" height="50" href="{}"/>)", i % 2 * 50,
                         i / 2 * 50, urls[(n + i) % 4]);
    }
    svg += "</svg>";
    testing::write_file(home.work() / fmt::format("photos/images/photos-{:02}.svg", n), svg);
  }
  const int64_t peak = peak_of({"use-project", "photos", "build"});
  ASSERT_GT(peak, 0);
  const auto budget = static_cast<int64_t>(shared_picture_memory_budget().total_bytes());
  EXPECT_LE(peak, budget + own) << fmt::format("peak {} MiB, budget {} MiB, own {} MiB", peak >> 20,
                                               budget >> 20, own >> 20);
}

}  // namespace
}  // namespace tallowick
