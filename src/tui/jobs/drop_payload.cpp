// Finding the file paths in a dropped or pasted text.
#include "tui/jobs/imports.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/text.h"
#include "base/utf8.h"

namespace tallowick {

namespace {

constexpr std::string_view kFileScheme = "file://";
constexpr std::string_view kLocalhost = "localhost";

bool is_escapable(char32_t c) {
  return c == ' ' || c == '"' || c == '\'' || c == '\\' || c == '\t';
}

// One character of the line at `pos`: its code point and its bytes. A byte
// that starts no valid UTF-8 sequence stands for itself (as U+FFFD, which is
// neither white space nor any character the splitter treats specially).
struct Char {
  char32_t code_point = 0;
  std::string_view bytes;
};

Char next_char(std::string_view text, std::size_t& pos) {
  const std::size_t start = pos;
  char32_t cp = 0;
  if (!utf8_next(text, pos, cp)) {
    pos = start + 1;
    cp = 0xFFFD;
  }
  return Char{cp, text.substr(start, pos - start)};
}

// Stage 1: line feeds for every CR LF and CR, a line feed before every URL,
// then the trimmed lines that are not empty.
std::vector<std::string_view> split_lines(std::string_view payload, std::string& storage) {
  storage.clear();
  storage.reserve(payload.size() + 16);
  const bool has_urls = payload.find(kFileScheme) != std::string_view::npos;
  for (std::size_t i = 0; i < payload.size(); ++i) {
    const char c = payload[i];
    if (c == '\r') {
      storage.push_back('\n');
      if (i + 1 < payload.size() && payload[i + 1] == '\n') ++i;
      continue;
    }
    if (has_urls && c == 'f' && payload.substr(i, kFileScheme.size()) == kFileScheme) {
      storage.push_back('\n');
    }
    storage.push_back(c);
  }
  std::vector<std::string_view> lines;
  std::string_view rest = storage;
  while (true) {
    const std::size_t end = rest.find('\n');
    std::string_view line = trim_unicode_whitespace(rest.substr(0, end));
    if (!line.empty()) lines.push_back(line);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return lines;
}

// Stage 2: the words of one line (quotes group, a backslash escapes the five
// escapable characters, white space separates).
void split_words(std::string_view line, std::vector<std::string>& words) {
  bool in_double = false;
  bool in_single = false;
  std::string word;
  auto emit = [&] {
    if (!word.empty()) words.push_back(std::move(word));
    word.clear();
  };
  std::size_t pos = 0;
  while (pos < line.size()) {
    const Char c = next_char(line, pos);
    if (is_unicode_whitespace(c.code_point)) {
      if (in_double || in_single) {
        word.append(c.bytes);
      } else {
        emit();
      }
    } else if (c.code_point == '"') {
      if (in_single) {
        word.push_back('"');
      } else {
        in_double = !in_double;
      }
    } else if (c.code_point == '\'') {
      if (in_double) {
        word.push_back('\'');
      } else {
        in_single = !in_single;
      }
    } else if (c.code_point == '\\' && !in_single) {
      if (pos < line.size()) {
        std::size_t after = pos;
        const Char next = next_char(line, after);
        if (is_escapable(next.code_point)) {
          word.append(next.bytes);
          pos = after;
          continue;
        }
      }
      word.push_back('\\');
    } else {
      word.append(c.bytes);
    }
  }
  emit();
}

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// The bytes read as UTF-8, every malformed sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const std::size_t start = pos;
    char32_t cp = 0;
    if (utf8_next(bytes, pos, cp)) {
      out.append(bytes.substr(start, pos - start));
    } else {
      append_utf8(out, 0xFFFD);
      pos = start + 1;
    }
  }
  return out;
}

// The path of a "file://" URL: "localhost" dropped, percent escapes decoded.
std::string decode_file_url(std::string_view rest) {
  if (rest.starts_with(kLocalhost)) rest.remove_prefix(kLocalhost.size());
  std::string bytes;
  bytes.reserve(rest.size());
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == '%' && i + 2 < rest.size() && is_hex_digit(rest[i + 1]) &&
        is_hex_digit(rest[i + 2])) {
      bytes.push_back(static_cast<char>(hex_value(rest[i + 1]) * 16 + hex_value(rest[i + 2])));
      i += 2;
    } else {
      bytes.push_back(rest[i]);
    }
  }
  return lossy_utf8(bytes);
}

std::string remove_escapes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      const char next = text[i + 1];
      if (next == ' ' || next == '"' || next == '\'' || next == '\\' || next == '\t') {
        out.push_back(next);
        ++i;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

// Stage 3 for one candidate; nullopt when nothing is left of it.
std::optional<std::string> clean_candidate(std::string_view candidate) {
  std::string_view text = trim_unicode_whitespace(candidate);
  while (!text.empty() && text.back() == '\0') text.remove_suffix(1);
  if (text.empty()) return std::nullopt;
  if (text.size() >= 2 && text.front() == text.back() &&
      (text.front() == '"' || text.front() == '\'')) {
    text = text.substr(1, text.size() - 2);
  }
  if (text.starts_with(kFileScheme)) return decode_file_url(text.substr(kFileScheme.size()));
  return remove_escapes(text);
}

std::filesystem::path path_from_utf8(const std::string& text) {
  return std::filesystem::path(
      std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

}  // namespace

std::vector<std::filesystem::path> parse_drop_payload(std::string_view payload) {
  std::string storage;
  const std::vector<std::string_view> lines = split_lines(payload, storage);
  std::vector<std::filesystem::path> paths;
  std::unordered_set<std::string> seen;
  std::vector<std::string> candidates;
  for (std::string_view line : lines) {
    candidates.clear();
    candidates.emplace_back(line);
    split_words(line, candidates);
    for (const std::string& candidate : candidates) {
      std::optional<std::string> path = clean_candidate(candidate);
      if (!path || !seen.insert(*path).second) continue;
      paths.push_back(path_from_utf8(*path));
    }
  }
  return paths;
}

}  // namespace tallowick
