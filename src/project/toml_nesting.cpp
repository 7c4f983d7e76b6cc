#include "project/toml_nesting.h"

#include <algorithm>

namespace tallowick {
namespace {

bool is_bare_key_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

// A recursive descent over the shape of the document only: keys, brackets and
// strings. Each call that goes one level deeper first checks the limit, so the
// recursion never goes beyond limit + a few frames.
class NestingScanner {
 public:
  NestingScanner(std::string_view text, std::size_t limit) : text_(text), limit_(limit) {}

  TomlNestingScan run() {
    if (text_.starts_with(kUtf8ByteOrderMark)) pos_ = kUtf8ByteOrderMark.size();
    std::size_t table_depth = 0;
    while (skip_blank_lines()) {
      if (peek() == '[') {
        const bool array = peek(1) == '[';
        pos_ += array ? 2 : 1;
        std::size_t depth = array ? 1 : 0;
        if (!key(depth, depth)) break;
        skip_spaces();
        if (peek() != ']') break;
        ++pos_;
        if (array && peek() != ']') break;
        if (array) ++pos_;
        table_depth = depth;
      } else {
        std::size_t depth = table_depth;
        if (!key(depth, depth) || !equals() || !value(depth)) break;
      }
      skip_spaces();
      if (peek() == '#') skip_comment();
      if (!at_end() && peek() != '\n' && peek() != '\r') break;
    }
    if (found_) return {found_, std::nullopt, *found_};
    if (at_end() || rest_within_limit()) return {std::nullopt, std::nullopt, text_.size()};
    return {std::nullopt, pos_, pos_ + char_length()};
  }

 private:
  bool at_end() const { return pos_ >= text_.size(); }
  char peek(std::size_t ahead = 0) const {
    return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : '\0';
  }
  bool starts(std::string_view s) const { return text_.substr(pos_).starts_with(s); }

  void skip_spaces() {
    while (peek() == ' ' || peek() == '\t') ++pos_;
  }
  void skip_comment() {
    while (!at_end() && peek() != '\n') ++pos_;
  }
  // Spaces, comments and line breaks; false at the end of the text.
  bool skip_blank_lines() {
    for (;;) {
      skip_spaces();
      if (peek() == '#') skip_comment();
      if (peek() != '\n' && peek() != '\r') return !at_end();
      ++pos_;
    }
  }

  // Whether the text after a stop could nest beyond the limit if the reader
  // read on where the guard could not: every level beyond the first key part of
  // a line opens with a dot, a bracket or a brace, and the reader goes on from
  // no deeper than the deepest level seen so far.
  bool rest_within_limit() const {
    std::size_t openers = 0;
    for (std::size_t i = pos_; i < text_.size(); ++i) {
      const char c = text_[i];
      openers += c == '.' || c == '[' || c == '{';
    }
    return deepest_ + 1 + openers <= limit_;
  }

  // The bytes of the UTF-8 character at the stop.
  std::size_t char_length() const {
    const auto lead = static_cast<unsigned char>(peek());
    const std::size_t n = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    return std::min(n, text_.size() - pos_);
  }

  bool exceeds(std::size_t depth, std::size_t where) {
    deepest_ = std::max(deepest_, depth);
    if (depth <= limit_) return false;
    found_ = where;
    return true;
  }

  bool equals() {
    skip_spaces();
    if (peek() != '=') return false;
    ++pos_;
    skip_spaces();
    return true;
  }

  // A dotted key; each part is one level below `depth`.
  bool key(std::size_t depth, std::size_t& out) {
    for (;;) {
      skip_spaces();
      const std::size_t start = pos_;
      if (peek() == '"' || peek() == '\'') {
        if (!single_line_string()) return false;
      } else {
        while (is_bare_key_char(peek())) ++pos_;
        if (pos_ == start) return false;
      }
      if (exceeds(++depth, start)) return false;
      skip_spaces();
      if (peek() != '.') break;
      ++pos_;
    }
    out = depth;
    return true;
  }

  bool single_line_string() {
    const char quote = peek();
    for (++pos_; !at_end(); ++pos_) {
      const char c = peek();
      if (c == '\n') return false;
      if (c == '\\' && quote == '"') {
        ++pos_;
      } else if (c == quote) {
        ++pos_;
        return true;
      }
    }
    return false;
  }

  bool multi_line_string() {
    const char quote = peek();
    const std::string_view delimiter = quote == '"' ? "\"\"\"" : "'''";
    for (pos_ += 3; !at_end(); ++pos_) {
      if (peek() == '\\' && quote == '"') {
        ++pos_;
      } else if (starts(delimiter)) {
        pos_ += 3;
        // Up to two quotes of the content may sit against the closing delimiter.
        for (int extra = 0; extra < 2 && peek() == quote; ++extra) ++pos_;
        return true;
      }
    }
    return false;
  }

  // Space, comments and line breaks between the items of an array or inline table.
  void skip_inside_brackets() {
    for (;;) {
      skip_spaces();
      if (peek() == '#') skip_comment();
      if (peek() != '\n' && peek() != '\r') return;
      ++pos_;
    }
  }

  bool value(std::size_t depth) {
    const char c = peek();
    if (starts("\"\"\"") || starts("'''")) return multi_line_string();
    if (c == '"' || c == '\'') return single_line_string();
    if (c == '[') return array(depth);
    if (c == '{') return inline_table(depth);
    const std::size_t start = pos_;
    while (!at_end() && std::string_view(",]}#\r\n").find(peek()) == std::string_view::npos) {
      ++pos_;
    }
    return pos_ > start;
  }

  bool array(std::size_t depth) {
    if (exceeds(depth + 1, pos_)) return false;
    ++pos_;
    for (;;) {
      skip_inside_brackets();
      if (peek() == ']') break;
      if (!value(depth + 1)) return false;
      skip_inside_brackets();
      if (peek() == ']') break;
      if (peek() != ',') return false;
      ++pos_;
    }
    ++pos_;
    return true;
  }

  bool inline_table(std::size_t depth) {
    if (exceeds(depth + 1, pos_)) return false;
    ++pos_;
    for (;;) {
      skip_inside_brackets();
      if (peek() == '}') break;
      std::size_t key_depth = depth + 1;
      if (!key(key_depth, key_depth) || !equals() || !value(key_depth)) return false;
      skip_inside_brackets();
      if (peek() == '}') break;
      if (peek() != ',') return false;
      ++pos_;
    }
    ++pos_;
    return true;
  }

  std::string_view text_;
  std::size_t limit_;
  std::size_t pos_ = 0;
  std::size_t deepest_ = 0;
  std::optional<std::size_t> found_;
};

}  // namespace

TomlNestingScan scan_toml_nesting(std::string_view text, std::size_t limit) {
  return NestingScanner(text, limit).run();
}

}  // namespace tallowick
