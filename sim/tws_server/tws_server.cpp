/*
 * Runs a loopback TCP server that speaks the TWS protocol, with one thread accepting clients and
 * one worker thread for each accepted connection. A worker greets its client, then reads frames
 * and passes them to answer, where an installed handler has the first say and scripted data serves
 * what it declines. mutex_ guards the shared state and a connection's send_mutex keeps its writes
 * whole. Replies are copied under mutex_ and sent after it is released. A connection receives
 * pushes once its greeting has succeeded and it has joined connections_.
 */
#include "tws_server.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>

#include "server_messages.hpp"
#include "tws/messages.hpp"

namespace simtws {
namespace {

using Clock = std::chrono::steady_clock;

// A field that is missing or does not begin with a number reads as 0, so callers cannot tell that
// apart from a real 0.
int to_int(const tws::Fields& fields, std::size_t index) {
  if (index >= fields.size()) return 0;
  int value = 0;
  const std::string& t = fields[index];
  std::from_chars(t.data(), t.data() + t.size(), value);
  return value;
}

// Keeps an absent value apart from zero: an empty limit price gives nullopt, while "0" gives 0.0.
std::optional<double> to_number(const tws::Fields& fields, std::size_t index) {
  if (index >= fields.size() || fields[index].empty()) return std::nullopt;
  double value = 0;
  const std::string& t = fields[index];
  auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
  if (ec != std::errc{}) return std::nullopt;
  return value;
}

// Returns a reference, so the fallback is a static string that outlives the call.
const std::string& field(const tws::Fields& fields, std::size_t index) {
  static const std::string none;
  return index < fields.size() ? fields[index] : none;
}

// The order a placeOrder message describes, as TWS would report it back.
tws::OpenOrder order_from_place(const tws::Fields& f) {
  tws::OpenOrder oo;
  oo.order.order_id = to_int(f, 1);
  oo.contract.con_id = to_int(f, 2);
  oo.contract.symbol = field(f, 3);
  oo.contract.sec_type = field(f, 4);
  oo.contract.exchange = field(f, 9);
  oo.contract.currency = field(f, 11);
  oo.contract.local_symbol = field(f, 3);
  oo.order.action = field(f, 16);
  oo.order.total_quantity = to_number(f, 17);
  oo.order.order_type = field(f, 18);
  oo.order.lmt_price = to_number(f, 19);
  oo.order.aux_price = 0.0;
  oo.order.tif = field(f, 21);
  oo.order.account = field(f, 23);
  oo.order.clearing_intent = "IB";
  oo.state.status = "Submitted";
  return oo;
}

// Nothing is executed by the scripted server, so filled is 0 and the whole quantity remains: an
// order for 100 reports 0 and 100.
tws::OrderStatus status_of(const tws::OpenOrder& oo, std::string status) {
  tws::OrderStatus s;
  s.order_id = oo.order.order_id;
  s.status = std::move(status);
  s.filled = 0.0;
  s.remaining = oo.order.total_quantity;
  s.client_id = oo.order.client_id;
  s.perm_id = oo.order.perm_id;
  return s;
}

}  // namespace

// Shared between its worker and whoever is sending to it, so a push that has taken a reference can
// finish after the worker leaves.
struct TwsServer::Connection {
  int number = 0;
  int client_id = 0;
  tws::Socket socket;
  std::mutex send_mutex;          // serialises writes to the socket
  std::set<std::int32_t> pnl_ids;  // guarded by the server's mutex_
};

// Shuts the socket down without replacing it, so the worker's pending read ends and the worker
// does its own cleanup.
void TwsServer::shut(Connection& c) {
  // Under the send lock: a reset greeting may be replacing the socket at the same time.
  std::lock_guard lock(c.send_mutex);
  c.socket.shutdown();
}

// Tells an empty message, -1, from one whose first field cannot be read as a number, which gives
// 0.
int Received::id() const {
  if (fields.empty()) return -1;
  return to_int(fields, 0);
}

TwsServer::TwsServer(ServerOptions options) : options_(std::move(options)) {}

tws::Result<std::unique_ptr<TwsServer>> TwsServer::start(ServerOptions options) {
  std::unique_ptr<TwsServer> server(new TwsServer(std::move(options)));
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return tws::fail(tws::Error::connect(tws::describe_errno(errno)));
  // Stored before the calls that can fail, so that the destructor closes the descriptor on an
  // early return.
  server->listen_fd_ = fd;
  // Address reuse lets a fixed port be bound again while connections of an earlier server are
  // still in TIME_WAIT.
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(server->options_.port));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) {
    return tws::fail(tws::Error::connect(tws::describe_errno(errno)));
  }
  // With port 0 the system picks the port at bind, so the real number has to be read back.
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  server->port_ = ntohs(addr.sin_port);
  // Started last, once the descriptor and port are set. The raw pointer survives the move of the
  // unique_ptr, and the destructor joins the thread before the object goes.
  server->acceptor_ = std::thread([s = server.get()] { s->accept_loop(); });
  return server;
}

