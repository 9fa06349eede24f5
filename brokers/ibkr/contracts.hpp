// `ContractBook`: the contract behind each symbol for the IBKR connector. Positions and open
// orders carry their own contract and are learnt as they arrive; any other symbol is resolved
// once per session with reqContractDetails (a stock, SMART routing, the account's base currency)
// and cached. Called by the handle (orders, closes), the quote feed and the push threads.
// Thread-safety: every member is safe from any thread at once (one mutex; it is never held while
// waiting for TWS).
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <string>

#include "error.hpp"
#include "tws/client.hpp"

namespace ztx::ibkr {

class ContractBook {
 public:
  // Keeps a contract the server reported (a position row, an open order); the first one learnt
  // for a symbol stays. Contracts without a contract id are ignored: TWS cannot route by them.
  void learn(const tws::Contract& contract);
  void set_base_currency(std::string currency);
  std::string base_currency() const;

  // The symbol's contract, ready for reqMktData and placeOrder. Errors name the symbol:
  // "No contract found for X", "Ambiguous symbol X: N contracts match", or the request's failure.
  Result<tws::Contract> resolve(tws::Client& client, const std::string& symbol,
                                std::chrono::milliseconds timeout);

 private:
  mutable std::mutex mutex_;  // guards both members
  std::map<std::string, tws::Contract> by_symbol_;
  std::string base_currency_ = "USD";
};

}  // namespace ztx::ibkr
