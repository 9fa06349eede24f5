// Fuzz target: the TWS byte stream as the reader thread sees it. The stream is fed to a
// FrameDecoder in two reads split at a point the input picks, and each frame goes to the message
// decoder at a session version the input picks. Checks that the split changes nothing (frames and
// errors equal to one whole read) and that a decoded frame, framed again, reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

#include "tws/messages.hpp"
#include "tws/wire.hpp"

namespace {

struct Outcome {
  std::vector<tws::Fields> frames;
  std::optional<tws::Error> error;
};

void drain(tws::FrameDecoder& decoder, Outcome& out) {
  while (!out.error) {
    auto next = decoder.next();
    if (!next) {
      out.error = next.error();
      return;
    }
    if (!*next) return;
    out.frames.push_back(std::move(**next));
  }
}

Outcome read_in(std::string_view stream, std::size_t split) {
  tws::FrameDecoder decoder;
  Outcome out;
  decoder.feed(stream.substr(0, split));
  drain(decoder, out);
  if (!out.error) {
    decoder.feed(stream.substr(split));
    drain(decoder, out);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const std::size_t split_at = (std::size_t{data[0]} << 8) | data[1];
  const int version =
      tws::MIN_SERVER_VERSION + data[2] % (tws::MAX_SERVER_VERSION - tws::MIN_SERVER_VERSION + 1);
  const std::string_view stream(reinterpret_cast<const char*>(data) + 3, size - 3);
  const std::size_t split = stream.empty() ? 0 : split_at % (stream.size() + 1);

  const Outcome whole = read_in(stream, stream.size());
  const Outcome parts = read_in(stream, split);
  if (whole.frames != parts.frames || whole.error != parts.error) std::abort();

  for (const auto& fields : parts.frames) {
    std::size_t unread = 0;
    (void)tws::decode_message(fields, version, &unread);
    (void)tws::decode_handshake_reply(fields);

    tws::FrameDecoder again;
    again.feed(tws::frame_fields(fields));
    auto back = again.next();
    if (!back || !*back || **back != fields || again.buffered() != 0) std::abort();
  }
  return 0;
}
