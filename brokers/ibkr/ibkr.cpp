// `ibkr::connect`: one TWS API session, the account choice, the live-account guard, the
// initial state and the two subscriptions the push threads read.
#include "ibkr/ibkr.hpp"

#include <algorithm>
#include <stop_token>

#include <fmt/format.h>

#include "account_guard.hpp"
#include "diag.hpp"
#include "ibkr/conversions.hpp"

namespace ztx::ibkr {

std::atomic<std::int32_t> CLIENT_ID_OFFSET{0};

Result<BrokerSession> connect(const Config& config, const Timing& timing, std::stop_token stop) {
  std::int32_t offset = CLIENT_ID_OFFSET.fetch_add(1);
  std::string address = config.broker.gateway_address.value_or(DEFAULT_GATEWAY_ADDRESS);
  std::int32_t client_id = config.broker.client_id.value_or(DEFAULT_CLIENT_ID) + offset;
  diag_line(fmt::format("[ibkr] connecting to {} with client_id={}", address, client_id));

  tws::ConnectOptions options;
  options.timeout = timing.connect_timeout;
  options.slot_timeout = timing.request_timeout;
  options.diagnostics = [](std::string_view line) { diag_line(fmt::format("[ibkr] {}", line)); };
  options.stop = stop;
  auto connected = tws::Client::connect(address, client_id, options);
  if (!connected && connected.error().kind == tws::Error::Kind::Stopped) {
    return fail(Error::connect_stopped());
  }
  if (!connected) {
    const std::string& text = connected.error().message;
    // The way there failed, not a setting: a reconnect keeps trying.
    return fail(Error::link(fmt::format("TWS is not answering at {} (client_id={}): {}{}", address,
                                        client_id, text, connect_hint(text))));
  }
  ClientRef client = std::move(*connected);
  // Ends every request below at once; they then fail as on a lost connection.
  std::stop_callback on_stop(stop, [&client] { client->disconnect(); });
  diag_line(fmt::format("[ibkr] connected successfully (server_version={})",
                        client->server_version()));

  auto managed = client->managed_accounts(timing.request_timeout);
  if (!managed) {
    return fail(Error::config(fmt::format("Failed to get managed accounts: {}",
                                          managed.error().message)));
  }
  if (managed->empty()) return fail(Error::config("No managed accounts returned by TWS"));
  const auto& wanted = config.account.id;
  std::string selected =
      wanted && std::find(managed->begin(), managed->end(), *wanted) != managed->end()
          ? *wanted
          : managed->front();

  AppState state;
  std::vector<Account> accounts;
  for (const auto& id : *managed) accounts.push_back(account_from_ibkr(id));
  state.apply(event::Accounts{accounts, account_from_ibkr(selected)});

  if (state.current_account) {
    if (auto guarded = guard_account(*state.current_account, config.account.allow_live); !guarded) {
      return fail(guarded.error());
    }
  }

  // Initial data; a failed read leaves its part out and the push threads fill it later.
  auto contracts = std::make_shared<ContractBook>();
  auto positions = fetch_positions(*client, selected, timing.request_timeout, contracts.get());
  if (positions && !positions->empty()) {
    state.apply(event::Positions{selected, std::move(*positions)});
  }
  if (auto orders = fetch_orders(*client, timing.request_timeout, contracts.get())) {
    std::vector<Order> mine;
    for (auto& order : *orders) {
      if (!order.account) order.account = selected;
      if (*order.account == selected) mine.push_back(std::move(order));
    }
    if (!mine.empty()) state.apply(event::Orders{selected, std::move(mine)});
  }
  std::string base_currency;
  if (auto metrics = fetch_account_summary(*client, selected, timing.request_timeout, &base_currency)) {
    state.apply(event::AccountMetrics{selected, *metrics});
  }
  contracts->set_base_currency(base_currency);

  if (stop.stop_requested()) return fail(Error::connect_stopped());
  auto updates = client->order_updates();
  if (updates.end_reason() == tws::EndReason::ConnectionLost) {
    return fail(Error::config(fmt::format("Failed to start order update stream: {}",
                                          tws::Error::not_connected().message)));
  }
  auto pnl = client->pnl(selected, "");
  if (!pnl) {
    return fail(Error::config(fmt::format("Failed to start P&L stream: {}", pnl.error().message)));
  }

  auto shutdown = std::make_shared<std::atomic<bool>>(false);
  auto quotes = std::make_shared<QuoteFeed>(config.broker.market_data == MarketData::Delayed
                                                ? tws::MarketDataType::Delayed
                                                : tws::MarketDataType::RealTime);
  auto handle = std::make_shared<IbkrHandle>(shutdown, client, selected, *managed, timing,
                                             std::move(contracts), std::move(quotes));
  auto streamer =
      std::make_unique<IbkrStreamer>(std::move(updates), std::move(*pnl), handle, shutdown);
  return BrokerSession{handle, std::move(streamer), std::move(state)};
}

}  // namespace ztx::ibkr
