// A TCP stream with or without TLS, as one type. Beast's HTTP and WebSocket code is a template of
// the stream it runs over and of each operation's handler: over the TCP stream and over the TLS
// stream it is compiled twice. Over this stream it is compiled once, and the stream's own reads
// and writes reach the TCP or the TLS stream beneath through one handler type and one buffer
// type, compiled once in any_stream.cpp. An operation costs one call through a function pointer
// and the handler's move into type-erased storage: nothing beside the network's time.
// Meets Asio's AsyncReadStream, AsyncWriteStream, SyncReadStream and SyncWriteStream, and
// Beast's WebSocket teardown (below), so `websocket::stream<AnyStream>` works.
// Thread rule: that of the stream beneath (one thread, or one strand, at a time).
#pragma once

#include <array>
#include <cstddef>
#include <utility>
#include <variant>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/system_error.hpp>

namespace ztx::transport {

// Up to kMaxParts buffers of a buffer sequence, as one concrete sequence. A read or a write may
// move fewer bytes than it is given, so a longer sequence is served in several calls.
template <class Buffer>
class BufferRun {
 public:
  static constexpr std::size_t kMaxParts = 64;
  using value_type = Buffer;
  using const_iterator = const Buffer*;

  template <class Sequence>
  explicit BufferRun(const Sequence& sequence) {
    const auto end = boost::asio::buffer_sequence_end(sequence);
    for (auto it = boost::asio::buffer_sequence_begin(sequence); it != end && count_ < kMaxParts;
         ++it) {
      parts_[count_++] = Buffer(*it);
    }
  }

  const Buffer* begin() const noexcept { return parts_.data(); }
  const Buffer* end() const noexcept { return parts_.data() + count_; }

 private:
  std::array<Buffer, kMaxParts> parts_{};
  std::size_t count_ = 0;
};

class AnyStream {
 public:
  using executor_type = boost::asio::any_io_executor;
  using Tcp = boost::beast::tcp_stream;
  using Tls = boost::beast::ssl_stream<Tcp>;
  using ErrorCode = boost::system::error_code;
  using MutableBuffers = BufferRun<boost::asio::mutable_buffer>;
  using ConstBuffers = BufferRun<boost::asio::const_buffer>;
  using IoHandler = boost::asio::any_completion_handler<void(ErrorCode, std::size_t)>;
  using TeardownHandler = boost::asio::any_completion_handler<void(ErrorCode)>;

  // Plain TCP.
  explicit AnyStream(Tcp tcp);
  // TLS over the TCP stream, with `context`'s settings (which must outlive the stream).
  AnyStream(Tcp tcp, boost::asio::ssl::context& context);

  executor_type get_executor() noexcept { return tcp().get_executor(); }

  // The TCP stream beneath: its deadline, its socket.
  Tcp& tcp() noexcept;
  // The TLS stream, or null over plain TCP.
  Tls* tls() noexcept { return std::get_if<Tls>(&stream_); }

  template <class Buffers, class Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(ErrorCode, std::size_t)>(
        [](auto handler, AnyStream* self, const MutableBuffers& run) {
          self->start_read(run, IoHandler(std::move(handler)));
        },
        token, this, MutableBuffers(buffers));
  }

  template <class Buffers, class Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(ErrorCode, std::size_t)>(
        [](auto handler, AnyStream* self, const ConstBuffers& run) {
          self->start_write(run, IoHandler(std::move(handler)));
        },
        token, this, ConstBuffers(buffers));
  }

  template <class Buffers>
  std::size_t read_some(const Buffers& buffers, ErrorCode& ec) {
    return read_run(MutableBuffers(buffers), ec);
  }
  template <class Buffers>
  std::size_t read_some(const Buffers& buffers) {
    ErrorCode ec;
    const std::size_t moved = read_run(MutableBuffers(buffers), ec);
    if (ec) throw boost::system::system_error(ec);
    return moved;
  }
  template <class Buffers>
  std::size_t write_some(const Buffers& buffers, ErrorCode& ec) {
    return write_run(ConstBuffers(buffers), ec);
  }
  template <class Buffers>
  std::size_t write_some(const Buffers& buffers) {
    ErrorCode ec;
    const std::size_t moved = write_run(ConstBuffers(buffers), ec);
    if (ec) throw boost::system::system_error(ec);
    return moved;
  }

  // Every write goes out at once (TCP_NODELAY), as HTTP clients' writes do: a message written in
  // two parts (a sequence longer than a BufferRun) then never waits on the peer's delayed
  // acknowledgement of the first. For a connected stream.
  void send_at_once();

  // The WebSocket's end of the connection: TLS's close_notify where there is TLS, then the TCP
  // shutdown, as Beast's own teardown for each stream does.
  void teardown(boost::beast::role_type role, ErrorCode& ec);
  void async_teardown(boost::beast::role_type role, TeardownHandler handler);

 private:
  void start_read(const MutableBuffers& buffers, IoHandler handler);
  void start_write(const ConstBuffers& buffers, IoHandler handler);
  std::size_t read_run(const MutableBuffers& buffers, ErrorCode& ec);
  std::size_t write_run(const ConstBuffers& buffers, ErrorCode& ec);

  std::variant<Tcp, Tls> stream_;
};

// Found by Beast's WebSocket stream through argument-dependent look-up: its teardown, and its
// closing of the socket beneath when a close handshake fails.
inline void beast_close_socket(AnyStream& stream) {
  boost::system::error_code ignored;
  stream.tcp().socket().close(ignored);
}
inline void teardown(boost::beast::role_type role, AnyStream& stream,
                     boost::system::error_code& ec) {
  stream.teardown(role, ec);
}
template <class Handler>
void async_teardown(boost::beast::role_type role, AnyStream& stream, Handler&& handler) {
  stream.async_teardown(role, AnyStream::TeardownHandler(std::forward<Handler>(handler)));
}

}  // namespace ztx::transport
