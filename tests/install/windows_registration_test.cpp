/*
 * Checks registering and unregistering a font for the current Windows user without touching
 * Windows. A shell script takes the place of reg.exe and keeps values as files, while
 * font-resource calls go to a recorder. Exact argument lists and recorded calls are compared: the
 * registry value is written before the resource is added, and deleted again if the resource is
 * refused. The value name is derived from the font's family name, whose rules are checked
 * separately at the end.
 */
#include "install/windows_registration.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/windows_fonts.h"
#include "support/fake_programs.h"
#include "support/install_test_fonts.h"
#include "support/result_matchers.h"
#include "support/temp_home.h"

namespace tallowick {
namespace {
namespace fs = std::filesystem;
using testing::FakePrograms;
using testing::TestFontRecipe;

const std::string kKey = "HKCU\\Software\\Microsoft\\Windows NT\\CurrentVersion\\Fonts";

// A fake reg.exe with a value store: one file per value name, holding the data.
void add_fake_reg(FakePrograms& fakes, const std::string& add_tail = "exit 0") {
  fs::create_directories(fakes.scratch() / "values");
  std::string store = testing::shell_quote((fakes.scratch() / "values").string());
  // Arguments are read by position: `$1` is the verb, `$4` the value name and `$8` the data, so
  // the script relies on the order `add KEY /v NAME /t REG_SZ /d DATA /f`. Querying or deleting an
  // absent value exits with 1. `add_tail` runs after the data is stored and has to exit itself, or
  // the script falls through to `exit 2`.
  fakes.add("reg.exe",
            "store=" + store +
                "\n"
                "case \"$1\" in\n"
                "  add) printf '%s' \"$8\" > \"$store/$4\"; " +
                add_tail +
                ";;\n"
                "  query) [ -f \"$store/$4\" ] || exit 1; exit 0;;\n"
                "  delete) [ -f \"$store/$4\" ] || exit 1; /bin/rm -f \"$store/$4\"; exit 0;;\n"
                "esac\n"
                "exit 2");
}

// Lists the store as `name=data`. Directory order is unspecified, so an exact comparison is
// reliable only while at most one value is stored, as in these tests.
std::vector<std::string> stored_values(const FakePrograms& fakes) {
  std::vector<std::string> names;
  if (!fs::exists(fakes.scratch() / "values")) return names;
  for (const auto& e : fs::directory_iterator(fakes.scratch() / "values")) {
    names.push_back(e.path().filename().string() + "=" + testing::read_file(e.path()));
  }
  return names;
}

// Records every font-resource call; `add_result` is what adding reports.
struct ResourceRecorder {
  std::vector<std::string> calls;
  int add_result = 1;
  // Both callbacks hold a pointer to this recorder, so it must stay in place and outlive whoever
  // holds them.
  FontResourceCalls calls_fn() {
    return {[this](const fs::path& p) {
              calls.push_back("add " + p.string());
              return add_result;
            },
            [this](const fs::path& p) {
              calls.push_back("remove " + p.string());
              return 0;
            }};
  }
};

// Member order matters: `home` must exist before the font is written under it, and `recorder`
// comes before `scoped` so that it is destroyed after it. The fakes replace PATH, so reg.exe can
// be found only in tests that add it.
class WindowsRegistration : public ::testing::Test {
 protected:
  testing::HermeticHome home;
  FakePrograms fakes{FakePrograms::PathMode::Replace};
  ResourceRecorder recorder;
  ScopedFontResourceCalls scoped{recorder.calls_fn()};
  fs::path font =
      testing::write_test_ttf(home.work() / "Demo.ttf", testing::font_with_family("Demo Icons"));
};

// Registering through a symlink must use the resolved path, both as registry data and in the
// resource call, so that the entry does not depend on the link.
TEST_F(WindowsRegistration, RegisterAddsValueThenResource) {
  add_fake_reg(fakes);
  fs::path link = home.work() / "link.ttf";
  fs::create_symlink(font, link);

  ASSERT_TRUE(register_windows_font(link)) << "";

  std::string canonical = fs::canonical(font).string();
  EXPECT_EQ(fakes.calls("reg.exe"),
            (std::vector<std::vector<std::string>>{{"add", kKey, "/v", "Demo Icons (TrueType)",
                                                    "/t", "REG_SZ", "/d", canonical, "/f"}}));
  EXPECT_EQ(recorder.calls, std::vector<std::string>{"add " + canonical});
  EXPECT_EQ(stored_values(fakes), std::vector<std::string>{"Demo Icons (TrueType)=" + canonical});
}

// A result of 0 from adding the resource means refusal. The value has been written by then, so it
// has to be deleted again, or the registry would keep naming a font that was not accepted.
TEST_F(WindowsRegistration, RejectedResourceRollsTheValueBack) {
  add_fake_reg(fakes);
  recorder.add_result = 0;

  auto result = register_windows_font(font);

  ASSERT_FALSE(result);
  std::string canonical = fs::canonical(font).string();
  EXPECT_EQ(result.error().chain(),
            std::vector<std::string>{"Windows rejected font resource " + canonical});
  EXPECT_EQ(fakes.calls("reg.exe"),
            (std::vector<std::vector<std::string>>{
                {"add", kKey, "/v", "Demo Icons (TrueType)", "/t", "REG_SZ", "/d", canonical, "/f"},
                {"delete", kKey, "/v", "Demo Icons (TrueType)", "/f"}}));
  EXPECT_TRUE(stored_values(fakes).empty());
}

// The program's output is trimmed for the message, so ` partial ` and its newline become
// `partial`. The empty call list shows that the resource is added only after reg.exe has
// succeeded.
TEST_F(WindowsRegistration, FailedAddIsWordedAndSkipsGdi) {
  add_fake_reg(fakes, "printf ' partial \\n'; printf 'ERROR: Access is denied.\\n' >&2; exit 1");

  auto result = register_windows_font(font);

  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().chain(),
            std::vector<std::string>{
                "Windows font registration for Demo Icons (TrueType) failed with status exit code: "
                "1\nstdout:\npartial\nstderr:\nERROR: Access is denied."});
  EXPECT_TRUE(recorder.calls.empty());
}

TEST_F(WindowsRegistration, MissingRegExeCannotRun) {
  auto result = register_windows_font(font);

  ASSERT_FALSE(result);
  ASSERT_EQ(result.error().chain().size(), 2u);
  EXPECT_EQ(result.error().message(),
            "failed to run Windows font registration for Demo Icons (TrueType)");
  EXPECT_TRUE(recorder.calls.empty());
}

// The path is resolved before reg.exe is run, so a missing file leaves the registry alone.
TEST_F(WindowsRegistration, MissingFileCannotBeResolved) {
  add_fake_reg(fakes);
  fs::path missing = home.work() / "missing.ttf";

  auto result = register_windows_font(missing);

  ASSERT_FALSE(result);
  ASSERT_EQ(result.error().chain().size(), 2u);
  EXPECT_EQ(result.error().message(), "failed to resolve installed font " + missing.string());
  EXPECT_TRUE(fakes.calls("reg.exe").empty());
}

TEST_F(WindowsRegistration, UnregisterDeletesAnExistingValue) {
  add_fake_reg(fakes);
  ASSERT_TRUE(register_windows_font(font));
  // Clears only the resource calls. The reg.exe log still starts with the `add` from registering,
  // which is why the query is `calls[1]` and the delete `calls[2]`.
  recorder.calls.clear();

  ASSERT_TRUE(unregister_windows_font(font));

  auto calls = fakes.calls("reg.exe");
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[1], (std::vector<std::string>{"query", kKey, "/v", "Demo Icons (TrueType)"}));
  EXPECT_EQ(calls[2],
            (std::vector<std::string>{"delete", kKey, "/v", "Demo Icons (TrueType)", "/f"}));
  EXPECT_EQ(recorder.calls, std::vector<std::string>{"remove " + font.string()});
  EXPECT_TRUE(stored_values(fakes).empty());
}

