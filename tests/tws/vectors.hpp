// Loads the byte vectors of tests/tws/vectors (one message per file: description, direction,
// server version, fields, hex). Test helper; single-threaded use.
#pragma once

#include <algorithm>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tws/messages.hpp"
#include "tws/wire.hpp"

namespace twstest {

struct Vector {
  std::string name;
  int version = 0;
  std::string bytes;  // decoded from the hex line
};

// Reads two digits per byte, so "0a" becomes the byte 10, and "00" stays in the string as a NUL.
// An odd last digit is ignored, and a pair that doesn't start with a hex digit makes stoi throw.
inline std::string from_hex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

inline std::string to_hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  // The bytes must be unsigned here: a negative char would give a negative index into the digits.
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

// A missing file is recorded as a failure, but the caller still gets a vector with version 0 and
// no bytes.
inline Vector load_vector(const std::string& name) {
  Vector v;
  v.name = name;
  std::ifstream in(std::string(TWS_VECTOR_DIR) + "/" + name + ".txt");
  EXPECT_TRUE(in.good()) << "missing vector " << name;
  std::string line;
  while (std::getline(in, line)) {
    // The offsets 16 and 5 are the lengths of the two prefixes, including the space.
    if (line.starts_with("server-version: ")) v.version = std::stoi(line.substr(16));
    if (line.starts_with("hex: ")) v.bytes = from_hex(line.substr(5));
  }
  return v;
}

// The fields of a framed message (length prefix checked).
inline tws::Fields frame_payload_fields(const std::string& bytes) {
  tws::FrameDecoder decoder;
  decoder.feed(bytes);
  auto frame = decoder.next();
  // The outer value is absent on a protocol error, the inner one while the frame is incomplete.
  EXPECT_TRUE(frame.has_value() && frame->has_value());
  EXPECT_EQ(decoder.buffered(), 0u);
  return frame && *frame ? **frame : tws::Fields{};
}

// Decodes a server vector, fed whole and in random pieces, and insists that every field is read.
inline tws::Message decode_vector(const std::string& name) {
  Vector v = load_vector(name);
  // The fixed seed makes the pieces the same on each run. Round 0 feeds the whole message, the
  // later rounds 1 to 17 bytes at a time.
  std::mt19937 random(42);
  for (int round = 0; round < 4; ++round) {
    tws::FrameDecoder decoder;
    std::size_t at = 0;
    std::optional<tws::Fields> frame;
    while (at < v.bytes.size()) {
      std::size_t piece = round == 0 ? v.bytes.size() : 1 + random() % 17;
      piece = std::min(piece, v.bytes.size() - at);
      decoder.feed(std::string_view(v.bytes).substr(at, piece));
      at += piece;
      auto next = decoder.next();
      EXPECT_TRUE(next.has_value()) << name;
      if (next && *next) frame = **next;
      // Until the last byte is fed the decoder must report an incomplete frame.
      if (at < v.bytes.size()) {
        EXPECT_FALSE(frame.has_value()) << name << " complete too early";
      }
    }
    EXPECT_TRUE(frame.has_value()) << name;
  }
  tws::Fields fields = frame_payload_fields(v.bytes);
  // Starts away from zero, so a decoder that never sets the count fails the check.
  std::size_t unread = 99;
  auto message = tws::decode_message(fields, v.version, &unread);
  EXPECT_TRUE(message.has_value()) << name << ": " << (message ? "" : message.error().message);
  EXPECT_EQ(unread, 0u) << name;
  return message ? *message : tws::Message{};
}

// A wrong type records a failure and yields a default T, so the calling test carries on.
template <class T>
T as(const tws::Message& m) {
  EXPECT_TRUE(std::holds_alternative<T>(m));
  return std::holds_alternative<T>(m) ? std::get<T>(m) : T{};
}

}  // namespace twstest
