#include "termkit/cell.hpp"

#include <cstring>

namespace termkit {
namespace {

// Longest prefix of `s` that fits `room` bytes without cutting a UTF-8 sequence.
std::size_t fitting_prefix(std::string_view s, std::size_t room) {
  if (s.size() <= room) return s.size();
  std::size_t n = room;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return n;
}

}  // namespace

void Cell::set_symbol(std::string_view s) {
  const std::size_t n = fitting_prefix(s, kSymbolCapacity);
  // An empty view may carry a null data(), which memcpy must never be given, even for 0 bytes.
  if (n > 0) std::memcpy(bytes_.data(), s.data(), n);
  len_ = static_cast<uint8_t>(n);
}

void Cell::append_symbol(std::string_view s) {
  if (s.empty() || len_ + s.size() > kSymbolCapacity) return;
  std::memcpy(bytes_.data() + len_, s.data(), s.size());
  len_ = static_cast<uint8_t>(len_ + s.size());
}

void Cell::set_style(const Style& s) {
  if (s.fg) fg = *s.fg;
  if (s.bg) bg = *s.bg;
  modifier = (modifier & ~s.sub_modifier) | s.add_modifier;
}

void Cell::reset() {
  bytes_[0] = ' ';
  len_ = 1;
  fg = Color::Reset;
  bg = Color::Reset;
  modifier = Modifier::None;
}

}  // namespace termkit