// A query that exits with 1 means there is nothing to delete, which counts as success. The
// resource is removed all the same.
TEST_F(WindowsRegistration, UnregisterOfAnAbsentValueOnlyQueries) {
  add_fake_reg(fakes);

  ASSERT_TRUE(unregister_windows_font(font));

  EXPECT_EQ(
      fakes.calls("reg.exe"),
      (std::vector<std::vector<std::string>>{{"query", kKey, "/v", "Demo Icons (TrueType)"}}));
  EXPECT_EQ(recorder.calls, std::vector<std::string>{"remove " + font.string()});
}

// Without a family name there is no value name to look up, so the registry step is skipped.
// Removing the resource needs only the path and still happens.
TEST_F(WindowsRegistration, UnregisterOfAnUnreadableFileTouchesNoRegistry) {
  add_fake_reg(fakes);
  fs::path junk = home.work() / "junk.ttf";
  testing::write_file(junk, "not a font");

  ASSERT_TRUE(unregister_windows_font(junk));

  EXPECT_TRUE(fakes.calls("reg.exe").empty());
  EXPECT_EQ(recorder.calls, std::vector<std::string>{"remove " + junk.string()});
}

TEST_F(WindowsRegistration, UnregisterFailures) {
  {
    SCOPED_TRACE("reg.exe missing");
    auto result = unregister_windows_font(font);
    ASSERT_FALSE(result);
    ASSERT_EQ(result.error().chain().size(), 2u);
    EXPECT_EQ(result.error().message(),
              "failed to query the current-user Windows Fonts registry key");
  }
  {
    SCOPED_TRACE("delete fails");
    // The query succeeds, so the failure comes from the delete. It prints nothing on stdout, which
    // leaves an empty line under `stdout:` in the message.
    fakes.add("reg.exe", "[ \"$1\" = query ] && exit 0\nprintf 'denied' >&2\nexit 5");
    auto result = unregister_windows_font(font);
    ASSERT_FALSE(result);
    EXPECT_EQ(
        result.error().chain(),
        std::vector<std::string>{"Windows font unregistration for Demo Icons (TrueType) failed "
                                 "with status exit code: 5\nstdout:\n\nstderr:\ndenied"});
  }
}

