// What the broker tells the doors when something changes, so they can push it to their clients.
// The Broker calls these with its lock held, in the order the changes happened: an
// implementation must return quickly (queue the news for its own thread) and must not call the
// Broker back.
#pragma once

#include <string>
#include <vector>

#include "records.hpp"

namespace ztx::sim {

class BrokerListener {
 public:
  virtual ~BrokerListener() = default;

  // Quotes that moved in one market step.
  virtual void on_quotes(const std::vector<Quote>& /*quotes*/) {}
  // One order that was created or changed (its version tells them apart).
  virtual void on_order(const Order& /*order*/) {}
  // One execution, reported right after the order it filled.
  virtual void on_fill(const Fill& /*fill*/, const Order& /*order*/) {}
  // The whole position list of an account after it changed.
  virtual void on_positions(const std::string& /*account_id*/,
                            const std::vector<Position>& /*positions*/) {}
  // An account's metrics after a fill or a market step changed them.
  virtual void on_metrics(const std::string& /*account_id*/, const Metrics& /*metrics*/) {}
};

}  // namespace ztx::sim
