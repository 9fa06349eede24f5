// The open profit or loss of one position at a price: the rule the positions table shows, the
// same for both brokers whatever sign each gives a short's cost. Pure function; safe anywhere.
#pragma once

#include <optional>

#include "records.hpp"

namespace ztx {

// (price − average cost) × signed quantity × the instrument's multiplier (1 where it has none
// usable). The average cost is the position's `cost_basis` (a price per unit on both brokers);
// without one it is worked out from `cost` by its size alone, since DXtrade signs a short's cost
// negative and IBKR gives it positive. Nothing without a price, a quantity or a cost, or when
// any of them is not a finite number. `instrument` may be null.
std::optional<double> open_pnl(const Position& position, const Instrument* instrument,
                               std::optional<double> price);

}  // namespace ztx
