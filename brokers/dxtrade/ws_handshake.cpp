// The push channel's request and handshake: building the upgrade request from the base URL and
// the session cookies, and reading the first pushes in two phases into the initial `AppState`.
#include <fmt/format.h>

#include <algorithm>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "dxtrade/ws.hpp"

namespace ztx::dxtrade::ws {

namespace {

using Clock = std::chrono::steady_clock;

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Header values may carry visible characters, spaces and tabs only; anything else could end
// the header early or smuggle in another one.
bool sendable(std::string_view value) {
  for (unsigned char c : value) {
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  return true;
}

enum class PhaseEnd { AccountsSeen, TimeUp, Closed };

// Reads until the deadline (checked before each read), a close, or - when `stop_on_accounts` -
// the end of a frame that held the accounts message.
PhaseEnd read_phase(WebSocket& socket, AppState& state, std::string& tracking_id,
                    Clock::time_point deadline, bool first_phase, milliseconds per_read) {
  for (;;) {
    const auto now = Clock::now();
    if (now >= deadline) return PhaseEnd::TimeUp;
    // A read never outlasts its phase: on a quiet channel the phase ends on time rather than a
    // whole read time-out later.
    socket.set_read_timeout(
        std::min(per_read, std::chrono::ceil<milliseconds>(deadline - now)));
    WebSocket::Message message = socket.read();
    switch (message.kind) {
      case WebSocket::Message::Kind::Text: {
        AtmosphereFrame frame = parse_atmosphere_frame(message.text);
        if (frame.tracking_id && (first_phase || tracking_id.empty())) {
          tracking_id = *frame.tracking_id;
        }
        bool accounts = false;
        for (auto& decoded : frame.messages) {
          accounts |= std::holds_alternative<DxTradeMessage::Accounts>(decoded.value);
          apply_message(state, std::move(decoded));
        }
        if (first_phase && accounts) return PhaseEnd::AccountsSeen;
        break;
      }
      case WebSocket::Message::Kind::Closed:
        return PhaseEnd::Closed;
      case WebSocket::Message::Kind::TimedOut:
      case WebSocket::Message::Kind::Other:
        break;
    }
  }
}

}  // namespace

std::string channel_url(std::string_view base) {
  std::string url = replace_all(replace_all(std::string(base), "https://", "wss://"), "http://",
                                "ws://");
  return fmt::format(
      "{}/client/connector?X-Atmosphere-tracking-id={}&X-Atmosphere-Framework=2.3.2-javascript"
      "&X-Atmosphere-Transport=websocket&X-Atmosphere-TrackMessageSize=true"
      "&Content-Type=text%2Fx-gwt-rpc%3B+charset%3DUTF-8&X-atmo-protocol=true"
      "&sessionState=dx-new&guest-mode=false",
      url, "0");
}

Result<UpgradeRequest> build_upgrade_request(std::string_view base, std::string_view cookie) {
  UpgradeRequest request;
  request.url = channel_url(base);
  auto scheme_end = base.find("://");
  std::string_view rest = scheme_end == std::string_view::npos ? base : base.substr(scheme_end + 3);
  request.host = std::string(rest.substr(0, rest.find('/')));
  request.cookie = std::string(cookie);
  request.origin = std::string(base);
  for (const auto& [name, value] :
       {std::pair<const char*, const std::string&>{"Host", request.host},
        {"Cookie", request.cookie},
        {"Origin", request.origin}}) {
    if (!sendable(value) || (value.empty() && std::string_view(name) == "Host")) {
      return fail(Error::websocket(
          fmt::format("Failed to build WS request: invalid value for header {}", name)));
    }
  }
  return request;
}

Result<HandshakeResult> handshake(std::string_view base, std::string_view cookie,
                                  const Timing& timing, std::stop_token stop) {
  auto request = build_upgrade_request(base, cookie);
  if (!request) return fail(request.error());
  auto home = parse_origin(base);
  if (!home) {
    return fail(Error::websocket(fmt::format("Failed to build WS request: {}", home.error())));
  }
  auto socket = open(*request, *home, timing.open_step, stop);
  if (!socket) return fail(socket.error());

  HandshakeResult result{std::move(*socket), AppState{}, {}};
  WebSocket& ws = *result.socket;
  std::stop_callback on_stop(stop, [&ws] { ws.interrupt(); });
  PhaseEnd end = read_phase(ws, result.state, result.tracking_id,
                            Clock::now() + timing.first_phase, true, timing.handshake_read_timeout);
  if (end == PhaseEnd::AccountsSeen) {
    read_phase(ws, result.state, result.tracking_id, Clock::now() + timing.second_phase, false,
               timing.handshake_read_timeout);
  }
  if (stop.stop_requested()) return fail(Error::connect_stopped());
  return result;
}

namespace {

// The orders this report would replace: the current account's list, or the list held back for
// an account not yet known.
const std::vector<Order>* earlier_orders(const AppState& state, const event::Orders& report) {
  if (!state.current_account && !report.account_id.empty()) {
    const auto held = state.pending_orders.find(report.account_id);
    return held == state.pending_orders.end() ? nullptr : &held->second;
  }
  return state.is_current_account(report.account_id) ? &state.orders : nullptr;
}

// An order report replaces the state's list, and the program folds each list into its table
// only once it has the session; so of several reports read while connecting, all but the last
// would be lost. Earlier orders the report does not mention are carried into it.
void keep_earlier_orders(const AppState& state, event::Orders& report) {
  const std::vector<Order>* earlier = earlier_orders(state, report);
  if (!earlier || earlier->empty()) return;
  std::unordered_set<std::string_view> reported;
  for (const Order& order : report.orders) reported.insert(order_key(order));
  std::vector<Order> merged;
  merged.reserve(earlier->size() + report.orders.size());
  for (const Order& order : *earlier) {
    const std::string_view id = order_key(order);
    if (id.empty() || !reported.contains(id)) merged.push_back(order);
  }
  for (Order& order : report.orders) merged.push_back(std::move(order));
  report.orders = std::move(merged);
}

}  // namespace

void apply_message(AppState& state, DxTradeMessage message) {
  for (auto& event : std::move(message).into_broker_events()) {
    if (auto* orders = std::get_if<event::Orders>(&event)) keep_earlier_orders(state, *orders);
    state.apply(std::move(event));
  }
}

}  // namespace ztx::dxtrade::ws
