/*
 * Undoes the compression of an HTTP body in memory. decode_content splits the encoding header into
 * codings and passes the body through decode_one for each, the last listed first, so one step's
 * output is the next one's input. decode_one picks the zlib window setting by coding and runs a
 * fresh Inflater, whose stream serves a single run. The first coding that is unknown or does not
 * decode ends the work with an error, and no partly decoded body is returned.
 */
#include "dxtrade/content_encoding.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

#include <fmt/format.h>

namespace ztx::dxtrade {

namespace {

constexpr int GZIP_WINDOW = 15 + 16;  // zlib's way to ask for the gzip wrapper
constexpr int ZLIB_WINDOW = 15;
constexpr int RAW_WINDOW = -15;  // some servers send "deflate" without the zlib wrapper

class Inflater {
 public:
  // A failed start is only remembered here: run reports it, and the destructor then skips
  // inflateEnd, which needs an initialised stream.
  explicit Inflater(int window_bits) { ok_ = inflateInit2(&z_, window_bits) == Z_OK; }
  ~Inflater() {
    if (ok_) inflateEnd(&z_);
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  std::expected<std::string, std::string> run(std::string_view in) {
    if (!ok_) return std::unexpected("zlib could not start");
    std::string out;
    std::array<unsigned char, 16384> chunk{};
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z_.avail_in = static_cast<uInt>(in.size());
    for (;;) {
      z_.next_out = chunk.data();
      z_.avail_out = static_cast<uInt>(chunk.size());
      int rc = inflate(&z_, Z_NO_FLUSH);
      out.append(reinterpret_cast<const char*>(chunk.data()), chunk.size() - z_.avail_out);
      // Checked after every chunk, so `out` passes the limit by at most one 16 KiB chunk before
      // the run stops.
      if (out.size() > kMaxBodyBytes) {
        return std::unexpected(fmt::format("it exceeds the limit of {} MiB", kMaxBodyBytes >> 20));
      }
      if (rc == Z_STREAM_END) return out;
      // Z_BUF_ERROR only means that no progress was possible, as when the previous call used up
      // the input and exactly filled the chunk. The check below then decides.
      if (rc != Z_OK && rc != Z_BUF_ERROR) {
        return std::unexpected(z_.msg ? z_.msg : "invalid compressed data");
      }
      // Input used up with room left in the chunk means zlib has nothing more to give, yet the end
      // marker never came. A full chunk may still have output waiting, so the loop goes round
      // again.
      if (z_.avail_in == 0 && z_.avail_out != 0) return std::unexpected("the body ends early");
    }
  }

 private:
  z_stream z_{};
  bool ok_ = false;
};

std::string trimmed_lower(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

Result<std::string> decode_one(const std::string& coding, std::string body) {
  std::expected<std::string, std::string> decoded;
  if (coding == "gzip" || coding == "x-gzip") {
    decoded = Inflater(GZIP_WINDOW).run(body);
  } else if (coding == "deflate") {
    decoded = Inflater(ZLIB_WINDOW).run(body);
    // run only reads `body`, so the second attempt starts from the same bytes. If both fail, the
    // error reported is the raw attempt's.
    if (!decoded) decoded = Inflater(RAW_WINDOW).run(body);
  } else if (coding == "identity" || coding.empty()) {
    return body;
  } else {
    return fail(Error::io(fmt::format("Unsupported content encoding: {}", coding)));
  }
  if (!decoded) {
    return fail(Error::io(fmt::format("Failed to decode the {} body: {}", coding, decoded.error())));
  }
  return std::move(*decoded);
}

}  // namespace

Result<std::string> decode_content(std::string_view content_encoding, std::string body) {
  if (body.empty()) return body;  // a redirect or 204 may name an encoding yet carry nothing
  std::vector<std::string> codings;
  // With `<=`, an empty header still yields one empty coding, which decode_one passes through as
  // identity. For "gzip", size 4, the missing comma becomes 4 and `start` becomes 5, which ends
  // the loop.
  for (std::size_t start = 0; start <= content_encoding.size();) {
    auto comma = std::min(content_encoding.find(',', start), content_encoding.size());
    codings.push_back(trimmed_lower(content_encoding.substr(start, comma - start)));
    start = comma + 1;
  }
  // Codings are listed in the order they were applied: undo them from the last.
  for (auto it = codings.rbegin(); it != codings.rend(); ++it) {
    auto decoded = decode_one(*it, std::move(body));
    if (!decoded) return decoded;
    body = std::move(*decoded);
  }
  return body;
}

}  // namespace ztx::dxtrade
