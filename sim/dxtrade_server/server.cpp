// The test server's transport: Boost.Beast HTTP and WebSocket over TCP or TLS, one stream type for
// both (AnyStream: Beast's code is compiled once for the two). Each accepted connection gets its
// own thread and io_context; HTTP is served synchronously, an accepted WebSocket runs
// asynchronously so that it can read the client's frames, play its script and take pushes from
// other threads at the same time.
#include "dxtrade_server/server.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <strings.h>
#include <thread>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>

#include "any_stream.hpp"
#include "dxtrade_server/gzip.hpp"

namespace ztx::sim {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;
using transport::AnyStream;

// The length check comes first, so strncasecmp compares whole names and not prefixes: "cookie"
// finds "Cookie" but not "Cookie2". With repeated headers the first in arrival order wins.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (n.size() == name.size() && strncasecmp(n.data(), name.data(), n.size()) == 0) return v;
  }
  return std::nullopt;
}

std::vector<std::string> RecordedRequest::header_names() const {
  std::vector<std::string> names;
  for (const auto& h : headers) names.push_back(h.first);
  return names;
}

namespace {

// What other threads may ask of an open WebSocket; calls are posted onto its own io_context.
class WsPeer {
 public:
  virtual ~WsPeer() = default;
  virtual void push(std::string frame) = 0;
  virtual void release() = 0;
};

}  // namespace

// State shared by the accept thread, one thread per connection and the callers of the public
// methods. The atomic flags are read without the mutex; the members declared after it are changed
// under it, mostly through `update`, so that `wait_until` notices.
struct DxTradeTestServer::Impl {
  HttpHandler handler;
  std::optional<ssl::context> tls;
  // Never run: it only gives the acceptor a context, since accepting is a blocking call. Each
  // accepted socket is bound to a context of its own.
  net::io_context accept_ioc;
  tcp::acceptor acceptor{accept_ioc};
  std::uint16_t port = 0;
  std::thread accept_thread;
  std::atomic<bool> stopping{false};
  std::atomic<bool> stall_tls{false};
  std::atomic<bool> deaf{false};
  std::atomic<bool> refusing{false};

  // Guards every member below; `changed` is notified after each change.
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::uint64_t version = 0;  // bumped by every change, so waiters never miss one
  std::vector<RecordedRequest> requests;
  std::size_t connections = 0;
  std::size_t websockets = 0;
  std::vector<int> close_codes;
  std::vector<WsScript> scripts;
  // The sockets stay owned by the connection threads; others only call shutdown on these
  // descriptors, which wakes a thread blocked in a read.
  std::map<std::size_t, int> live_fds;  // connection number → socket, for shutdown at stop
  std::map<std::size_t, std::shared_ptr<WsPeer>> peers;
  std::vector<std::thread> threads;

  void accept_loop();
  void serve(std::unique_ptr<net::io_context> ioc, tcp::socket socket, std::size_t number);
  void serve_http(net::io_context& ioc, AnyStream& stream, std::size_t number);
  void run_websocket(net::io_context& ioc, AnyStream&& stream, http::request<http::string_body> req,
                     std::size_t number);

  // Runs `f` under the mutex, so `f` must not call anything that locks it again, such as the
  // public getters. The version is raised in the same critical section as the change, and waiters
  // are woken after the unlock so that they don't run straight into a held mutex.
  template <class F>
  void update(F&& f) {
    {
      std::lock_guard lock(mutex);
      f();
      ++version;
    }
    changed.notify_all();
  }
};

