// Error text helpers shared by the modules.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "imaging/backend_api.h"

namespace tallowick {

// Writes `text` into the error sink; returns the failure status 1.
inline int put_error(TwSink sink, const std::string& text) {
  uint8_t* out = sink.reserve(sink.context, text.size());
  if (out && !text.empty()) std::memcpy(out, text.data(), text.size());
  return 1;
}

// The per-picture limit's refusal of a picture of width x height.
inline std::string budget_message(uint64_t width, uint64_t height) {
  return "image of " + std::to_string(width) + "x" + std::to_string(height) +
         " pixels exceeds the 512 MiB memory limit";
}

// A library's message without its trailing new lines and spaces; `fallback`
// when that leaves nothing.
inline std::string trimmed_message(const char* text, const char* fallback) {
  std::string s = text ? text : "";
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  if (s.empty()) s = fallback;
  return s;
}

}  // namespace tallowick
