/*
 * Opens shared libraries, looks up symbols and finds the running program's path, with one set of
 * definitions for Windows and one for systems with dlopen. A handle from the open call is what the
 * symbol lookup takes.
 */
#include "platform/dynamic_library.h"

#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace tallowick {

#ifdef _WIN32

Result<void*> open_dynamic_library(const std::filesystem::path& path) {
  HMODULE library = LoadLibraryW(path.c_str());
  if (!library)
    return fail(
        os_error(std::error_code(static_cast<int>(GetLastError()), std::system_category())));
  return reinterpret_cast<void*>(library);
}

void* dynamic_library_symbol(void* library, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

std::optional<std::filesystem::path> current_executable_path() {
  std::wstring buffer(32768, L'\0');
  const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  // A path that does not fit is cut and reported as the full buffer size, so n equal to 32768
  // counts as failure. On success n leaves out the terminating null.
  if (n == 0 || n >= buffer.size()) return std::nullopt;
  buffer.resize(n);
  return std::filesystem::path(buffer);
}

#else

Result<void*> open_dynamic_library(const std::filesystem::path& path) {
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    // dlerror clears the message as it returns it, so it is called once and kept.
    const char* text = dlerror();
    return fail(text ? text : "unknown loader error");
  }
  return library;
}

void* dynamic_library_symbol(void* library, const char* name) { return dlsym(library, name); }

std::optional<std::filesystem::path> current_executable_path() {
  std::error_code ec;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || self.empty()) return std::nullopt;
  return self;
}

#endif

}  // namespace tallowick
