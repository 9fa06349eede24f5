/*
 * Compresses a whole buffer in one zlib call and returns the complete gzip stream, throwing when
 * zlib reports failure.
 */
#include "dxtrade_server/gzip.hpp"

#include <zlib.h>

#include <stdexcept>

namespace ztx::sim {

std::string gzip_encode(std::string_view data) {
  z_stream zs{};
  // 15 + 16: the largest window, wrapped in a gzip header rather than a zlib one.
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
  // Sized for the worst case, so a single `Z_FINISH` call can complete and no output loop is
  // needed.
  std::string out(deflateBound(&zs, static_cast<uLong>(data.size())) + 32, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  // Checked after `deflateEnd`, so the zlib state is freed on the failing path too.
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate failed");
  return out;
}

}  // namespace ztx::sim
