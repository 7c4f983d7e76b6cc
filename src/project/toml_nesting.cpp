#include "project/toml_nesting.h"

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

  std::optional<std::size_t> run() {
    std::size_t table_depth = 0;
    while (skip_blank_lines()) {
      if (peek() == '[') {
        const bool array = peek(1) == '[';
        pos_ += array ? 2 : 1;
        std::size_t depth = array ? 1 : 0;
        if (!key(depth, depth)) break;
        skip_spaces();
        if (peek() != ']' || (array && peek(1) != ']')) break;
        pos_ += array ? 2 : 1;
        table_depth = depth;
      } else {
        std::size_t depth = table_depth;
        if (!key(depth, depth) || !equals() || !value(depth)) break;
      }
      skip_spaces();
      if (peek() == '#') skip_comment();
      if (!at_end() && peek() != '\n' && peek() != '\r') break;
    }
    return found_;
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

  bool exceeds(std::size_t depth, std::size_t where) {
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
  std::optional<std::size_t> found_;
};

}  // namespace

std::optional<std::size_t> find_toml_nesting_beyond(std::string_view text, std::size_t limit) {
  return NestingScanner(text, limit).run();
}

}  // namespace tallowick
