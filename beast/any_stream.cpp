// The stream's reads, writes and teardown, each compiled once for the TCP and once for the TLS
// stream beneath.
#include "any_stream.hpp"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/teardown.hpp>

namespace ztx::transport {

AnyStream::AnyStream(Tcp tcp) : stream_(std::in_place_type<Tcp>, std::move(tcp)) {}

AnyStream::AnyStream(Tcp tcp, boost::asio::ssl::context& context)
    : stream_(std::in_place_type<Tls>, std::move(tcp), context) {}

AnyStream::Tcp& AnyStream::tcp() noexcept {
  if (Tls* secure = tls()) return boost::beast::get_lowest_layer(*secure);
  return std::get<Tcp>(stream_);
}

namespace {

// A type-erased handler runs on the stream's executor: the one its operations started from (one
// io_context per connection, no strands). Bound to it, because this Boost's erased executor
// cannot be asked for a non-blocking post, which the streams beneath ask for on the way.
template <class Handler>
auto on_executor(AnyStream& stream, Handler handler) {
  return boost::asio::bind_executor(stream.get_executor(), std::move(handler));
}

}  // namespace

void AnyStream::start_read(const MutableBuffers& buffers, IoHandler handler) {
  std::visit(
      [&](auto& stream) { stream.async_read_some(buffers, on_executor(*this, std::move(handler))); },
      stream_);
}

void AnyStream::start_write(const ConstBuffers& buffers, IoHandler handler) {
  std::visit(
      [&](auto& stream) {
        stream.async_write_some(buffers, on_executor(*this, std::move(handler)));
      },
      stream_);
}

std::size_t AnyStream::read_run(const MutableBuffers& buffers, ErrorCode& ec) {
  return std::visit([&](auto& stream) { return stream.read_some(buffers, ec); }, stream_);
}

std::size_t AnyStream::write_run(const ConstBuffers& buffers, ErrorCode& ec) {
  return std::visit([&](auto& stream) { return stream.write_some(buffers, ec); }, stream_);
}

void AnyStream::send_at_once() {
  ErrorCode ignored;  // a socket that refuses keeps its writes as they were: slower, still right
  tcp().socket().set_option(boost::asio::ip::tcp::no_delay(true), ignored);
}

void AnyStream::teardown(boost::beast::role_type role, ErrorCode& ec) {
  std::visit(
      [&](auto& stream) {
        using boost::beast::websocket::teardown;  // and Beast's own for each stream, by look-up
        teardown(role, stream, ec);
      },
      stream_);
}

void AnyStream::async_teardown(boost::beast::role_type role, TeardownHandler handler) {
  std::visit(
      [&](auto& stream) {
        using boost::beast::websocket::async_teardown;
        async_teardown(role, stream, on_executor(*this, std::move(handler)));
      },
      stream_);
}

}  // namespace ztx::transport