namespace {

// Splits the target at the first "?": "/a?x=1" gives path "/a" and query "x=1". Without one, `q`
// is npos, so the path is the whole target and the query stays empty.
RecordedRequest record(const http::request<http::string_body>& req, std::size_t number) {
  RecordedRequest rec;
  rec.connection = number;
  rec.method = std::string(req.method_string());
  rec.target = std::string(req.target());
  auto q = rec.target.find('?');
  rec.path = rec.target.substr(0, q);
  if (q != std::string::npos) rec.query = rec.target.substr(q + 1);
  for (const auto& field : req) {
    rec.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  rec.body = req.body();
  return rec;
}

// An unmasked text frame carrying `payload`.
std::string text_frame(const std::string& payload) {
  std::string frame;
  // 0x81 is the FIN bit plus opcode 1, a complete text message in one frame.
  frame.push_back(static_cast<char>(0x81));
  std::size_t n = payload.size();
  // The length takes the shortest of three forms, big-endian: up to 125 in the byte itself, up to
  // 65535 as 126 and two bytes, beyond that as 127 and eight bytes. A payload of 300 bytes gives
  // 126, 0x01, 0x2C.
  if (n < 126) {
    frame.push_back(static_cast<char>(n));
  } else if (n <= 0xFFFF) {
    frame.push_back(static_cast<char>(126));
    frame.push_back(static_cast<char>((n >> 8) & 0xFF));
    frame.push_back(static_cast<char>(n & 0xFF));
  } else {
    frame.push_back(static_cast<char>(127));
    for (int shift = 56; shift >= 0; shift -= 8) {
      frame.push_back(static_cast<char>((n >> shift) & 0xFF));
    }
  }
  frame.append(payload);
  return frame;
}

// The start of a text frame that announces all of `payload` but carries only half of it.
std::string partial_text_frame(const std::string& payload) {
  std::string frame = text_frame(payload);
  // Takes the payload off the size and adds half back, which keeps the header whole whatever its
  // length. Ten payload bytes make a 12-byte frame, cut to 12 - 10 + 5 = 7: a header announcing 10
  // bytes, then 5 of them.
  frame.resize(frame.size() - payload.size() + payload.size() / 2);
  return frame;
}

// The largest payload a ping may carry: the more each pong weighs, the sooner a flood of them
// fills what a deaf server's socket takes in.
websocket::ping_data full_ping() {
  websocket::ping_data payload;
  payload.resize(payload.max_size(), 'p');
  return payload;
}

// Whether a WebSocket reads what its client sends (see `deafen_websockets`).
enum class Listening : bool { Reads, Deaf };

// Acts on the TCP socket beneath any TLS or WebSocket layer, so neither gets to send its closing
// message. Errors are ignored: the peer may have gone already.
void drop_connection(AnyStream& stream) {
  beast::error_code ec;
  auto& socket = stream.tcp().socket();
  socket.shutdown(tcp::socket::shutdown_both, ec);
  socket.close(ec);
}

// One accepted WebSocket, driven by handlers on its connection's own io_context. Only the thread
// running that context touches the members, so they need no lock; `push` and `release` come from
// other threads and therefore post. Each pending handler holds a shared_ptr to the session, which
// must for that reason be created by make_shared. Script steps and pushes meet in `outbox_`, and
// `pump` writes them out one at a time.
class WsSession : public WsPeer, public std::enable_shared_from_this<WsSession> {
 public:
  WsSession(net::io_context& ioc, AnyStream&& stream, WsScript script, Listening listening,
            DxTradeTestServer::Impl& owner)
      : ioc_(ioc),
        ws_(std::move(stream)),
        timer_(ioc),
        gap_timer_(ioc),
        script_(std::move(script)),
        listening_(listening),
        owner_(owner) {}

  // For the opening handshake, which the caller must complete before `start`.
  websocket::stream<AnyStream>& ws() { return ws_; }

  void start() {
    if (listening_ == Listening::Reads) {
      read();
    } else {
      watch_for_reset();
    }
    step();
  }

  void push(std::string frame) override {
    net::post(ioc_, [self = this->shared_from_this(), frame = std::move(frame)]() mutable {
      self->enqueue(WsAction::text(std::move(frame)));
      self->pump();
    });
  }

  void release() override {
    // The release is counted even when the script isn't holding yet, so one that comes early lets
    // the next hold pass at once. When it is holding, `step` looks at the same hold again, spends
    // the count and moves on.
    net::post(ioc_, [self = this->shared_from_this()] {
      ++self->releases_;
      if (self->held_) {
        self->held_ = false;
        self->step();
      }
    });
  }

 private:
  void read() {
    // A read is always pending until one fails. Message contents are dropped, but reading is also
    // what makes Beast answer pings and close frames, and what tells the session that the client
    // has gone.
    ws_.async_read(buffer_, [self = this->shared_from_this()](beast::error_code ec, std::size_t n) {
      if (ec) {
        if (ec == websocket::error::closed) {
          // Beast reports a close frame without a code as 0; on the wire that is 1005.
          int code = static_cast<int>(self->ws_.reason().code);
          if (code == 0) code = 1005;
          self->owner_.update([&] { self->owner_.close_codes.push_back(code); });
        }
        self->finish();
        return;
      }
      self->buffer_.consume(n);
      self->read();
    });
  }

  // What keeps a deaf session alive in place of its reads: the wait ends on a reset from the
  // client (a plain hang-up is not seen: it waits unread behind the client's frames), or on the
  // server shutting the socket as it stops.
  void watch_for_reset() {
    ws_.next_layer().tcp().socket().async_wait(
        tcp::socket::wait_error,
        [self = this->shared_from_this()](beast::error_code) { self->finish(); });
  }

  void step() {
    step_script();
    pump();
  }

  // Queues the script's messages up to the next pause or hold.
  void step_script() {
    while (!done_ && next_ < script_.size()) {
      const WsAction& action = script_[next_];
      if (action.kind == WsAction::Kind::Pause) {
        // Advance before waiting, so that the timer resumes at the step after the pause. The pause
        // runs from the moment the script reaches it, not from when the messages queued before it
        // have been written.
        ++next_;
        timer_.expires_after(action.pause);
        timer_.async_wait([self = this->shared_from_this()](beast::error_code ec) {
          // `finish` cancels the timer, which arrives here as an error and must not restart the
          // script.
          if (!ec) self->step();
        });
        return;
      }
      if (action.kind == WsAction::Kind::WaitForPush) {
        // `next_` stays on the hold while no release is at hand; `release` brings the script back
        // to this same step.
        if (releases_ == 0) {
          held_ = true;
          return;
        }
        --releases_;
        ++next_;
        continue;
      }
      enqueue(action);
      ++next_;
    }
  }

  void enqueue(WsAction action) { outbox_.push_back(std::move(action)); }

  // Starts the next queued write unless one is under way: Beast allows one write at a time, and
  // the raw frames below must not mix with others. Completion handlers call it again, which drains
  // the queue in order.
  void pump() {
    if (writing_ || done_ || outbox_.empty()) return;
    // Shared with the completion handler, because the write's buffer points into the item's data
    // until the write is done.
    auto item = std::make_shared<WsAction>(std::move(outbox_.front()));
    outbox_.pop_front();
    writing_ = true;
    auto after = [self = this->shared_from_this(), item](beast::error_code ec, std::size_t = 0) {
      self->writing_ = false;
      if (ec) {
        self->finish();
        return;
      }
      self->pump();
    };
    switch (item->kind) {
      case WsAction::Kind::Text:
      case WsAction::Kind::Binary:
        // Sets the opcode of the next message: text when true, binary when false.
        ws_.text(item->kind == WsAction::Kind::Text);
        ws_.async_write(net::buffer(item->data), after);
        return;
      case WsAction::Kind::Ping:
        ws_.async_ping({}, [after](beast::error_code ec) { after(ec); });
        return;
      case WsAction::Kind::Close:
        // The handler only clears the flag and doesn't pump. Ending the session is left to the
        // read loop, whose pending read fails once the connection is closed.
        ws_.async_close(websocket::close_code::normal,
                        [self = this->shared_from_this()](beast::error_code) {
                          self->writing_ = false;
                        });
        return;
      case WsAction::Kind::CutMidFrame: {
        auto bytes = std::make_shared<std::string>(partial_text_frame(item->data));
        // Written beneath the WebSocket layer, as Beast itself would only send well-formed frames.
        // The connection is dropped after the write completes, whether or not it succeeded.
        net::async_write(ws_.next_layer(), net::buffer(*bytes),
                         [self = this->shared_from_this(), bytes](beast::error_code, std::size_t) {
                           self->writing_ = false;
                           self->hang_up();
                         });
        return;
      }
      case WsAction::Kind::Hangup:
        writing_ = false;
        hang_up();
        return;
      case WsAction::Kind::SplitText: {
        auto bytes = std::make_shared<std::string>(text_frame(item->data));
        // Half of the whole frame, header included: "abcd" makes 6 bytes, sent as the header with
        // "a", then "bcd". `writing_` stays set through the gap, so no queued message can land
        // between the halves.
        std::size_t half = bytes->size() / 2;
        net::async_write(
            ws_.next_layer(), net::buffer(bytes->data(), half),
            [self = this->shared_from_this(), bytes, half, item, after](beast::error_code ec,
                                                                         std::size_t) {
              if (ec) return after(ec);
              self->gap_timer_.expires_after(item->pause);
              self->gap_timer_.async_wait([self, bytes, half, after](beast::error_code ec) {
                if (ec) return after(ec);
                net::async_write(self->ws_.next_layer(),
                                 net::buffer(bytes->data() + half, bytes->size() - half), after);
              });
            });
        return;
      }
      case WsAction::Kind::PingFlood:
        flood(after);
        return;
      case WsAction::Kind::Pause:
      case WsAction::Kind::WaitForPush:
        // `step_script` handles these two itself and never queues them. Clearing the flag keeps
        // the queue from being blocked by an item that starts no write.
        writing_ = false;
        return;
    }
  }

  // The flood's next ping, once the last is out; the first failed write ends it.
  template <class After>
  void flood(After after) {
    ws_.async_ping(full_ping(), [self = this->shared_from_this(), after](beast::error_code ec) {
      // Until then `after` isn't called, so `writing_` stays set and whatever is queued behind the
      // flood waits. If the session finished meanwhile, `after` finds nothing left to send.
      if (ec || self->done_) return after(ec);
      self->flood(after);
    });
  }

  void hang_up() {
    drop_connection(ws_.next_layer());
    finish();
  }

  // May be reached several times, as when `hang_up` calls it and the pending read then fails too;
  // only the first call acts. Cancelling the timers matters because a pending wait would keep
  // `ioc.run()`, and with it the connection's thread, from returning.
  void finish() {
    if (done_) return;
    done_ = true;
    timer_.cancel();
    gap_timer_.cancel();
    outbox_.clear();
  }

  net::io_context& ioc_;
  websocket::stream<AnyStream> ws_;
  net::steady_timer timer_;      // script pauses
  net::steady_timer gap_timer_;  // the gap inside a split frame
  beast::flat_buffer buffer_;
  WsScript script_;
  Listening listening_;
  // Index of the script step to look at next.
  std::size_t next_ = 0;
  // Releases received and not yet spent on a hold.
  std::size_t releases_ = 0;
  bool held_ = false;
  std::deque<WsAction> outbox_;
  bool writing_ = false;
  bool done_ = false;
  DxTradeTestServer::Impl& owner_;
};

}  // namespace

void DxTradeTestServer::Impl::accept_loop() {
  for (;;) {
    // A fresh context per connection, made before the accept so that the socket belongs to it from
    // the start. Both then move into the connection's thread.
    auto ioc = std::make_unique<net::io_context>();
    beast::error_code ec;
    tcp::socket socket = acceptor.accept(*ioc, ec);
    // Tested before the error, as the connection that ends the accept is the destructor's own and
    // must be neither counted nor served.
    if (stopping) return;
    if (ec) continue;
    // Refused connections are closed before the count, so they don't show in `connection_count()`.
    if (refusing) {
      socket.close(ec);
      continue;
    }
    std::size_t number = 0;
    update([&] { number = ++connections; });
    std::lock_guard lock(mutex);
    threads.emplace_back([this, ioc = std::move(ioc), socket = std::move(socket), number]() mutable {
      serve(std::move(ioc), std::move(socket), number);
    });
  }
}

void DxTradeTestServer::Impl::serve(std::unique_ptr<net::io_context> ioc, tcp::socket socket,
                                    std::size_t number) {
  {
    std::lock_guard lock(mutex);
    // Checked under the same lock that registers the socket. The destructor sets `stopping` before
    // it takes this lock, so a connection is either registered in time to be shut down there or
    // sees the flag and leaves.
    if (stopping) return;
    live_fds[number] = socket.native_handle();
  }
  try {
    if (tls && stall_tls) {
      // A plain stream although the server has TLS: no handshake is to take place, only bytes to
      // be swallowed. The loop ends when the client closes or when the socket is shut down from
      // another thread.
      AnyStream stream(beast::tcp_stream(std::move(socket)));
      char sink[256];
      beast::error_code ec;
      while (!ec) stream.tcp().socket().read_some(net::buffer(sink), ec);
      drop_connection(stream);
      std::lock_guard lock(mutex);
      live_fds.erase(number);
    } else if (tls) {
      AnyStream stream(beast::tcp_stream(std::move(socket)), *tls);
      stream.send_at_once();
      beast::error_code ec;
      stream.tls()->handshake(ssl::stream_base::server, ec);
      if (!ec) serve_http(*ioc, stream, number);
      std::lock_guard lock(mutex);
      live_fds.erase(number);
    } else {
      AnyStream stream(beast::tcp_stream(std::move(socket)));
      stream.send_at_once();
      serve_http(*ioc, stream, number);
      std::lock_guard lock(mutex);
      live_fds.erase(number);
    }
  } catch (const std::exception&) {
    std::lock_guard lock(mutex);
    live_fds.erase(number);
  }
  // Pending handlers hold the WebSocket session; destroy them with the context, after the
  // session has left `peers` so that no thread posts into a dying context.
  std::lock_guard lock(mutex);
  peers.erase(number);
}

void DxTradeTestServer::Impl::serve_http(net::io_context& ioc, AnyStream& stream,
                                         std::size_t number) {
  // Lives across requests, because a read may take in bytes of the next request along with the
  // current one. The parser, in contrast, serves a single message and is made anew each time.
  beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::string_body> parser;
    // 16 MiB, in place of Beast's lower default for requests; a larger body fails the read and
    // ends the connection.
    parser.body_limit(16 * 1024 * 1024);
    beast::error_code ec;
    http::read(stream, buffer, parser, ec);
    if (ec) break;
    http::request<http::string_body> req = parser.release();
    RecordedRequest rec = record(req, number);
    // Recorded before the handler runs, so a request is visible to waiting tests even while its
    // answer is delayed or never comes. The handler is called without the mutex held and may use
    // the server's getters.
    update([&] { requests.push_back(rec); });

    HttpReply reply;
    try {
      reply = handler(rec);
    } catch (const std::exception& e) {
      reply = HttpReply{.status = 500, .headers = {}, .body = e.what()};
    }
    // Blocks only this connection's thread; others go on being served.
    if (reply.delay.count() > 0) std::this_thread::sleep_for(reply.delay);
    if (reply.never_answer) {
      char byte = 0;
      while (!ec) net::read(stream, net::buffer(&byte, 1), ec);
      drop_connection(stream);
      return;
    }
    if (reply.raw) {
      net::write(stream, net::buffer(*reply.raw), ec);
      drop_connection(stream);
      return;
    }
    // The stream moves into the WebSocket session, hence the return without touching it again. A
    // 101 for a request that is no upgrade falls through and is sent as an ordinary response.
    if (websocket::is_upgrade(req) && reply.status == 101) {
      run_websocket(ioc, std::move(stream), std::move(req), number);
      return;
    }
    http::response<http::string_body> res{static_cast<http::status>(reply.status), req.version()};
    // `insert` adds a field even when the name is there already, so repeated headers such as
    // Set-Cookie all go out.
    for (const auto& [name, value] : reply.headers) res.insert(name, value);
    if (reply.gzip) {
      res.body() = gzip_encode(reply.body);
      res.set(http::field::content_encoding, "gzip");
    } else {
      res.body() = reply.body;
    }
    res.keep_alive(req.keep_alive() && !reply.close_connection);
    // Sets Content-Length from the body, so it must follow the choice between the gzip and the
    // plain body.
    res.prepare_payload();
    http::write(stream, res, ec);
    if (ec || !res.keep_alive() || reply.hang_up_after) break;
  }
  drop_connection(stream);
}

