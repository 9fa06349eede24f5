// The JSON forms in which the DXtrade door shows the broker's records: the account list, metrics,
// positions, orders, instruments and quotes as the push channel and the API carry them, and the
// reading of an order request's body. Money is written in cents, prices to millionths.
// Pure functions; safe from any thread.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "simulator/broker.hpp"

namespace ztx::sim::dxwire {

nlohmann::json account(const Account& account);
// {"currentAccount":…,"availableAccounts":[…]}
nlohmann::json accounts_body(const std::vector<Account>& accounts, const std::string& current_id);
// {"allMetrics":{…}}
nlohmann::json metrics_body(const Metrics& metrics);
nlohmann::json position(const Position& position, const std::string& user_login);
// An order as the back end reports it: signed quantity, `tif`, an `instruments` map and epoch
// times, without the fields a client derives from those (side, instrument, account, ISO times).
nlohmann::json order(const Order& order);
nlohmann::json instrument(const Instrument& instrument);
nlohmann::json quote(const Quote& quote);
// A SUMMARY record: the symbol's previous close.
nlohmann::json summary(const Quote& quote);
nlohmann::json suggestion(const Instrument& instrument);

template <class T, class F>
nlohmann::json array_of(const std::vector<T>& items, F&& each) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& item : items) out.push_back(each(item));
  return out;
}

// What an order request (and its pre-check) asks for, or why it cannot be read.
struct ParsedOrder {
  OrderRequest request;
  std::string error;  // empty when the body was understood
};
ParsedOrder parse_order_body(const std::string& body);

double cents(double money);

}  // namespace ztx::sim::dxwire
