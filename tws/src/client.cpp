/*
 * Runs one connection to the TWS socket API: connects, shakes hands, then lets a reader thread
 * turn incoming frames into messages and hand them to the queues behind `Subscription` objects. A
 * request registers its queue first and sends afterwards; `route` finds the queue by request id,
 * by order id, or in a single slot for kinds whose answers carry no request id. `routes_mutex_`
 * guards these tables and the account and order-id state, and `routes_changed_` wakes those
 * waiting for a change in them; sending has its own mutex. When the connection ends,
 * `end_connection` finishes the registered queues, so blocked callers return.
 */
#include "tws/client.hpp"

#include <unistd.h>

#include <cctype>
#include <charconv>

#include "tws/requests.hpp"

namespace tws {
namespace {

using Clock = std::chrono::steady_clock;

// Splits the id space so that an error's id tells orders from requests: 999,999,999 still counts
// as an order id, 1,000,000,000 does not.
constexpr std::int32_t REQUEST_ID_BASE = 1'000'000'000;
// Messages kept for a stream nobody has subscribed to yet; the oldest go first.
constexpr std::size_t BACKLOG_LIMIT = 10000;

bool is_order_id(std::int32_t id) { return id >= 0 && id < REQUEST_ID_BASE; }

// Codes 2100 to 2199 are notices that do not explain a failed connection, so `connect` leaves them
// out of its error text.
bool is_informational(const ErrorNotice& n) { return n.code >= 2100 && n.code < 2200; }

// Merges lambdas into one visitor for `std::visit`. The handlers in `route` take non-const
// references, which rules out implicit conversions, so a `Message` alternative without its own
// handler does not compile.
template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

// Builds the whole line first so that it normally goes out in one write and does not mix with
// other output. The loop covers short writes; a failed write drops the rest, because there is
// nowhere left to report it.
void write_stderr(std::string_view line) {
  std::string text = "[tws] ";
  text.append(line);
  text.push_back('\n');
  std::string_view rest = text;
  while (!rest.empty()) {
    ssize_t n = ::write(STDERR_FILENO, rest.data(), rest.size());
    if (n <= 0) return;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

std::string describe(const ErrorNotice& notice) {
  return "TWS error " + std::to_string(notice.code) + ": " + notice.message;
}

// Code 162 alone is not enough, so the text decides, whatever its case: 162 with "Pacing
// Violation" matches, 162 with "no data" does not. The cast to unsigned char is needed because
// `std::tolower` is undefined for negative values other than EOF.
bool is_pacing_violation(const ErrorNotice& notice) {
  if (notice.code != 162) return false;
  std::string lower = notice.message;
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return lower.find("pacing violation") != std::string::npos;
}

// Takes over a connected socket but neither talks to the server nor starts the thread; `connect`
// does both, in that order.
Client::Client(Socket socket, std::int32_t client_id, ConnectOptions options)
    : socket_(std::move(socket)), client_id_(client_id), options_(std::move(options)) {}

// `disconnect` has to come before the join: it shuts the socket down, which wakes a reader blocked
// in `read_some`. Destroying a thread that is still joinable would terminate the program.
Client::~Client() {
  disconnect();
  if (reader_.joinable()) reader_.join();
}

Result<std::shared_ptr<Client>> Client::connect(std::string_view address, std::int32_t client_id,
                                                ConnectOptions options) {
  // The last colon separates the port, so an IPv6 host may hold colons itself: "[::1]:4001" gives
  // port 4001 and, once the brackets are removed below, host "::1".
  std::size_t colon = address.rfind(':');
  int port = 0;
  if (colon != std::string_view::npos) {
    std::string_view digits = address.substr(colon + 1);
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    // `from_chars` stops at the first non-digit and still reports success, so "40x" would pass as
    // 40 without the end-pointer test. Port 0 stands for "not valid" and is refused below.
    if (ec != std::errc{} || ptr != digits.data() + digits.size() || digits.empty()) port = 0;
  }
  if (colon == std::string_view::npos || colon == 0 || port <= 0 || port > 65535) {
    return fail(Error::connect("invalid address \"" + std::string(address) +
                               "\" (expected host:port)"));
  }
  std::string host(address.substr(0, colon));
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  return connect(host, port, client_id, std::move(options));
}

Result<std::shared_ptr<Client>> Client::connect(const std::string& host, int port,
                                                std::int32_t client_id, ConnectOptions options) {
  auto deadline = Clock::now() + options.timeout;
  const std::stop_token stop = options.stop;
  auto socket = Socket::connect(host, port, options.timeout, stop);
  if (!socket) return fail(socket.error());
  // Shared ownership is needed from the start: the cancel hooks of later requests call
  // `weak_from_this`, which works for an object that a `shared_ptr` owns.
  std::shared_ptr<Client> client(new Client(std::move(*socket), client_id, std::move(options)));
  // Ending the connection wakes every wait below; declared after `client`, so it is gone before
  // a failed client is.
  std::stop_callback on_stop(stop, [&client] { client->disconnect(); });
  // A stop shuts the socket down, which shows up as some socket error; this reports the stop
  // itself instead of its side effect.
  const auto stopped_or = [&stop](Error error) {
    return stop.stop_requested() ? Error::stopped() : std::move(error);
  };
  // The handshake reads the socket on this thread, so it must be over before the reader starts;
  // two readers would take bytes from each other.
  if (auto ok = client->handshake(); !ok) return fail(stopped_or(ok.error()));
  client->start_reader();

  // Declared after `on_stop`, so the lock is released first on return. Destroying a stop callback
  // waits for one that is running, and that one needs this mutex in `end_connection`.
  std::unique_lock lock(client->routes_mutex_);
  bool ready = client->routes_changed_.wait_until(lock, deadline, [&] {
    return (client->have_accounts_ && client->have_next_id_) || !client->alive_;
  });
  // Checked before `alive_`, because a stop also clears `alive_` and would otherwise be reported
  // as a failed connection.
  if (stop.stop_requested()) return fail(Error::stopped());
  if (!client->alive_) {
    std::string text = client->end_text_;
    // Nobody can have subscribed yet, so what the server said before hanging up is still in the
    // backlog. A notice with code 326 and message "id in use" adds " (TWS error 326: id in use)"
    // to the text.
    for (const auto& notice : client->notices_.backlog) {
      if (!is_informational(notice)) text += " (" + describe(notice) + ")";
    }
    return fail(Error::connect(text));
  }
  if (!ready) {
    return fail(Error::connect("timed out waiting for managedAccounts and nextValidId"));
  }
  return client;
}

// Sends the version text, reads one length-prefixed reply, checks the server version and then
// sends the start message. It reads exactly the reply's bytes, so whatever follows stays in the
// socket for the reader thread's decoder.
Result<void> Client::handshake() {
  auto deadline = Clock::now() + options_.timeout;
  if (auto sent = socket_.send_all(handshake_bytes(VERSION_TEXT)); !sent) {
    return fail(Error::connect(sent.error().message));
  }
  auto timed = [](const Error& e) {
    return e.kind == Error::Kind::TimedOut
               ? Error::connect("timed out waiting for the server's handshake reply")
               : Error::connect(e.message);
  };
  char prefix[4];
  if (auto got = socket_.read_exact(prefix, 4, deadline); !got) return fail(timed(got.error()));
  std::uint32_t length = 0;
  // Big-endian: bytes 0, 0, 1, 4 give 1 * 256 + 4 = 260. Without the unsigned cast a byte of 0x80
  // or more could be sign-extended and spoil the higher bits.
  for (char c : prefix) length = (length << 8) | static_cast<unsigned char>(c);
  // Tested before the buffer is allocated, so a peer that speaks another protocol cannot make this
  // reserve up to 4 GB. The number in the text is `MAX_FRAME_LENGTH` written out; change them
  // together.
  if (length > MAX_FRAME_LENGTH) {
    return fail(Error::protocol("handshake reply length " + std::to_string(length) +
                                " exceeds the limit of 16777215 bytes"));
  }
  std::string payload(length, '\0');
  if (auto got = socket_.read_exact(payload.data(), length, deadline); !got) {
    return fail(timed(got.error()));
  }
  auto fields = split_payload(payload);
  if (!fields) return fail(fields.error());
  auto reply = decode_handshake_reply(*fields);
  if (!reply) return fail(reply.error());
  // Later encoders and decoders are given this version, so one outside the range is refused before
  // anything else is sent. The text spells the range out and must follow the two constants.
  if (reply->server_version < MIN_SERVER_VERSION || reply->server_version > MAX_SERVER_VERSION) {
    return fail(Error::version("unsupported server version " +
                               std::to_string(reply->server_version) +
                               " (this client speaks 190..193)"));
  }
  server_version_ = reply->server_version;
  connection_time_ = reply->connection_time;
  if (auto sent = socket_.send_all(frame_fields(encode_start_api(client_id_))); !sent) {
    return fail(Error::connect(sent.error().message));
  }
  return {};
}

// The thread uses a bare `this`, which stays valid because the destructor joins it. A `shared_ptr`
// here would keep the client alive for as long as its own reader runs.
void Client::start_reader() {
  reader_ = std::thread([this] {
    // Whatever goes wrong in here ends this connection, never the program.
    try {
      reader_loop();
    } catch (const std::exception& e) {
      socket_.shutdown();
      end_connection(std::string("reader thread died: ") + e.what());
    }
  });
}

// Reads until the stream ends or breaks. A framing error ends the connection, since the start of
// the next frame is then unknown; a message that cannot be decoded is skipped, because its frame
// was whole and the next one starts in the right place.
void Client::reader_loop() {
  FrameDecoder decoder;
  std::string buffer(64 * 1024, '\0');
  while (true) {
    // Waits without a time-out, so an idle connection is no error; `shutdown` on the socket is
    // what wakes it.
    auto n = socket_.read_some(buffer.data(), buffer.size());
    if (!n) {
      end_connection(n.error().message);
      return;
    }
    if (*n == 0) {
      end_connection(decoder.buffered() > 0
                         ? "failed to fill whole buffer (connection closed inside a message)"
                         : "failed to fill whole buffer");
      return;
    }
    decoder.feed(std::string_view(buffer.data(), *n));
    // One read may hold several frames or part of one. This takes out the complete ones and leaves
    // the rest in the decoder for the next read.
    while (true) {
      auto frame = decoder.next();
      if (!frame) {
        diag("protocol error: " + frame.error().message);
        socket_.shutdown();
        end_connection("protocol error: " + frame.error().message);
        return;
      }
      if (!*frame) break;
      auto message = decode_message(**frame, server_version_);
      if (!message) {
        diag("skipped a malformed message: " + message.error().message);
        continue;
      }
      if (const auto* unknown = std::get_if<UnknownMessage>(&*message)) {
        diag("skipped a message with unhandled id " + std::to_string(unknown->id));
        continue;
      }
      route(std::move(*message));
    }
  }
}

// Marks the connection dead, finishes the registered queues as ConnectionLost and empties the
// tables. The first call wins, with a non-empty `end_text_` as the mark. Items already queued stay
// readable, and a queue that had ended before keeps its own reason.
void Client::end_connection(std::string why) {
  std::lock_guard lock(routes_mutex_);
  if (!end_text_.empty()) return;
  alive_ = false;
  // After `disconnect` the reader sees an end of stream too and may get here first; `closing_`
  // makes the text the same whichever thread wins.
  end_text_ = closing_ ? "No connection" : why;
  auto lost = [](auto& queue) {
    if (queue) queue->finish(EndReason::ConnectionLost);
  };
  for (auto& [id, q] : summaries_) lost(q);
  for (auto& [id, q] : pnls_) lost(q);
  for (auto& [id, q] : searches_) lost(q);
  for (auto& [id, q] : details_) lost(q);
  for (auto& [id, q] : cancels_) lost(q);
  for (auto& [id, q] : market_data_) lost(q);
  for (auto& [id, q] : histories_) lost(q);
  market_data_.clear();
  histories_.clear();
  summaries_.clear();
  pnls_.clear();
  searches_.clear();
  details_.clear();
  cancels_.clear();
  lost(positions_);
  lost(open_orders_);
  lost(completed_orders_);
  positions_.reset();
  open_orders_.reset();
  completed_orders_.reset();
  positions_busy_ = false;
  open_orders_busy_ = false;
  completed_orders_busy_ = false;
  for (auto& weak : order_updates_.queues) {
    auto q = weak.lock();
    lost(q);
  }
  for (auto& weak : notices_.queues) {
    auto q = weak.lock();
    lost(q);
  }
  order_updates_.queues.clear();
  notices_.queues.clear();
  // Wakes `connect`, `managed_accounts` and `acquire`, whose wait conditions all test `alive_`.
  routes_changed_.notify_all();
  // The diagnostics callback runs here with `routes_mutex_` held, so it must not call a client
  // method that takes that lock.
  if (!closing_) diag("connection ended: " + end_text_);
}

void Client::disconnect() {
  // Set before the shutdown, so that the reader, once woken, already sees a deliberate close and
  // prints no diagnostic.
  closing_ = true;
  socket_.shutdown();
  end_connection("No connection");
}

std::string Client::end_text() const {
  std::lock_guard lock(routes_mutex_);
  return end_text_;
}

// Runs on the reader thread for the calls in the reader loop, so a slow callback delays incoming
// messages.
void Client::diag(std::string_view line) const {
  if (options_.diagnostics) {
    options_.diagnostics(line);
  } else {
    write_stderr(line);
  }
}

// The mutex keeps frames from different threads from interleaving on the wire. Callers release
// `routes_mutex_` first: a send may block for up to `kSendTimeout`, and the reader needs that lock
// to deliver messages.
Result<void> Client::send(const Fields& fields) {
  if (!alive_) return fail(Error::not_connected());
  std::lock_guard lock(send_mutex_);
  if (auto sent = socket_.send_all(frame_fields(fields)); !sent) {
    return fail(Error::not_connected());
  }
  return {};
}

// The caller holds `routes_mutex_`. Until the first subscription, items go to a bounded backlog:
// number 10,001 pushes out the oldest. After that they go to the live queues, and the same pass
// drops queues whose subscription is gone or has ended.
template <class T>
void Client::publish(Broadcast<T>& broadcast, const T& item) {
  if (!broadcast.subscribed) {
    broadcast.backlog.push_back(item);
    if (broadcast.backlog.size() > BACKLOG_LIMIT) broadcast.backlog.pop_front();
    return;
  }
  std::erase_if(broadcast.queues, [&](const std::weak_ptr<detail::Queue<T>>& weak) {
    auto q = weak.lock();
    return !q || !q->push(item);
  });
}

// The first subscriber receives the backlog, in arrival order; later ones start with new items.
// Filling and registering under one lock keeps the reader from slipping a newer item in between.
// The client holds just a weak pointer, so dropping the subscription is enough to leave.
template <class T>
Subscription<T> Client::subscribe(Broadcast<T>& broadcast) {
  auto queue = std::make_shared<detail::Queue<T>>();
  std::lock_guard lock(routes_mutex_);
  if (!alive_) {
    queue->finish(EndReason::ConnectionLost);
    return Subscription<T>(queue, nullptr);
  }
  if (!broadcast.subscribed) {
    broadcast.subscribed = true;
    for (auto& item : broadcast.backlog) queue->push(std::move(item));
    broadcast.backlog.clear();
  }
  broadcast.queues.push_back(queue);
  return Subscription<T>(queue, nullptr);
}

// Delivers one message under `routes_mutex_`. An answer whose request is no longer registered is
// dropped silently, which is normal for data still on its way when the caller cancels.
void Client::route(Message message) {
  std::lock_guard lock(routes_mutex_);
  auto to_request = [](auto& map, std::int32_t id, auto item) {
    auto it = map.find(id);
    if (it != map.end()) it->second->push(std::move(item));
  };
  auto end_request = [](auto& map, std::int32_t id, EndReason reason) {
    auto it = map.find(id);
    if (it == map.end()) return;
    it->second->finish(reason);
    map.erase(it);
  };
  std::visit(
      Overloaded{
          [&](ManagedAccounts& m) {
            accounts_ = std::move(m.accounts);
            have_accounts_ = true;
            ++accounts_generation_;
            routes_changed_.notify_all();
          },
          [&](NextValidId& m) {
            // The id moves forward only. If 100 to 104 have been handed out and the server repeats
            // 100, the next id stays 105 and no number is used twice.
            if (!have_next_id_ || m.order_id > next_order_id_) next_order_id_ = m.order_id;
            have_next_id_ = true;
            routes_changed_.notify_all();
          },
          [&](ErrorNotice& m) { route_error_locked(m); },
          [&](AccountSummaryRow& m) { to_request(summaries_, m.req_id, AccountSummaryItem(m)); },
          [&](AccountSummaryEnd& m) {
            end_request(summaries_, m.req_id, EndReason::Complete);
          },
          [&](PositionRow& m) {
            if (positions_) positions_->push(std::move(m));
          },
          [&](PositionEnd&) {
            if (positions_) positions_->finish(EndReason::Complete);
            positions_.reset();
          },
          [&](OpenOrder& m) {
            // The open-orders queue gets a copy because the broadcast below takes the original by
            // move.
            if (open_orders_) open_orders_->push(m);
            publish(order_updates_, OrderUpdate(std::move(m)));
          },
          [&](OrderStatus& m) {
            if (open_orders_) open_orders_->push(m);
            auto [first, last] = cancels_.equal_range(m.order_id);
            for (auto it = first; it != last; ++it) it->second->push(m);
            publish(order_updates_, OrderUpdate(std::move(m)));
          },
          [&](OpenOrderEnd&) {
            if (open_orders_) open_orders_->finish(EndReason::Complete);
            open_orders_.reset();
          },
          [&](CompletedOrder& m) {
            if (completed_orders_) completed_orders_->push(std::move(m));
          },
          [&](CompletedOrdersEnd&) {
            if (completed_orders_) completed_orders_->finish(EndReason::Complete);
            completed_orders_.reset();
          },
          [&](Execution& m) { publish(order_updates_, OrderUpdate(std::move(m))); },
          [&](ExecDetailsEnd&) {},
          [&](CommissionReport& m) { publish(order_updates_, OrderUpdate(std::move(m))); },
          [&](PnL& m) { to_request(pnls_, m.req_id, PnlItem(m)); },
          [&](SymbolSamples& m) {
            // The id is copied before the message is moved from. The push must precede the end,
            // since a finished queue refuses items.
            std::int32_t id = m.req_id;
            to_request(searches_, id, SymbolSearchItem(std::move(m)));
            end_request(searches_, id, EndReason::Complete);
          },
          [&](ContractData& m) {
            to_request(details_, m.req_id, ContractDetailsItem(std::move(m.details)));
          },
          [&](ContractDataEnd& m) { end_request(details_, m.req_id, EndReason::Complete); },
          [&](TickPrice& m) { to_request(market_data_, m.req_id, MarketDataItem(m)); },
          [&](TickSize& m) { to_request(market_data_, m.req_id, MarketDataItem(m)); },
          [&](TickString& m) { to_request(market_data_, m.req_id, MarketDataItem(std::move(m))); },
          [&](TickReqParams& m) {
            to_request(market_data_, m.req_id, MarketDataItem(std::move(m)));
          },
          [&](MarketDataTypeNotice& m) { to_request(market_data_, m.req_id, MarketDataItem(m)); },
          [&](HistoricalData& m) {
            const std::int32_t id = m.req_id;
            to_request(histories_, id, HistoryItem(std::move(m)));
            end_request(histories_, id, EndReason::Complete);
          },
          [&](UnknownMessage&) {},
      },
      message);
}

// Finds the owner of an error; the caller holds `routes_mutex_`. Summary, P&L and market-data
// streams receive it as an item and stay open, while one-shot requests end as Failed. Errors with
// id -1, or with an id that is neither registered nor an order id, go to the general notices.
void Client::route_error_locked(const ErrorNotice& notice) {
  std::int32_t id = notice.id;
  if (id != -1) {
    if (auto it = summaries_.find(id); it != summaries_.end()) {
      it->second->push(notice);
      return;
    }
    if (auto it = pnls_.find(id); it != pnls_.end()) {
      it->second->push(notice);
      return;
    }
    if (auto it = market_data_.find(id); it != market_data_.end()) {
      it->second->push(notice);
      return;
    }
    // A one-shot request is over once the server reports an error for it.
    if (auto it = searches_.find(id); it != searches_.end()) {
      it->second->push(notice);
      it->second->finish(EndReason::Failed);
      searches_.erase(it);
      return;
    }
    if (auto it = details_.find(id); it != details_.end()) {
      it->second->push(notice);
      it->second->finish(EndReason::Failed);
      details_.erase(it);
      return;
    }
    if (auto it = histories_.find(id); it != histories_.end()) {
      it->second->push(notice);
      it->second->finish(EndReason::Failed);
      histories_.erase(it);
      return;
    }
    if (is_order_id(id)) {
      // An order error reaches the callers watching a cancel of that order and the order updates
      // as well, so neither hides it from the other.
      auto [first, last] = cancels_.equal_range(id);
      for (auto it = first; it != last; ++it) it->second->push(notice);
      publish(order_updates_, OrderUpdate(notice));
      return;
    }
  }
  publish(notices_, notice);
}

std::vector<std::string> Client::accounts() const {
  std::lock_guard lock(routes_mutex_);
  return accounts_;
}

// Asks again and waits for a newer list. The generation counter, read before sending, recognises
// an answer that is quick or identical to the old list. It is tested before `alive_`, so an answer
// that came just before the connection ended still counts.
Result<std::vector<std::string>> Client::managed_accounts(std::chrono::milliseconds timeout) {
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(routes_mutex_);
    generation = accounts_generation_;
  }
  if (auto sent = send(encode_req_managed_accts()); !sent) return fail(sent.error());
  std::unique_lock lock(routes_mutex_);
  bool answered = routes_changed_.wait_for(
      lock, timeout, [&] { return accounts_generation_ != generation || !alive_; });
  if (accounts_generation_ != generation) return accounts_;
  if (!alive_) return fail(Error::not_connected());
  if (!answered) return fail(Error::timed_out("timed out waiting for managed accounts"));
  return accounts_;
}

// Hands out the current id and then advances: after a NextValidId of 100, two calls return 100 and
// 101.
std::int32_t Client::next_order_id() {
  std::lock_guard lock(routes_mutex_);
  return next_order_id_++;
}

std::int32_t Client::next_request_id() { return next_request_id_.fetch_add(1); }

// Claims the slot of a request kind whose answers carry no request id, so two at once could not be
// told apart. Waits up to `slot_timeout` for the holder to release it; a dead connection is
// reported first, because its end clears the flags too.
Result<void> Client::acquire(bool Client::*busy, const char* what) {
  std::unique_lock lock(routes_mutex_);
  bool free = routes_changed_.wait_for(lock, options_.slot_timeout,
                                       [&] { return !(this->*busy) || !alive_; });
  if (!alive_) return fail(Error::not_connected());
  if (!free) {
    return fail(Error::timed_out(std::string("another ") + what + " request is still open"));
  }
  this->*busy = true;
  return {};
}

void Client::release(bool Client::*busy) {
  std::lock_guard lock(routes_mutex_);
  this->*busy = false;
  // Waiters for different slots and events share this condition variable, so waking just one might
  // pick a thread that cannot go on.
  routes_changed_.notify_all();
}

// The slot stays taken until the subscription is cancelled or destroyed, even after PositionEnd. A
// caller that keeps a finished subscription makes the next call time out with "another positions
// request is still open".
Result<Subscription<PositionRow>> Client::positions() {
  if (auto ok = acquire(&Client::positions_busy_, "positions"); !ok) return fail(ok.error());
  auto queue = std::make_shared<detail::Queue<PositionRow>>();
  {
    std::lock_guard lock(routes_mutex_);
    positions_ = queue;
  }
  // The weak pointer lets a subscription outlive its client. The cancel message goes out before
  // the slot is freed; otherwise it could follow the next caller's request and stop that one.
  // `Subscription::cancel` runs the hook once, so it cannot free a slot someone else has since
  // claimed.
  auto drop = [weak = weak_from_this(), queue](bool send_cancel) {
    auto self = weak.lock();
    if (!self) return;
    if (send_cancel) (void)self->send(encode_cancel_positions());
    {
      std::lock_guard lock(self->routes_mutex_);
      if (self->positions_ == queue) self->positions_.reset();
    }
    self->release(&Client::positions_busy_);
  };
  if (auto sent = send(encode_req_positions()); !sent) {
    drop(false);
    return fail(sent.error());
  }
  return Subscription<PositionRow>(queue, [drop] { drop(true); });
}

// Works like `positions` but has no cancel message: cancelling forgets the queue and frees the
// slot. While the request is open, the queue also receives order messages that arrive for other
// reasons, as they carry no request id.
Result<Subscription<OpenOrdersItem>> Client::all_open_orders() {
  if (auto ok = acquire(&Client::open_orders_busy_, "open orders"); !ok) return fail(ok.error());
  auto queue = std::make_shared<detail::Queue<OpenOrdersItem>>();
  {
    std::lock_guard lock(routes_mutex_);
    open_orders_ = queue;
  }
  auto drop = [weak = weak_from_this(), queue] {
    auto self = weak.lock();
    if (!self) return;
    {
      std::lock_guard lock(self->routes_mutex_);
      if (self->open_orders_ == queue) self->open_orders_.reset();
    }
    self->release(&Client::open_orders_busy_);
  };
  if (auto sent = send(encode_req_all_open_orders()); !sent) {
    drop();
    return fail(sent.error());
  }
  return Subscription<OpenOrdersItem>(queue, drop);
}

Result<Subscription<CompletedOrder>> Client::completed_orders(bool api_only) {
  if (auto ok = acquire(&Client::completed_orders_busy_, "completed orders"); !ok) {
    return fail(ok.error());
  }
  auto queue = std::make_shared<detail::Queue<CompletedOrder>>();
  {
    std::lock_guard lock(routes_mutex_);
    completed_orders_ = queue;
  }
  auto drop = [weak = weak_from_this(), queue] {
    auto self = weak.lock();
    if (!self) return;
    {
      std::lock_guard lock(self->routes_mutex_);
      if (self->completed_orders_ == queue) self->completed_orders_.reset();
    }
    self->release(&Client::completed_orders_busy_);
  };
  if (auto sent = send(encode_req_completed_orders(api_only)); !sent) {
    drop();
    return fail(sent.error());
  }
  return Subscription<CompletedOrder>(queue, drop);
}

Subscription<OrderUpdate> Client::order_updates() { return subscribe(order_updates_); }

Subscription<ErrorNotice> Client::notices() { return subscribe(notices_); }

// Shared path of requests with an id. Registering before sending means a fast answer finds its
// queue. Testing `alive_` under the same lock keeps a queue from entering a table that
// `end_connection` has already emptied, where nothing would finish it.
template <class T>
Result<Subscription<T>> Client::open_request(RequestMap<T> Client::*map, const Fields& request,
                                             std::int32_t req_id,
                                             std::optional<Fields> cancel_message) {
  auto queue = std::make_shared<detail::Queue<T>>();
  {
    std::lock_guard lock(routes_mutex_);
    if (!alive_) return fail(Error::not_connected());
    (this->*map)[req_id] = queue;
  }
  // The server keeps account-summary and P&L subscriptions open after their answers, so the
  // cancel message goes out even when the request has already ended on this side.
  auto drop = [weak = weak_from_this(), map, req_id, queue](bool send_cancel,
                                                           const std::optional<Fields>& cancel) {
    auto self = weak.lock();
    if (!self) return;
    {
      std::lock_guard lock(self->routes_mutex_);
      auto& requests = self.get()->*map;
      auto it = requests.find(req_id);
      // Removes the entry just when it is still this request's own queue; it may be gone already
      // if an end message or an error closed the request.
      if (it != requests.end() && it->second == queue) requests.erase(it);
    }
    // Sent after the lock is released, so a slow peer does not hold up routing.
    if (send_cancel && cancel) (void)self->send(*cancel);
  };
  if (auto sent = send(request); !sent) {
    drop(false, std::nullopt);
    return fail(sent.error());
  }
  return Subscription<T>(
      queue, [drop, cancel = std::move(cancel_message)] { drop(true, cancel); }, req_id);
}

Result<Subscription<AccountSummaryItem>> Client::account_summary(std::string_view group,
                                                                 std::string_view tags) {
  std::int32_t id = next_request_id();
  return open_request(&Client::summaries_, encode_req_account_summary(id, group, tags), id,
                      encode_cancel_account_summary(id));
}

Result<Subscription<PnlItem>> Client::pnl(std::string_view account, std::string_view model_code) {
  std::int32_t id = next_request_id();
  return open_request(&Client::pnls_, encode_req_pnl(id, account, model_code), id,
                      encode_cancel_pnl(id));
}

// One-shot: `route` ends it with the first answer, so there is no cancel message and cancelling
// just unregisters the queue.
Result<Subscription<SymbolSearchItem>> Client::matching_symbols(std::string_view pattern) {
  std::int32_t id = next_request_id();
  return open_request(&Client::searches_, encode_req_matching_symbols(id, pattern), id,
                      std::nullopt);
}

Result<Subscription<ContractDetailsItem>> Client::contract_details(const Contract& contract) {
  std::int32_t id = next_request_id();
  return open_request(&Client::details_, encode_req_contract_details(id, contract), id,
                      std::nullopt);
}

Result<Subscription<MarketDataItem>> Client::market_data(const Contract& contract) {
  std::int32_t id = next_request_id();
  return open_request(&Client::market_data_, encode_req_mkt_data(id, contract), id,
                      encode_cancel_mkt_data(id));
}

Result<Subscription<HistoryItem>> Client::historical_data(const Contract& contract,
                                                          const HistoryQuery& query) {
  std::int32_t id = next_request_id();
  return open_request(&Client::histories_, encode_req_historical_data(id, contract, query), id,
                      std::nullopt);
}

// Success means the request was sent. No queue is registered for it; type notices reach
// market-data subscriptions by request id.
Result<void> Client::request_market_data_type(MarketDataType type) {
  return send(encode_req_market_data_type(type));
}

// An order that cannot be encoded is refused before anything is sent. Success says nothing about
// acceptance: statuses and errors arrive through `order_updates`.
Result<void> Client::place_order(std::int32_t order_id, const Contract& contract,
                                 const Order& order) {
  auto fields = encode_place_order(order_id, contract, order, server_version_);
  if (!fields) return fail(fields.error());
  return send(*fields);
}

// Sends the cancel and returns a subscription to the order's statuses and errors. Several callers
// may watch the same order id. No status ends the subscription; the caller decides which one is
// final. Dropping it stops the watching and does not take the cancel back.
Result<Subscription<CancelItem>> Client::cancel_order(std::int32_t order_id,
                                                      std::string_view manual_cancel_time) {
  auto queue = std::make_shared<detail::Queue<CancelItem>>();
  {
    std::lock_guard lock(routes_mutex_);
    if (!alive_) return fail(Error::not_connected());
    cancels_.emplace(order_id, queue);
  }
  auto drop = [weak = weak_from_this(), order_id, queue] {
    auto self = weak.lock();
    if (!self) return;
    std::lock_guard lock(self->routes_mutex_);
    auto [first, last] = self->cancels_.equal_range(order_id);
    for (auto it = first; it != last; ++it) {
      // Other watchers share the order id, so the queue pointer picks the right entry. The loop
      // must stop after the erase, which invalidates the iterator.
      if (it->second == queue) {
        self->cancels_.erase(it);
        break;
      }
    }
  };
  if (auto sent = send(encode_cancel_order(order_id, manual_cancel_time, server_version_));
      !sent) {
    drop();
    return fail(sent.error());
  }
  return Subscription<CancelItem>(queue, drop, order_id);
}

// Blocking form of `matching_symbols`. The local subscription unregisters itself on return, so an
// answer after a time-out is dropped. A queue that ended with no item can only mean a lost
// connection here, as an answer or error is queued before the end.
Result<std::vector<ContractDescription>> Client::search_symbols(std::string_view pattern,
                                                                std::chrono::milliseconds timeout) {
  auto sub = matching_symbols(pattern);
  if (!sub) return fail(sub.error());
  auto item = sub->next_for(timeout);
  if (!item) {
    if (item.error() == NoItem::TimedOut) {
      return fail(Error::timed_out("timed out waiting for matching symbols"));
    }
    return fail(Error::not_connected());
  }
  if (const auto* notice = std::get_if<ErrorNotice>(&*item)) {
    return fail(Error::request(describe(*notice)));
  }
  return std::get<SymbolSamples>(std::move(*item)).descriptions;
}

Result<std::vector<ContractDetails>> Client::fetch_contract_details(
    const Contract& contract, std::chrono::milliseconds timeout) {
  auto sub = contract_details(contract);
  if (!sub) return fail(sub.error());
  // One deadline covers the whole list: with 10 s allowed and a first item after 4 s, 6 s remain.
  // Once it has passed, items already queued are still taken, because the queue looks for items
  // before it reports a time-out.
  auto deadline = Clock::now() + timeout;
  std::vector<ContractDetails> found;
  while (true) {
    auto item = sub->next_for(deadline - Clock::now());
    if (!item) {
      if (item.error() == NoItem::TimedOut) {
        return fail(Error::timed_out("timed out waiting for contract details"));
      }
      // Tells a finished list from one cut short: if the connection is lost midway, the caller
      // gets an error and not a partial result.
      if (sub->complete()) return found;
      return fail(Error::not_connected());
    }
    if (const auto* notice = std::get_if<ErrorNotice>(&*item)) {
      if (notice->code == 200) return found;  // no security definition: no match
      return fail(Error::request(describe(*notice)));
    }
    found.push_back(std::get<ContractDetails>(std::move(*item)));
  }
}

// Unlike the two helpers above, a server error comes back as a successful `HistoryItem` holding an
// `ErrorNotice`. The caller has to check for it and can pass it to `is_pacing_violation`.
Result<HistoryItem> Client::fetch_historical_data(const Contract& contract,
                                                  const HistoryQuery& query,
                                                  std::chrono::milliseconds timeout) {
  auto sub = historical_data(contract, query);
  if (!sub) return fail(sub.error());
  auto item = sub->next_for(timeout);
  if (!item) {
    if (item.error() == NoItem::TimedOut) {
      return fail(Error::timed_out("timed out waiting for historical data"));
    }
    return fail(Error::not_connected());
  }
  return std::move(*item);
}

}  // namespace tws
