/*
 * Sends font calls through one process-wide pair of replaceable functions, which starts as the GDI
 * calls on Windows and as recorders elsewhere. A scoped replacement changes that pair and its
 * destructor puts the saved one back, so nested scopes must end in reverse order.
 */
#include "platform/windows_fonts.h"

#include <mutex>

#ifdef _WIN32
#include <windows.h>
#endif

namespace tallowick {
namespace {

// Guards the recorded list only; the pair in current() is read and replaced without it.
std::mutex& calls_mutex() {
  static std::mutex m;
  return m;
}

std::vector<FontResourceCall>& recorded() {
  static std::vector<FontResourceCall> calls;
  return calls;
}

#ifdef _WIN32
int real_add(const std::filesystem::path& font) {
  return ::AddFontResourceExW(font.c_str(), 0, nullptr);
}
int real_remove(const std::filesystem::path& font) {
  return ::RemoveFontResourceExW(font.c_str(), 0, nullptr) ? 1 : 0;
}
#else
int real_add(const std::filesystem::path& font) {
  std::lock_guard lock(calls_mutex());
  recorded().push_back({FontResourceCall::Kind::Add, font});
  return 1;
}
int real_remove(const std::filesystem::path& font) {
  std::lock_guard lock(calls_mutex());
  recorded().push_back({FontResourceCall::Kind::Remove, font});
  return 1;
}
#endif

FontResourceCalls& current() {
  static FontResourceCalls calls{real_add, real_remove};
  return calls;
}

}  // namespace

int add_font_resource(const std::filesystem::path& font) { return current().add(font); }
int remove_font_resource(const std::filesystem::path& font) { return current().remove(font); }

ScopedFontResourceCalls::ScopedFontResourceCalls(FontResourceCalls replacement)
    : saved_(current()) {
  // Replacing only `add`, for example, leaves `remove` going to the call already in force.
  if (replacement.add) current().add = std::move(replacement.add);
  if (replacement.remove) current().remove = std::move(replacement.remove);
}

ScopedFontResourceCalls::~ScopedFontResourceCalls() { current() = std::move(saved_); }

std::vector<FontResourceCall> recorded_font_resource_calls() {
  std::lock_guard lock(calls_mutex());
  // The returned copy is made before the lock is released, so later calls don't change it.
  return recorded();
}

void clear_recorded_font_resource_calls() {
  std::lock_guard lock(calls_mutex());
  recorded().clear();
}

}  // namespace tallowick