void DxTradeTestServer::Impl::run_websocket(net::io_context& ioc, AnyStream&& stream,
                                            http::request<http::string_body> req,
                                            std::size_t number) {
  WsScript script;
  std::size_t index = 0;
  update([&] {
    index = websockets++;
    // Clamps to the last script: with two scripts, the third socket has index 2 and plays
    // scripts[1]. With none set the script stays empty, and the socket sends only what is pushed.
    if (!scripts.empty()) script = scripts[std::min(index, scripts.size() - 1)];
  });
  // `deaf` is read once here, so switching it later doesn't affect this socket.
  auto session = std::make_shared<WsSession>(
      ioc, std::move(stream), std::move(script), deaf ? Listening::Deaf : Listening::Reads, *this);
  beast::error_code ec;
  session->ws().accept(req, ec);
  if (ec) return;
  // Registered only after the handshake, so a push can't reach a socket that isn't open yet.
  // Pushes posted before the context runs wait in it and go out behind the script's first
  // messages.
  update([&] { peers[number] = session; });
  session->start();
  // Runs the session on this thread and returns when no read, write or timer is pending any more.
  ioc.run();
  update([&] { peers.erase(number); });
}

DxTradeTestServer::DxTradeTestServer(HttpHandler handler, std::optional<TlsFiles> tls,
                                     std::uint16_t port)
    : impl_(std::make_unique<Impl>()) {
  impl_->handler = std::move(handler);
  if (tls) {
    impl_->tls.emplace(ssl::context::tls_server);
    impl_->tls->use_certificate_chain_file(tls->certificate_chain.string());
    impl_->tls->use_private_key_file(tls->private_key.string(), ssl::context::pem);
  }
  tcp::endpoint endpoint(net::ip::make_address("127.0.0.1"), port);
  impl_->acceptor.open(endpoint.protocol());
  // Lets a fixed port be bound again while old connections on it are still in TIME_WAIT.
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  // Asked of the socket, as port 0 makes the system choose one. The accept thread starts last,
  // when everything it reads is set up; a setup call that throws leaves no thread behind.
  impl_->port = impl_->acceptor.local_endpoint().port();
  impl_->accept_thread = std::thread([impl = impl_.get()] { impl->accept_loop(); });
}