// The order matters: stop accepting, wake the workers, join them, then close the listening socket.
// Once the acceptor is joined no new worker can appear, so the lists taken afterwards are
// complete.
TwsServer::~TwsServer() {
  std::vector<std::shared_ptr<Connection>> open;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  // Shutting the listening socket down wakes the acceptor blocked in accept4; without it the join
  // below could wait for ever.
  if (listen_fd_ >= 0) ::shutdown(listen_fd_, SHUT_RDWR);
  if (acceptor_.joinable()) acceptor_.join();
  {
    std::lock_guard lock(mutex_);
    // Goes through accepted_ and not connections_, because a client still in its greeting is
    // missing from the latter and its worker would hold up the join.
    for (auto& weak : accepted_) {
      if (auto c = weak.lock()) open.push_back(std::move(c));
    }
  }
  for (auto& c : open) shut(*c);
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mutex_);
    // Taken out under the lock but joined without it, since a worker needs mutex_ for its own
    // cleanup before it can end.
    workers.swap(workers_);
  }
  for (auto& w : workers) w.join();
  if (listen_fd_ >= 0) ::close(listen_fd_);
}

void TwsServer::accept_loop() {
  while (true) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // These two errors concern a single attempt. Others end the thread, including the one
      // accept4 gives after the destructor's shutdown.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    // The connection is accepted and then closed, so the client sees an established connection end
    // and not a refused one.
    if (refusing_) {
      ::close(fd);
      continue;
    }
    auto connection = std::make_shared<Connection>();
    connection->socket = tws::Socket(fd);
    // Held from the stop check until the worker is listed, so the destructor cannot set stopping_
    // in between.
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    connection->number = ++connection_count_;
    accepted_.push_back(connection);
    // The lambda copies the shared_ptr, which keeps the connection alive while it is served;
    // accepted_ does not own it.
    workers_.emplace_back([this, connection] { serve(connection); });
  }
}

