// Styled text: a Span is one run of text in one style, a Line is spans on one row with an
// alignment. Widgets (Paragraph, Block titles, Table cells) draw Lines into a Buffer.
// Plain value types: safe anywhere.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <vector>

#include "termkit/style.hpp"

namespace termkit {

enum class Alignment : uint8_t { Left, Center, Right };

struct Span {
  std::string content;
  Style style;

  Span() = default;
  Span(std::string text) : content(std::move(text)) {}  // NOLINT: implicit by design
  Span(const char* text) : content(text) {}             // NOLINT: implicit by design
  Span(std::string text, Style s) : content(std::move(text)), style(s) {}

  // Columns the span takes on screen.
  std::size_t width() const;

  friend bool operator==(const Span&, const Span&) = default;
};

struct Line {
  std::vector<Span> spans;
  Style style;  // laid under every span's own style
  Alignment alignment = Alignment::Left;

  Line() = default;
  Line(std::string text) { spans.emplace_back(std::move(text)); }  // NOLINT: implicit by design
  Line(const char* text) { spans.emplace_back(text); }             // NOLINT: implicit by design
  Line(std::string text, Style s) { spans.emplace_back(std::move(text), s); }
  Line(std::vector<Span> s) : spans(std::move(s)) {}  // NOLINT: implicit by design
  Line(std::initializer_list<Span> s) : spans(s) {}

  Line aligned(Alignment a) const& { Line l = *this; l.alignment = a; return l; }
  Line aligned(Alignment a) && { alignment = a; return std::move(*this); }
  Line styled(Style s) && { style = s; return std::move(*this); }

  // Columns the line takes on screen.
  std::size_t width() const;

  friend bool operator==(const Line&, const Line&) = default;
};

}  // namespace termkit