DxTradeTestServer::~DxTradeTestServer() {
  // Must be set before the waking connection is made, or the accept loop would serve it and block
  // again. Once that thread is joined, no new connection threads can appear.
  impl_->stopping = true;
  {
    // Wake the blocking accept with one last connection.
    net::io_context ioc;
    tcp::socket wake(ioc);
    beast::error_code ec;
    wake.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), impl_->port), ec);
  }
  impl_->accept_thread.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(impl_->mutex);
    for (const auto& [number, fd] : impl_->live_fds) ::shutdown(fd, SHUT_RDWR);
    // The threads are taken out under the lock but joined without it, since each needs the mutex
    // to finish. Shutting the sockets first ends their blocking reads; a handler or delay still
    // running is waited for.
    threads.swap(impl_->threads);
  }
  for (auto& t : threads) t.join();
}

std::uint16_t DxTradeTestServer::port() const { return impl_->port; }

std::string DxTradeTestServer::base_url() const {
  return (impl_->tls ? "https://localhost:" : "http://127.0.0.1:") + std::to_string(impl_->port);
}

void DxTradeTestServer::set_ws_scripts(std::vector<WsScript> scripts) {
  impl_->update([&] { impl_->scripts = std::move(scripts); });
}

void DxTradeTestServer::stall_tls_handshakes(bool stall) { impl_->stall_tls = stall; }