// Takes a client from its first bytes to an open session and returns false when the session should
// end instead. The greeting mode selects how far it gets.
bool TwsServer::greet(Connection& c) {
  auto deadline = Clock::now() + std::chrono::hours(1);
  char head[8];
  if (!c.socket.read_exact(head, 8, deadline)) return false;
  std::uint32_t length = 0;
  // The length is big-endian: the bytes 0, 0, 0, 10 give 10.
  for (int i = 4; i < 8; ++i) length = (length << 8) | static_cast<unsigned char>(head[i]);
  // The explicit length 4 is needed because the prefix ends in a null byte. The size limit is
  // checked before the text is allocated.
  if (std::string_view(head, 4) != std::string_view("API\0", 4) || length > 4096) return false;
  std::string text(length, '\0');
  if (!c.socket.read_exact(text.data(), length, deadline)) return false;
  Greeting greeting;
  ServerOptions options;
  {
    // One copy under the lock, so a setter called during the greeting cannot change the options
    // halfway through.
    std::lock_guard lock(mutex_);
    handshake_text_ = text;
    greeting = options_.greeting;
    options = options_;
  }
  switch (greeting) {
    case Greeting::Close: return false;
    case Greeting::Reset: {
      // Lingering switched on with a time of 0 makes the close send a reset instead of an orderly
      // end.
      linger hard{1, 0};
      ::setsockopt(c.socket.fd(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
      std::lock_guard lock(c.send_mutex);
      c.socket = tws::Socket();  // closes now: the peer sees a reset
      return false;
    }
    // Sends the first half of the framed reply, then falls into the silent case, leaving the
    // client waiting for the rest of the frame.
    case Greeting::HalfReply: {
      const std::string reply =
          tws::frame_fields(handshake_reply(options.server_version, options.connection_time));
      {
        std::lock_guard lock(c.send_mutex);
        (void)c.socket.send_all(std::string_view(reply).substr(0, reply.size() / 2));
      }
      [[fallthrough]];
    }
    case Greeting::Silent: {
      // Reads (and drops) whatever comes until the client gives up and closes.
      char sink[256];
      while (true) {
        auto n = c.socket.read_some(sink, sizeof sink);
        if (!n || *n == 0) return false;
      }
    }
    case Greeting::Normal:
    case Greeting::RejectClientId: break;
  }
  send_to(c, handshake_reply(options.server_version, options.connection_time));
  // startApi
  tws::FrameDecoder decoder;
  char buffer[4096];
  std::optional<tws::Fields> start_api;
  // The message may arrive in pieces, so reading goes on until the decoder yields a whole frame; a
  // closed socket or a bad frame ends the greeting.
  while (!start_api) {
    auto n = c.socket.read_some(buffer, sizeof buffer);
    if (!n || *n == 0) return false;
    decoder.feed(std::string_view(buffer, *n));
    auto frame = decoder.next();
    if (!frame) return false;
    start_api = std::move(*frame);
  }
  // The client id is the third field, after the message id and version, and answer later passes it
  // to the handler.
  c.client_id = to_int(*start_api, 2);
  record(c.number, *start_api);
  // The rejection comes after startApi has been recorded, so a test can see the client id that was
  // tried.
  if (greeting == Greeting::RejectClientId) {
    send_to(c, error_message(-1, 326,
                             "Unable to connect as the client id is already in use. Retry with a "
                             "unique client id."));
    return false;
  }
  send_to(c, managed_accounts(options.accounts));
  send_to(c, next_valid_id(options.next_valid_id));
  for (const auto& [code, text] : options.connect_notices) send_to(c, error_message(-1, code, text));
  // Anything already buffered after startApi is handled by the main loop.
  if (decoder.buffered() > 0) {
    while (true) {
      // This decoder is local to the greeting, so whole requests that arrived in the same read as
      // startApi have to be answered here.
      auto frame = decoder.next();
      if (!frame || !*frame) break;
      answer(c, **frame);
      record(c.number, **frame);
    }
  }
  return true;
}

// The worker's whole life: greeting, request loop and cleanup. Leaving the loop in any way leads
// to the cleanup at the end.
void TwsServer::serve(std::shared_ptr<Connection> connection) {
  Connection& c = *connection;
  if (greet(c)) {
    bool open = false;
    {
      std::lock_guard lock(mutex_);
      // Checking stopping_ and joining connections_ under one lock means that a server being
      // destroyed does not gain a new push target.
      open = !stopping_;
      if (open) connections_.push_back(connection);
    }
    tws::FrameDecoder decoder;
    std::string buffer(64 * 1024, '\0');
    while (open) {
      auto n = c.socket.read_some(buffer.data(), buffer.size());
      if (!n || *n == 0) break;
      decoder.feed(std::string_view(buffer.data(), *n));
      // One read can hold several requests, so frames are drained before reading again. A decoder
      // error ends the session, while an empty result means that more bytes are needed.
      while (open) {
        auto frame = decoder.next();
        if (!frame) {
          open = false;
          break;
        }
        if (!*frame) break;
        int id = to_int(**frame, 0);
        bool drop = false;
        bool held = false;
        {
          std::lock_guard lock(mutex_);
          // Looked up for each frame, so hold and drop_on also affect connections that are already
          // open.
          drop = drop_on_.contains(id);
          held = held_.contains(id);
        }
        if (drop) {
          // Recorded although unanswered, so wait_for can still report that the request arrived.
          record(c.number, **frame);
          shut(c);
          open = false;
          break;
        }
        // Recorded once answered, so a test that saw the request also sees its effects.
        if (!held) answer(c, **frame);
        record(c.number, **frame);
      }
    }
  }
  // Also runs after a failed greeting, where the erase finds nothing. Here shut takes send_mutex
  // while mutex_ is held, so code holding a send_mutex must not lock mutex_, or the two could
  // deadlock.
  std::lock_guard lock(mutex_);
  std::erase(connections_, connection);
  market_data_.forget(c.number);
  // A reset greeting has already replaced the socket with an empty one, which leaves nothing to
  // shut down.
  if (c.socket.valid()) shut(c);
}

// A failed send is ignored; a broken connection ends through its worker's read.
void TwsServer::send_to(Connection& c, const tws::Fields& fields) {
  std::lock_guard lock(c.send_mutex);
  (void)c.socket.send_all(tws::frame_fields(fields));
}

void TwsServer::record(int connection, tws::Fields fields) {
  {
    std::lock_guard lock(mutex_);
    received_.push_back(Received{connection, std::move(fields)});
  }
  received_changed_.notify_all();
}

void TwsServer::answer(Connection& c, const tws::Fields& f) {
  RequestHandler handler;
  {
    std::lock_guard lock(mutex_);
    // Copied so that it runs without mutex_, which lets a handler call back into the server.
    // Returning true means it has dealt with the request and the scripted answer is skipped.
    handler = handler_;
  }
  if (handler && handler(c.number, c.client_id, f, [&](const tws::Fields& m) { send_to(c, m); })) {
    return;
  }
  int id = to_int(f, 0);
  // Cases that reply unlock before sending, so a client that is slow to read does not block the
  // other threads.
  std::unique_lock lock(mutex_);
  const int version = options_.server_version;
  switch (id) {
    case tws::out::REQ_MANAGED_ACCTS: {
      auto reply = managed_accounts(options_.accounts);
      lock.unlock();
      send_to(c, reply);
      break;
    }
    case tws::out::REQ_IDS: {
      auto reply = next_valid_id(options_.next_valid_id);
      lock.unlock();
      send_to(c, reply);
      break;
    }
    case tws::out::REQ_ACCOUNT_SUMMARY: {
      std::int32_t req = to_int(f, 2);
      auto rows = summary_;
      lock.unlock();
      // The scripted rows belong to no request, so the id is filled in on a copy.
      for (auto row : rows) {
        row.req_id = req;
        send_to(c, account_summary(row));
      }
      send_to(c, account_summary_end(req));
      break;
    }
    case tws::out::REQ_POSITIONS: {
      auto rows = positions_;
      lock.unlock();
      for (const auto& row : rows) send_to(c, position(row));
      send_to(c, position_end());
      break;
    }
    case tws::out::REQ_ALL_OPEN_ORDERS: {
      auto orders = open_orders_;
      lock.unlock();
      for (const auto& o : orders) {
        send_to(c, open_order(o.order, version));
        if (o.status) send_to(c, order_status(*o.status));
      }
      send_to(c, open_order_end());
      break;
    }
    case tws::out::REQ_COMPLETED_ORDERS: {
      auto orders = completed_orders_;
      lock.unlock();
      for (const auto& o : orders) send_to(c, completed_order(o));
      send_to(c, completed_orders_end());
      break;
    }
    case tws::out::REQ_PNL: {
      std::int32_t req = to_int(f, 1);
      // The subscription is kept even when there are no values to send now, so push_pnl reaches it
      // later.
      c.pnl_ids.insert(req);
      auto values = pnl_on_request_;
      lock.unlock();
      if (values) {
        values->req_id = req;
        send_to(c, pnl(*values));
      }
      break;
    }
    case tws::out::CANCEL_PNL: c.pnl_ids.erase(to_int(f, 1)); break;
    case tws::out::REQ_MARKET_DATA_TYPE:
      market_data_.set_type(c.number, static_cast<tws::MarketDataType>(to_int(f, 2)));
      break;
    case tws::out::REQ_MKT_DATA: {
      auto replies = market_data_.open(c.number, f);
      lock.unlock();
      // The connection number in a reply is ignored, because open addresses its messages to the
      // connection that asked.
      for (const auto& reply : replies) send_to(c, reply.second);
      break;
    }
    case tws::out::CANCEL_MKT_DATA: market_data_.cancel(c.number, to_int(f, 2)); break;
    case tws::out::REQ_MATCHING_SYMBOLS: {
      std::int32_t req = to_int(f, 1);
      // The pattern must equal a scripted one exactly. An unknown pattern is answered with an
      // empty list and not with an error.
      auto it = samples_.find(field(f, 2));
      auto found = it == samples_.end() ? std::vector<tws::ContractDescription>{} : it->second;
      lock.unlock();
      send_to(c, symbol_samples(req, found));
      break;
    }
    case tws::out::REQ_CONTRACT_DETAILS: {
      std::int32_t req = to_int(f, 2);
      auto it = details_.find(field(f, 4));
      // An unknown symbol gets the error alone, with no end message after it.
      if (it == details_.end()) {
        lock.unlock();
        send_to(c, error_message(req, 200, "No security definition has been found for the request"));
        break;
      }
      auto found = it->second;
      lock.unlock();
      for (const auto& d : found) send_to(c, contract_data(req, d));
      send_to(c, contract_data_end(req));
      break;
    }
    case tws::out::REQ_HISTORICAL_DATA: {
      const std::int32_t req = to_int(f, 1);
      const auto it = histories_.find(field(f, 3));
      std::optional<tws::HistoricalData> found;
      // The pacing refusal takes precedence over a scripted history. Both facts are read before
      // unlocking, so the reply is consistent.
      if (it != histories_.end() && !refuse_history_pacing_) found = it->second;
      const bool pacing = refuse_history_pacing_;
      lock.unlock();
      if (found) {
        found->req_id = req;
        send_to(c, historical_data(*found));
      } else {
        send_to(c, history_refusal(req, pacing ? HistoryRefusal::Pacing : HistoryRefusal::NoData,
                                   field(f, 3)));
      }
      break;
    }
    case tws::out::PLACE_ORDER: {
      tws::OpenOrder oo = order_from_place(f);
      oo.order.client_id = c.client_id;
      // The sum needs 64 bits: order 5 gets perm id 9000000005.
      oo.order.perm_id = 9000000000 + oo.order.order_id;
      // Keeps the next id above those in use: with 10 next, order 12 moves it to 13 and order 3
      // leaves it at 10.
      if (oo.order.order_id >= options_.next_valid_id) options_.next_valid_id = oo.order.order_id + 1;
      open_orders_.push_back(OpenOrderScript{oo, status_of(oo, "Submitted")});
      lock.unlock();
      send_to(c, open_order(oo, version));
      send_to(c, order_status(status_of(oo, "Submitted")));
      break;
    }
    case tws::out::CANCEL_ORDER: {
      // The position depends on the session: from version 192 the order id directly follows the
      // message id, before that a version field comes between.
      std::int32_t order_id = to_int(f, version >= 192 ? 1 : 2);
      auto known = std::find_if(open_orders_.begin(), open_orders_.end(), [&](const auto& o) {
        return o.order.order.order_id == order_id;
      });
      CancelAnswer answer = cancel_answer_;
      // An unknown order turns the configured answer into NotFound, except for Silent. The cases
      // below that dereference order rely on this.
      if (known == open_orders_.end() && answer != CancelAnswer::Silent) {
        answer = CancelAnswer::NotFound;
      }
      std::optional<tws::OpenOrder> order;
      if (known != open_orders_.end()) {
        // Copied before the erase, which invalidates the iterator. The order stays listed when the
        // configured answer is not a cancellation.
        order = known->order;
        if (answer == CancelAnswer::Cancelled || answer == CancelAnswer::ApiCancelled) {
          open_orders_.erase(known);
        }
      }
      lock.unlock();
      switch (answer) {
        case CancelAnswer::Cancelled:
          // A confirmed cancel takes three messages: pending, cancelled, then the notice with code
          // 202.
          send_to(c, order_status(status_of(*order, "PendingCancel")));
          send_to(c, order_status(status_of(*order, "Cancelled")));
          send_to(c, error_message(order_id, 202, "Order Canceled - reason:"));
          break;
        case CancelAnswer::ApiCancelled:
          send_to(c, order_status(status_of(*order, "ApiCancelled")));
          break;
        case CancelAnswer::NotFound:
          send_to(c, error_message(order_id, 10147,
                                   "OrderId " + std::to_string(order_id) +
                                       " that needs to be cancelled is not found."));
          break;
        case CancelAnswer::Silent: break;
      }
      break;
    }
    default: break;  // cancels without an answer, and anything else
  }
}

// Applies from the next request on; an answer already under way keeps the handler it copied.
void TwsServer::set_request_handler(RequestHandler handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

void TwsServer::set_next_valid_id(std::int32_t order_id) {
  std::lock_guard lock(mutex_);
  options_.next_valid_id = order_id;
}

// Searches accepted_, so a connection can be reached before its greeting is finished. False means
// it is gone or has no socket; true does not prove delivery, as send_to drops send errors.
bool TwsServer::send_to_connection(int connection, const tws::Fields& fields) {
  std::shared_ptr<Connection> target;
  {
    std::lock_guard lock(mutex_);
    for (auto& weak : accepted_) {
      auto c = weak.lock();
      if (c && c->number == connection) target = std::move(c);
    }
  }
  if (!target || !target->socket.valid()) return false;
  send_to(*target, fields);
  return true;
}

// Affects greetings that have yet to copy the options, not sessions already open.
void TwsServer::set_greeting(Greeting greeting) {
  std::lock_guard lock(mutex_);
  options_.greeting = greeting;
}

void TwsServer::set_accounts(std::vector<std::string> accounts) {
  std::lock_guard lock(mutex_);
  options_.accounts = std::move(accounts);
}

void TwsServer::set_account_summary(std::vector<tws::AccountSummaryRow> rows) {
  std::lock_guard lock(mutex_);
  summary_ = std::move(rows);
}

void TwsServer::set_positions(std::vector<tws::PositionRow> rows) {
  std::lock_guard lock(mutex_);
  positions_ = std::move(rows);
}

void TwsServer::set_open_orders(std::vector<OpenOrderScript> orders) {
  std::lock_guard lock(mutex_);
  open_orders_ = std::move(orders);
}

void TwsServer::set_completed_orders(std::vector<tws::CompletedOrder> orders) {
  std::lock_guard lock(mutex_);
  completed_orders_ = std::move(orders);
}

// Replaces what was scripted for this symbol and leaves other symbols as they are.
void TwsServer::set_contract_details(std::string symbol, std::vector<tws::ContractDetails> found) {
  std::lock_guard lock(mutex_);
  details_[std::move(symbol)] = std::move(found);
}

void TwsServer::set_symbol_samples(std::string pattern,
                                   std::vector<tws::ContractDescription> found) {
  std::lock_guard lock(mutex_);
  samples_[std::move(pattern)] = std::move(found);
}

void TwsServer::set_history(const std::string& symbol, tws::HistoricalData bars) {
  std::lock_guard lock(mutex_);
  histories_[symbol] = std::move(bars);
}

void TwsServer::refuse_history_pacing(bool refuse) {
  std::lock_guard lock(mutex_);
  refuse_history_pacing_ = refuse;
}

void TwsServer::set_cancel_answer(CancelAnswer answer) {
  std::lock_guard lock(mutex_);
  cancel_answer_ = answer;
}

void TwsServer::set_pnl_on_request(std::optional<tws::PnL> values) {
  std::lock_guard lock(mutex_);
  pnl_on_request_ = std::move(values);
}

// The ticks are worked out together with the stored quote under the lock and sent after it,
// because send_out locks mutex_ again for each message.
void TwsServer::set_quote(const std::string& symbol, const QuoteScript& quote) {
  Outgoing ticks;
  {
    std::lock_guard lock(mutex_);
    ticks = market_data_.set_quote(symbol, quote);
  }
  send_out(ticks);
}

void TwsServer::set_market_data_lines(std::optional<std::size_t> lines) {
  std::lock_guard lock(mutex_);
  market_data_.set_line_limit(lines);
}

void TwsServer::refuse_live_data(std::string symbol, std::int32_t code) {
  std::lock_guard lock(mutex_);
  market_data_.refuse_live(std::move(symbol), code);
}

std::vector<MarketDataRequest> TwsServer::open_market_data() const {
  std::lock_guard lock(mutex_);
  return market_data_.requests();
}

// A connection that has gone in the meantime is skipped, and the rest still get their messages.
void TwsServer::send_out(const Outgoing& messages) {
  for (const auto& [connection, message] : messages) (void)send_to_connection(connection, message);
}

// Requests with this id are recorded but left unanswered, and the handler does not see them
// either.
void TwsServer::hold(int message_id) {
  std::lock_guard lock(mutex_);
  held_.insert(message_id);
}

void TwsServer::drop_on(int message_id) {
  std::lock_guard lock(mutex_);
  drop_on_.insert(message_id);
}

// Works on a snapshot whose shared pointers keep the connections alive, so sending needs no server
// lock.
void TwsServer::push(const tws::Fields& fields) {
  std::vector<std::shared_ptr<Connection>> open;
  {
    std::lock_guard lock(mutex_);
    open = connections_;
  }
  for (auto& c : open) send_to(*c, fields);
}

// The bytes go out exactly as given, with no frame length added, so the caller must supply the
// framing.
void TwsServer::push_raw(const std::string& bytes) {
  std::vector<std::shared_ptr<Connection>> open;
  {
    std::lock_guard lock(mutex_);
    open = connections_;
  }
  for (auto& c : open) {
    std::lock_guard lock(c->send_mutex);
    (void)c->socket.send_all(bytes);
  }
}

void TwsServer::push_open_order(const tws::OpenOrder& order) {
  int version = 0;
  {
    std::lock_guard lock(mutex_);
    version = options_.server_version;
  }
  push(open_order(order, version));
}

void TwsServer::push_order_status(const tws::OrderStatus& status) { push(order_status(status)); }

void TwsServer::push_execution(const tws::Execution& execution) {
  push(exec_details(execution));
}

void TwsServer::push_commission(const tws::CommissionReport& report) {
  push(commission_report(report));
}

void TwsServer::push_error(std::int32_t id, std::int32_t code, const std::string& text) {
  push(error_message(id, code, text));
}

// Sends one message for each subscription: a connection with ids 7 and 8 gets two, and one without
// a subscription gets none.
void TwsServer::push_pnl(const tws::PnL& values) {
  std::vector<std::pair<std::shared_ptr<Connection>, std::int32_t>> targets;
  {
    std::lock_guard lock(mutex_);
    for (auto& c : connections_) {
      for (auto id : c->pnl_ids) targets.emplace_back(c, id);
    }
  }
  for (auto& [c, id] : targets) {
    tws::PnL p = values;
    p.req_id = id;
    send_to(*c, pnl(p));
  }
}

// The workers remove themselves from connections_ afterwards, so the count may not have reached
// zero when this returns.
void TwsServer::drop_connections() {
  std::vector<std::shared_ptr<Connection>> open;
  {
    std::lock_guard lock(mutex_);
    open = connections_;
  }
  for (auto& c : open) shut(*c);
}

std::vector<Received> TwsServer::received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

std::vector<Received> TwsServer::received(int message_id) const {
  std::lock_guard lock(mutex_);
  std::vector<Received> out;
  for (const auto& r : received_) {
    if (r.id() == message_id) out.push_back(r);
  }
  return out;
}

// Counts everything recorded so far, not just what arrives during the wait: with count 2 and two
// already seen it returns true at once. A timeout returns false.
bool TwsServer::wait_for(int message_id, std::size_t count,
                         std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return received_changed_.wait_for(lock, timeout, [&] {
    return static_cast<std::size_t>(std::count_if(received_.begin(), received_.end(), [&](auto& r) {
             return r.id() == message_id;
           })) >= count;
  });
}

std::string TwsServer::handshake_text() const {
  std::lock_guard lock(mutex_);
  return handshake_text_;
}

std::size_t TwsServer::connections() const {
  std::lock_guard lock(mutex_);
  return connections_.size();
}

// Covers connections that finished their greeting and are still open; a closed one takes its
// subscriptions with it.
std::size_t TwsServer::open_pnl_requests() const {
  std::lock_guard lock(mutex_);
  std::size_t n = 0;
  for (const auto& c : connections_) n += c->pnl_ids.size();
  return n;
}

}  // namespace simtws
