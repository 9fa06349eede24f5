/*
 * Dispatches on the configured broker type: Ibkr gets a default Timing, and every other value
 * falls through to DXtrade.
 */
#include "connect_broker.hpp"

#include <utility>

#include "dxtrade/dxtrade.hpp"
#include "ibkr/ibkr.hpp"

namespace ztx {

ConnectResult connect_broker(const Config& config, std::stop_token stop) {
  if (config.broker.broker_type == BrokerType::Ibkr) {
    return ibkr::connect(config, ibkr::Timing{}, std::move(stop));
  }
  return dxtrade::connect(config, std::move(stop));
}

}  // namespace ztx
