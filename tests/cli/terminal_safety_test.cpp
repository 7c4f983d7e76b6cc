// The built program's text output never passes a control character from a
// name, path or error on to the terminal; JSON escapes them as before.
#include <gtest/gtest.h>

#include "platform/process.h"
#include "support/temp_home.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;

std::string run_out(const std::vector<std::string>& args, bool stderr_too = false) {
  std::vector<std::string> argv{TALLOWICK_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  auto ran = run_process(argv);
  EXPECT_TRUE(ran.has_value());
  if (!ran) return "";
  return stderr_too ? ran->stdout_text + ran->stderr_text : ran->stdout_text;
}

bool has_control(const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c < 0x20 && c != '\n') || c == 0x7F) return true;
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      return true;
    }
  }
  return false;
}

TEST(TerminalSafety, NamesAndErrorsReachTheTerminalWithoutControlCharacters) {
  testing::HermeticHome home;
  ASSERT_NE(run_out({"new-project", "demo"}), "");
  const fs::path manifest = home.work() / "demo" / "tallowick.toml";
  std::string text = testing::read_file(manifest);
  const std::string hostile = "Demo\\u001b]0;owned\\u0007\\u009b2J";
  text.replace(text.find("font_name = \"Demo\""), 18, "font_name = \"" + hostile + "\"");
  testing::write_file(manifest, text);

  const std::string listed = run_out({"list", "projects"});
  EXPECT_FALSE(has_control(listed)) << listed;
  EXPECT_NE(listed.find("font: Demo\xEF\xBF\xBD]0;owned\xEF\xBF\xBD\xEF\xBF\xBD"
                        "2J"),
            std::string::npos)
      << listed;
  // JSON output escapes control characters as it always has.
  const std::string json = run_out({"list", "projects", "--json"});
  EXPECT_NE(json.find("\\u001b]0;owned\\u0007"), std::string::npos) << json;

  // A failure naming a hostile folder.
  fs::create_directories(home.work() / "bad\x1b[2Jname");
  const std::string failed =
      run_out({"use-project", (home.work() / "bad\x1b[2Jname").string(), "build"}, true);
  EXPECT_FALSE(has_control(failed)) << failed;
}

}  // namespace
}  // namespace tallowick
