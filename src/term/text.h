// Styled text: spans, lines and texts.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "term/style.h"

namespace tallowick::term {

enum class Alignment { Left, Center, Right };

// A run of text in one style.
struct Span {
  std::string content;
  Style style;

  Span() = default;
  Span(std::string text, Style s = {}) : content(std::move(text)), style(s) {}
  Span(const char* text, Style s = {}) : content(text), style(s) {}

  // Cells the span takes.
  int width() const;

  friend bool operator==(const Span&, const Span&) = default;
};

// One line of spans. `style` lies under every span; `alignment`, when set,
// overrides the alignment of the paragraph that draws the line.
struct Line {
  std::vector<Span> spans;
  Style style;
  std::optional<Alignment> alignment;

  Line() = default;
  Line(std::string text, Style s = {}) : spans{Span(std::move(text), s)} {}
  Line(const char* text, Style s = {}) : spans{Span(text, s)} {}
  Line(Span span) : spans{std::move(span)} {}
  Line(std::vector<Span> s, Style st = {}) : spans(std::move(s)), style(st) {}
  Line(std::initializer_list<Span> s) : spans(s) {}

  Line& aligned(Alignment a) {
    alignment = a;
    return *this;
  }
  Line& styled(Style s) {
    style = s;
    return *this;
  }

  // Cells the line takes.
  int width() const;

  friend bool operator==(const Line&, const Line&) = default;
};

// Lines with a base style that lies under all of them.
struct Text {
  std::vector<Line> lines;
  Style style;

  Text() = default;
  Text(std::vector<Line> l, Style s = {}) : lines(std::move(l)), style(s) {}
  Text(std::initializer_list<Line> l) : lines(l) {}

  friend bool operator==(const Text&, const Text&) = default;
};

}  // namespace tallowick::term
