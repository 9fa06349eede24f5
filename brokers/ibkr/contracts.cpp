#include "ibkr/contracts.hpp"

#include <fmt/format.h>

namespace ztx::ibkr {
namespace {

// Stocks are routed SMART, with the listing exchange as the primary one: a contract that names
// an exchange is a directly routed order (TWS's precautionary settings warn about or refuse it,
// the fees differ) and a quote of that one exchange's book. Position and open-order rows name
// the listing exchange (or nothing) where an order needs SMART.
tws::Contract routable(tws::Contract contract) {
  const bool stock = contract.sec_type.empty() || contract.sec_type == "STK";
  if (stock) {
    if (contract.primary_exchange.empty() && contract.exchange != "SMART") {
      contract.primary_exchange = contract.exchange;
    }
    contract.exchange = "SMART";
  } else if (contract.exchange.empty()) {
    contract.exchange = "SMART";
  }
  return contract;
}

}  // namespace

void ContractBook::learn(const tws::Contract& contract) {
  if (contract.con_id == 0 || contract.symbol.empty()) return;
  std::lock_guard lock(mutex_);
  by_symbol_.try_emplace(contract.symbol, routable(contract));
}

void ContractBook::set_base_currency(std::string currency) {
  if (currency.empty()) return;
  std::lock_guard lock(mutex_);
  base_currency_ = std::move(currency);
}

std::string ContractBook::base_currency() const {
  std::lock_guard lock(mutex_);
  return base_currency_;
}

Result<tws::Contract> ContractBook::resolve(tws::Client& client, const std::string& symbol,
                                            std::chrono::milliseconds timeout) {
  tws::Contract wanted = tws::stock_contract(symbol);
  {
    std::lock_guard lock(mutex_);
    if (auto known = by_symbol_.find(symbol); known != by_symbol_.end()) return known->second;
    wanted.currency = base_currency_;
  }
  auto found = client.fetch_contract_details(wanted, timeout);
  if (!found) {
    Error error = Error::config(
        fmt::format("Contract details for {} failed: {}", symbol, found.error().message));
    // TWS refused the request itself (200: no security definition), not the way to it.
    error.not_found = found.error().kind == tws::Error::Kind::Request;
    return fail(std::move(error));
  }
  if (found->empty()) {
    Error error = Error::config(fmt::format("No contract found for {}", symbol));
    error.not_found = true;
    return fail(std::move(error));
  }
  if (found->size() > 1) {
    return fail(Error::config(
        fmt::format("Ambiguous symbol {}: {} contracts match", symbol, found->size())));
  }
  tws::Contract contract = found->front().contract;
  // The details may name the listing exchange where the request asked for SMART routing.
  contract = routable(std::move(contract));
  std::lock_guard lock(mutex_);
  return by_symbol_.try_emplace(symbol, contract).first->second;
}

}  // namespace ztx::ibkr
