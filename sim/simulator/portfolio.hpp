// Position and account arithmetic of the simulated broker: how a fill changes a position and
// what an account's metrics are given its cash, its positions and the market's marks.
// Pure functions; safe from any thread.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>

#include "records.hpp"

namespace ztx::sim {

// Applies a fill of `signed_quantity` shares (positive buys) at `price` to `position`: it adds to
// the position at a new average price, or reduces it and realizes P&L on the closed part at the
// old average price; what is left after a flip opens at `price`. Returns the realized P&L.
double apply_fill(Position& position, double signed_quantity, double price);

// How many of `signed_quantity` shares would open or add to `position_quantity` rather than
// reduce it (always >= 0).
double opening_part(double position_quantity, double signed_quantity);

using MarkFn = std::function<std::optional<double>(const std::string& symbol)>;

// Metrics of an account holding `cash` and `positions`, each marked at `mark` of its symbol
// (at its average price when the market has no mark).
Metrics compute_metrics(double cash, double day_realized_pl, std::span<const Position> positions,
                        const MarkFn& mark);

}  // namespace ztx::sim