// The first family record decides: when a Mac record leads, the name is unreadable, and the
// Windows record after it is not tried. A name of spaces alone is refused, but spaces around a
// real name are kept, so `  Spaced  ` ends up with three spaces before `(TrueType)`.
TEST(FontRegistryValueName, FamilyRules) {
  testing::HermeticHome home;
  struct Case {
    std::string label;
    TestFontRecipe recipe;
    std::string expected;  // empty: no readable family
  };
  std::vector<Case> cases = {
      {"windows record", testing::font_with_family("Plain"), "Plain (TrueType)"},
      {"spaces kept", testing::font_with_names({{3, 1, 0x409, 1, "  Spaced  "}}),
       "  Spaced   (TrueType)"},
      {"unicode platform", testing::font_with_names({{0, 3, 0, 1, "Uni"}}), "Uni (TrueType)"},
      {"blank family", testing::font_with_names({{3, 1, 0x409, 1, "   "}}), ""},
      {"mac record first", testing::font_with_names({{1, 0, 0, 1, "Mac"}, {3, 1, 0x409, 1, "Win"}}),
       ""},
      {"no family record", testing::font_with_names({{3, 1, 0x409, 2, "Regular"}}), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::path font = testing::write_test_ttf(home.work() / "f.ttf", c.recipe);
    auto name = font_registry_value_name(font);
    if (c.expected.empty()) {
      ASSERT_FALSE(name);
      EXPECT_EQ(name.error().chain(),
                std::vector<std::string>{"font " + font.string() + " has no readable family name"});
    } else {
      ASSERT_OK(name);
      EXPECT_EQ(*name, c.expected);
    }
  }
}

// Reading and parsing fail with different messages, each followed by one underlying cause, hence
// two entries in the chain.
TEST(FontRegistryValueName, UnreadableAndUnparsableFiles) {
  testing::HermeticHome home;
  fs::path missing = home.work() / "missing.ttf";
  auto unread = font_registry_value_name(missing);
  ASSERT_FALSE(unread);
  EXPECT_EQ(unread.error().message(), "failed to read font metadata from " + missing.string());
  EXPECT_EQ(unread.error().chain().size(), 2u);

  fs::path junk = home.work() / "junk.ttf";
  testing::write_file(junk, "garbage bytes");
  auto unparsed = font_registry_value_name(junk);
  ASSERT_FALSE(unparsed);
  EXPECT_EQ(unparsed.error().message(), "failed to parse font metadata from " + junk.string());
  EXPECT_EQ(unparsed.error().chain().size(), 2u);
}

}  // namespace
}  // namespace tallowick
