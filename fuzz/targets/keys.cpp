// Fuzz target: termkit's key decoder on terminal input arriving in reads of sizes the input picks
// (each read taken as far as it goes, with the short wait over only at the end). Checks that how
// the bytes were split does not change the keys, as long as nothing waits: a terminal may hand
// over any sequence in pieces.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

#include "termkit/key_decode.hpp"

namespace {

std::vector<termkit::KeyEvent> decode(std::string_view bytes, std::string_view read_sizes) {
  termkit::KeyDecoder decoder;
  std::vector<termkit::KeyEvent> keys;
  std::size_t pos = 0;
  std::size_t turn = 0;
  while (pos < bytes.size()) {
    std::size_t n = bytes.size() - pos;
    if (turn < read_sizes.size()) {
      n = std::min<std::size_t>(n, 1 + static_cast<unsigned char>(read_sizes[turn++]));
    }
    decoder.push(bytes.substr(pos, n));
    pos += n;
    while (auto key = decoder.next(termkit::SequenceEnd::MayFollow)) keys.push_back(*key);
  }
  while (decoder.waiting()) {
    auto key = decoder.next(termkit::SequenceEnd::TimedOut);
    if (key) keys.push_back(*key);
    else if (decoder.waiting()) std::abort();  // a timed-out read must use up what waits
  }
  return keys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // First byte: how many of the following bytes give the read sizes.
  const std::size_t plan = std::min<std::size_t>(data[0] % 16, size - 1);
  const std::string_view read_sizes(reinterpret_cast<const char*>(data) + 1, plan);
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1 + plan, size - 1 - plan);
  if (bytes.size() > termkit::KeyDecoder::kCapacity) return 0;

  const auto whole = decode(bytes, {});
  const auto pieces = decode(bytes, read_sizes);
  if (whole != pieces) std::abort();
  return 0;
}