void DxTradeTestServer::deafen_websockets(bool deaf) { impl_->deaf = deaf; }

void DxTradeTestServer::drop_connections() {
  std::lock_guard lock(impl_->mutex);
  // Shutdown only: each connection's thread sees its read fail and closes its own socket, so the
  // counts drop a little later than this call returns.
  for (const auto& [number, fd] : impl_->live_fds) ::shutdown(fd, SHUT_RDWR);
}

void DxTradeTestServer::refuse_connections(bool refuse) { impl_->refusing = refuse; }

void DxTradeTestServer::push_text(const std::string& frame) {
  std::lock_guard lock(impl_->mutex);
  // Holding the mutex is harmless here, because `push` merely posts and the session's work happens
  // on its own thread. It also keeps each peer registered, with its context alive, during the
  // call.
  for (auto& [number, peer] : impl_->peers) peer->push(frame);
}

void DxTradeTestServer::release_script() {
  std::lock_guard lock(impl_->mutex);
  for (auto& [number, peer] : impl_->peers) peer->release();
}

std::vector<RecordedRequest> DxTradeTestServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

std::size_t DxTradeTestServer::connection_count() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->connections;
}

std::size_t DxTradeTestServer::websocket_count() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->websockets;
}

std::size_t DxTradeTestServer::open_websockets() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->peers.size();
}

std::vector<int> DxTradeTestServer::close_codes() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->close_codes;
}

bool DxTradeTestServer::wait_until(const std::function<bool()>& done,
                                   std::chrono::milliseconds limit) const {
  std::unique_lock lock(impl_->mutex);
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // The version is noted before `done` runs, and `done` runs unlocked because it usually calls
    // getters that take the mutex. A change made meanwhile leaves the version different from
    // `seen`, so the wait returns at once and `done` is asked again.
    std::uint64_t seen = impl_->version;
    lock.unlock();
    if (done()) return true;
    lock.lock();
    if (!impl_->changed.wait_until(lock, deadline, [&] { return impl_->version != seen; })) {
      lock.unlock();
      // One last look at the deadline, so a condition that has come to hold without a recorded
      // change still counts.
      return done();
    }
  }
}

}  // namespace ztx::sim
