/*
 * Explains in text how two buffers differ, for use in test failures. diff reports in three stages:
 * the areas if they are unequal, the rows whose text differs, and then single cells with their
 * position, symbol and style. describe and to_string supply the style wording. Equal buffers give
 * an empty string.
 */
#include "termkit/testing.hpp"

#include <algorithm>
#include <array>

namespace termkit {
namespace {

// Appended piece by piece: g++ 12 at -O3 warns (-Wrestrict, a false positive) on "(" + string.
std::string position(uint16_t x, uint16_t y) {
  std::string out = "(";
  out.append(std::to_string(x)).append(",").append(std::to_string(y)).append(")");
  return out;
}

std::string describe_area(Rect r) {
  return std::to_string(r.width) + "x" + std::to_string(r.height) + " at " + position(r.x, r.y);
}

}  // namespace

std::string_view to_string(Color c) {
  // Indexed by the enum's numeric value, so the order must follow Color, with Reset at index 16.
  static constexpr std::array<std::string_view, 17> kNames = {
      "Black",     "Red",          "Green",     "Yellow", "Blue",     "Magenta",
      "Cyan",      "Gray",         "DarkGray",  "LightRed", "LightGreen", "LightYellow",
      "LightBlue", "LightMagenta", "LightCyan", "White",  "Reset"};
  return kNames[static_cast<std::size_t>(c)];
}

std::string describe(const Cell& cell) {
  std::string out;
  if (cell.fg != Color::Reset) out.append("fg=").append(to_string(cell.fg)).append(" ");
  if (cell.bg != Color::Reset) out.append("bg=").append(to_string(cell.bg)).append(" ");
  if (has(cell.modifier, Modifier::Bold)) out += "+Bold ";
  if (has(cell.modifier, Modifier::Dim)) out += "+Dim ";
  // Each part above ends in a space, so an empty string means no colour or modifier was set, and
  // otherwise exactly one trailing space has to go.
  if (out.empty()) return "default";
  out.pop_back();
  return out;
}

std::string diff(const Buffer& expected, const Buffer& actual, std::size_t max_cells) {
  const Rect ea = expected.area();
  const Rect aa = actual.area();
  std::string out;
  if (ea != aa) {
    out += "area: expected " + describe_area(ea) + ", actual " + describe_area(aa) + "\n";
  }
  // The row range spans both areas, so a row that just one buffer has is compared too.
  const uint32_t rows = std::max(ea.bottom(), aa.bottom());
  for (uint32_t y = std::min(ea.y, aa.y); y < rows; ++y) {
    const std::string e = expected.line_text(static_cast<uint16_t>(y));
    const std::string a = actual.line_text(static_cast<uint16_t>(y));
    if (e == a) continue;
    std::string label = std::to_string(y);
    // Pads the row number to three places, so that the actual text lines up under the expected
    // text; 7 becomes two spaces and a 7.
    label.insert(0, label.size() < 3 ? 3 - label.size() : 0, ' ');
    out += "row " + label + " expected |" + e + "|\n        actual   |" + a + "|\n";
  }
  // Cells are read from both buffers, so the loop stays within the part they share. It also finds
  // differences in style alone, which the row text cannot show.
  const Rect common = ea.intersection(aa);
  std::size_t differing = 0;
  for (uint16_t y = common.y; y < common.bottom(); ++y) {
    for (uint16_t x = common.x; x < common.right(); ++x) {
      const Cell& e = expected.at(x, y);
      const Cell& a = actual.at(x, y);
      if (e == a) continue;
      // Counting goes on past the limit: with max_cells 10 and 13 differing cells, ten are listed
      // and the last line says 3 more.
      if (differing++ >= max_cells) continue;
      out += "cell " + position(x, y) + ": expected \"" + std::string(e.symbol()) + "\" " +
             describe(e) + ", actual \"" + std::string(a.symbol()) + "\" " + describe(a) + "\n";
    }
  }
  if (differing > max_cells) {
    out += "... and " + std::to_string(differing - max_cells) + " more differing cells\n";
  }
  return out;
}

}  // namespace termkit
