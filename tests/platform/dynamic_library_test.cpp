/*
 * Loads the real image module and looks up its entry point, then checks that files the loader
 * cannot open come back as errors naming the file.
 */
#include "platform/dynamic_library.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/result_matchers.h"
#include "support/temp_home.h"

namespace tallowick {
namespace {

TEST(DynamicLibrary, OpensTheImageModuleAndFindsItsEntry) {
  auto self = current_executable_path();
  ASSERT_TRUE(self.has_value());
  EXPECT_TRUE(std::filesystem::is_regular_file(*self));

  // The module is expected in the same folder as the program's binary, so both must be built
  // before this test runs.
  auto library = open_dynamic_library(std::filesystem::path(TALLOWICK_BINARY).parent_path() /
                                      "tallowick-imaging.so");
  ASSERT_OK(library);
  EXPECT_NE(dynamic_library_symbol(*library, "tallowick_imaging_api"), nullptr);
  EXPECT_EQ(dynamic_library_symbol(*library, "no_such_symbol"), nullptr);
}

TEST(DynamicLibrary, MissingOrBrokenFileIsAnErrorWithTheLoaderText) {
  // Must come before the paths below: it makes its own work folder the current one, where
  // broken.so is then written.
  testing::HermeticHome home;
  const std::filesystem::path broken = std::filesystem::current_path() / "broken.so";
  // The unnamed stream closes at the end of this statement, so the text is in the file before the
  // loader reads it.
  std::ofstream(broken) << "not a library";
  const std::filesystem::path missing = std::filesystem::current_path() / "missing.so";
  for (const auto& path : {broken, missing}) {
    SCOPED_TRACE(path.string());
    auto library = open_dynamic_library(path);
    ASSERT_FALSE(library.has_value());
    EXPECT_NE(library.error().message().find(path.filename().string()), std::string::npos)
        << library.error().message();
  }
}

}  // namespace
}  // namespace tallowick
