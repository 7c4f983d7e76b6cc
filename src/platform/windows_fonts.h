// The GDI font-resource calls of the Windows font registration, replaceable.
//
// On Windows they are AddFontResourceExW / RemoveFontResourceExW with flags 0;
// elsewhere a stand-in records each call and reports success (1), so the
// Windows branch runs here. Tests swap in their own calls with
// ScopedFontResourceCalls.
#pragma once

#include <filesystem>
#include <functional>
#include <vector>

namespace tallowick {

// Makes the font file available to running programs; the number of fonts
// added, 0 when Windows rejected the file.
int add_font_resource(const std::filesystem::path& font);
// Withdraws the font file from running programs; non-zero on success.
int remove_font_resource(const std::filesystem::path& font);

struct FontResourceCalls {
  std::function<int(const std::filesystem::path&)> add;
  std::function<int(const std::filesystem::path&)> remove;
};

// Replaces the calls for the scope's life; a call left empty keeps the one
// that was in force.
class ScopedFontResourceCalls {
 public:
  explicit ScopedFontResourceCalls(FontResourceCalls replacement);
  ~ScopedFontResourceCalls();
  ScopedFontResourceCalls(const ScopedFontResourceCalls&) = delete;
  ScopedFontResourceCalls& operator=(const ScopedFontResourceCalls&) = delete;

 private:
  FontResourceCalls saved_;
};

// What the stand-in recorded (outside Windows), oldest first.
struct FontResourceCall {
  enum class Kind { Add, Remove };
  Kind kind;
  std::filesystem::path font;
  bool operator==(const FontResourceCall&) const = default;
};
std::vector<FontResourceCall> recorded_font_resource_calls();
void clear_recorded_font_resource_calls();

}  // namespace tallowick
