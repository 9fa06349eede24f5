#include "link.hpp"

#include <fmt/format.h>

#include <exception>
#include <utility>

namespace ztx {

void Link::connect(const Config& config) {
  config_ = config;
  start_attempt();
}

void Link::start_attempt() {
  if (!config_) return;
  stop_attempt();
  auto [sender, receiver] = make_channel<ConnectResult>();
  // The attempt may take as long as its own time-outs; ending the session meanwhile stops it,
  // which the connectors answer within moments.
  attempt_ = std::jthread([config = *config_, connector = options_.connector,
                           sender = std::move(sender)](std::stop_token stop) {
    ConnectResult result = fail(Error::io("The connection attempt stopped on an unexpected error"));
    // Nothing may leave the thread's top: an escaping exception ends the whole program. The
    // library's text is not shown, as it may quote bytes of the login.
    try {
      result = connector ? connector(config, stop)
                         : fail(Error::config("No broker connector was given to this session"));
    } catch (const std::exception&) {
    }
    (void)sender.send(std::move(result));
  });
  await(std::move(receiver));
}

void Link::await(Receiver<ConnectResult> attempt) {
  if (options_.wake) attempt.set_on_send(options_.wake);
  connect_rx_ = std::move(attempt);
}

void Link::stop_attempt() {
  connect_rx_.reset();
  if (!attempt_.joinable()) return;
  attempt_.request_stop();
  attempt_.join();
}

void Link::end() {
  config_.reset();
  health_ = LinkHealth{};
}

std::optional<Link::Finished> Link::take_result() {
  if (!connect_rx_) return std::nullopt;
  auto received = connect_rx_->try_recv();
  if (!received) {
    if (received.error() != RecvError::Disconnected) return std::nullopt;
    connect_rx_.reset();
    return Finished{};
  }
  connect_rx_.reset();
  return Finished{std::move(*received)};
}

void Link::set_broker(const BrokerHandle& handle) {
  broker_word_ = handle.link_word();
  broker_stale_after_ = handle.stale_after();
}

std::chrono::milliseconds Link::stale_bound() const {
  return options_.stale_after.count() > 0 ? options_.stale_after : broker_stale_after_;
}

void Link::connected() {
  health_ = LinkHealth{.state = LinkState::Connected, .last_data = LinkHealth::Clock::now()};
}

std::optional<std::string> Link::note_data() {
  health_.last_data = LinkHealth::Clock::now();
  if (health_.state != LinkState::Stale) return std::nullopt;
  health_.state = LinkState::Connected;
  health_.reason.clear();
  return fmt::format("{} data is flowing again", broker_word());
}

std::optional<std::string> Link::note_stale(const std::string& reason) {
  if (health_.state != LinkState::Connected) return std::nullopt;
  health_.state = LinkState::Stale;
  health_.reason = reason;
  return fmt::format("{} connection stale: {}", broker_word(), reason);
}

std::string Link::lost(const std::string& reason, std::optional<std::string> account) {
  // The reconnect comes back to the account in use, not to the one configured.
  if (account && config_) config_->account.id = std::move(*account);
  health_.reason = reason;
  health_.attempt = 0;
  if (!config_ || !config_->broker.auto_reconnect) {
    health_.state = LinkState::Disconnected;
    return fmt::format("{} connection lost: {} — press c to connect", broker_word(), reason);
  }
  health_.state = LinkState::Reconnecting;
  health_.attempt = 1;
  const auto pause = reconnect_delay(1, options_.reconnect_unit);
  health_.retry_at = LinkHealth::Clock::now() + pause;
  return fmt::format("{} connection lost: {} — reconnecting in {} s", broker_word(), reason,
                     seconds_of(pause));
}

Link::Failure Link::attempt_failed(const Error& error) {
  const std::string why = error.display();
  if (options_.log) options_.log(fmt::format("reconnect attempt {} failed: {}", health_.attempt, why));
  if (error.kind == Error::Kind::LiveAccount) {
    // Refused as at connect: nothing of the old session is kept on screen as if it were live.
    return {"Connection failed: " + why, true};
  }
  if (error.kind == Error::Kind::Login) {
    // The broker refused the login itself (a password changed elsewhere): trying again cannot
    // help, and brokers lock an account after a few refusals. Nothing more until the trader
    // asks; the data on screen stays, marked as disconnected.
    health_.state = LinkState::Disconnected;
    health_.reason = why;
    std::string said = error.message;
    if (said.starts_with("Login failed: ")) said.erase(0, std::string_view("Login failed: ").size());
    return {fmt::format("Login refused by the broker: {} — check the login (Esc), then c", said)};
  }
  ++health_.attempt;
  health_.reason = why;
  const auto pause = reconnect_delay(health_.attempt, options_.reconnect_unit);
  health_.retry_at = LinkHealth::Clock::now() + pause;
  return {fmt::format("Reconnect failed: {} — next try in {} s", why, seconds_of(pause))};
}

Link::Tick Link::tick(bool has_broker) {
  const auto now = LinkHealth::Clock::now();
  Tick tick;
  if (health_.state == LinkState::Connected && has_broker) {
    const auto bound = stale_bound();
    if (now - health_.last_data > bound) {
      health_.state = LinkState::Stale;
      health_.reason = fmt::format("no data for {} s", seconds_of(now - health_.last_data));
      tick.status = fmt::format("{} connection stale: {}", broker_word(), health_.reason);
      tick.changed = true;
    }
  }
  if (reconnecting() && !connect_rx_ && now >= health_.retry_at) {
    if (options_.log) options_.log(fmt::format("reconnect attempt {}", health_.attempt));
    start_attempt();
    tick.changed = true;
  }
  // The age of the data on screen and the reconnect countdown move with the clock.
  if (health_.state == LinkState::Stale || health_.state == LinkState::Reconnecting) {
    const long long second = seconds_of(now - health_.last_data);
    if (second != shown_second_) {
      shown_second_ = second;
      tick.changed = true;
    }
  }
  return tick;
}

void Link::reconnect_now() {
  if (reconnecting() && !connect_rx_) health_.retry_at = LinkHealth::Clock::now();
}

}  // namespace ztx
