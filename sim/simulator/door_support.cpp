/*
 * Makes random identifiers and reads name and value pairs out of cookie headers and URL queries.
 * Both identifier functions format the same kind of 16 random bytes as hexadecimal, and both
 * parsers run their input through one splitter, then cut each piece at its first equals sign.
 */
#include "simulator/door_support.hpp"

#include <array>
#include <cstdint>
#include <random>

#include <fmt/format.h>

namespace ztx::sim {

namespace {

// Each 32-bit word supplies four bytes, low byte first; the array size must stay a multiple of 4
// or the inner loop writes past its end.
std::array<std::uint8_t, 16> random_bytes() {
  std::random_device device;
  std::array<std::uint8_t, 16> bytes{};
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    const std::uint32_t word = device();
    for (std::size_t k = 0; k < 4; ++k) bytes[i + k] = static_cast<std::uint8_t>(word >> (8 * k));
  }
  return bytes;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A percent sign without two hexadecimal digits after it is kept as it stands: "%41" gives "A",
// "%4" stays "%4".
std::string percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 &&
               hex_value(s[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Empty pieces between separators are passed on, but none after a trailing one: "a&&b&" gives "a",
// "" and "b".
template <class F>
void split(std::string_view text, char separator, F&& each) {
  while (!text.empty()) {
    const auto cut = text.find(separator);
    each(text.substr(0, cut));
    if (cut == std::string_view::npos) break;
    text.remove_prefix(cut + 1);
  }
}

}  // namespace

std::string random_token() {
  std::string out;
  for (std::uint8_t b : random_bytes()) out += fmt::format("{:02x}", b);
  return out;
}

std::string random_uuid() {
  auto b = random_bytes();
  // Version and variant bits overwrite random ones: 0xAB becomes 0x4B here, and 0xFF becomes 0xBF
  // in byte 8.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  std::string hex;
  for (std::uint8_t x : b) hex += fmt::format("{:02x}", x);
  return fmt::format("{}-{}-{}-{}-{}", hex.substr(0, 8), hex.substr(8, 4), hex.substr(12, 4),
                     hex.substr(16, 4), hex.substr(20));
}

std::map<std::string, std::string> parse_cookies(std::string_view header) {
  std::map<std::string, std::string> out;
  split(header, ';', [&](std::string_view pair) {
    const auto eq = pair.find('=');
    if (eq == std::string_view::npos) return;
    out[std::string(trim(pair.substr(0, eq)))] = std::string(trim(pair.substr(eq + 1)));
  });
  return out;
}

std::map<std::string, std::string> parse_query(std::string_view query) {
  std::map<std::string, std::string> out;
  split(query, '&', [&](std::string_view pair) {
    if (pair.empty()) return;
    const auto eq = pair.find('=');
    const auto name = pair.substr(0, eq);
    const auto value = eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1);
    // Decoding comes after splitting, so an escaped "&" or "=" stays inside its value.
    out[percent_decode(name)] = percent_decode(value);
  });
  return out;
}

}  // namespace ztx::sim
