// Loads the byte vectors of tests/tws/vectors (one message per file: description, direction,
// server version, fields, hex). Test helper; single-threaded use.
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tws/wire.hpp"

namespace twstest {

struct Vector {
  std::string name;
  int version = 0;
  std::string bytes;  // decoded from the hex line
};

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
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

inline Vector load_vector(const std::string& name) {
  Vector v;
  v.name = name;
  std::ifstream in(std::string(TWS_VECTOR_DIR) + "/" + name + ".txt");
  EXPECT_TRUE(in.good()) << "missing vector " << name;
  std::string line;
  while (std::getline(in, line)) {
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
  EXPECT_TRUE(frame.has_value() && frame->has_value());
  EXPECT_EQ(decoder.buffered(), 0u);
  return frame && *frame ? **frame : tws::Fields{};
}

}  // namespace twstest
