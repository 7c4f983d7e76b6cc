/*
 * Turns a recipe into TrueType bytes by running a fontTools script in a temporary folder. The
 * recipe's JSON text serves twice, as the script's input and as the key of a cache shared by the
 * whole process, so equal recipes are built once. Writing a font to a path goes through the same
 * cache.
 */
#include "support/install_test_fonts.h"

#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "platform/process.h"
#include "support/temp_home.h"

namespace tallowick::testing {
namespace {

// Glyph names follow the position in the code point list: the default recipe maps 0xF0000 to g0
// and 0xF0001 to g1. Name records, when given, replace the whole table that setupNameTable made,
// the family name included.
constexpr const char* kBuilder = R"PY(
import json, sys
from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen
recipe = json.load(open(sys.argv[1]))
cps = recipe["codepoints"]
order = [".notdef"] + ["g%d" % i for i in range(len(cps))]
fb = FontBuilder(1000, isTTF=True)
fb.setupGlyphOrder(order)
fb.setupCharacterMap({cp: "g%d" % i for i, cp in enumerate(cps)})
def square():
    pen = TTGlyphPen(None)
    pen.moveTo((100, 0)); pen.lineTo((100, 700)); pen.lineTo((500, 700)); pen.lineTo((500, 0))
    pen.closePath()
    return pen.glyph()
fb.setupGlyf({n: square() for n in order})
fb.setupHorizontalMetrics({n: (600, 100) for n in order})
fb.setupHorizontalHeader(ascent=800, descent=-200)
fb.setupNameTable({"familyName": recipe["family"], "styleName": "Regular"}, mac=False)
if recipe["names"]:
    table = fb.font["name"]
    table.names = []
    for p, e, l, i, text in recipe["names"]:
        table.setName(text, i, p, e, l)
fb.setupOS2(sTypoAscender=800, sTypoDescender=-200, usWinAscent=800, usWinDescent=200,
            )
fb.setupPost(isFixedPitch=1)
fb.save(sys.argv[2])
)PY";

std::string recipe_key(const TestFontRecipe& recipe) {
  nlohmann::json j;
  j["family"] = recipe.family;
  j["codepoints"] = recipe.codepoints;
  j["names"] = nlohmann::json::array();
  for (const auto& n : recipe.names) {
    // The script unpacks each record by position, so this order must match its loop over p, e, l,
    // i and text.
    j["names"].push_back({n.platform_id, n.encoding_id, n.language_id, n.name_id, n.text});
  }
  return j.dump();
}

}  // namespace

std::string make_test_ttf(const TestFontRecipe& recipe) {
  static std::mutex mutex;
  static std::map<std::string, std::string> cache;
  std::string key = recipe_key(recipe);
  // Held through the build, so two threads that ask for the same new recipe do not both build it.
  std::lock_guard lock(mutex);
  if (auto it = cache.find(key); it != cache.end()) return it->second;
  TempDir dir;
  write_file(dir / "build.py", kBuilder);
  write_file(dir / "recipe.json", key);
  auto run = run_process({"/usr/bin/python3", (dir / "build.py").string(),
                          (dir / "recipe.json").string(), (dir / "font.ttf").string()});
  // Throwing here leaves the cache without an entry, so a later call with this recipe tries again.
  if (!run || !run->success()) {
    throw std::runtime_error("fontTools could not build the test font: " +
                             (run ? run->stderr_text : run.error().full_text()));
  }
  std::string bytes = read_file(dir / "font.ttf");
  cache.emplace(key, bytes);
  return bytes;
}

std::filesystem::path write_test_ttf(const std::filesystem::path& path,
                                     const TestFontRecipe& recipe) {
  write_file(path, make_test_ttf(recipe));
  return path;
}

}  // namespace tallowick::testing
