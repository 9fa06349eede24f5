/*
 * Turns one position and a price into a signed result: unusable numbers end in nothing, and the
 * sign of the quantity alone decides whether a rise is a gain.
 */
#include "open_pnl.hpp"

#include <cmath>

namespace ztx {
namespace {

bool finite(const std::optional<double>& value) { return value && std::isfinite(*value); }

}  // namespace

std::optional<double> open_pnl(const Position& position, const Instrument* instrument,
                               std::optional<double> price) {
  if (!finite(price) || !finite(position.quantity)) return std::nullopt;
  const double quantity = *position.quantity;
  // Leaves before the division by quantity below, so a flat position gives 0 even without a cost.
  if (quantity == 0.0) return 0.0;
  const double multiplier = instrument && finite(instrument->multiplier) && *instrument->multiplier > 0.0
                                ? *instrument->multiplier
                                : 1.0;
  double average = 0.0;
  if (finite(position.cost_basis) && *position.cost_basis > 0.0) {
    average = *position.cost_basis;
  } else if (finite(position.cost)) {
    // A short of -2 with cost -200 and multiplier 1 averages 200 / 2 = 100; at 90 the result is
    // (90 - 100) × -2 = 20.
    average = std::fabs(*position.cost) / (std::fabs(quantity) * multiplier);
  } else {
    return std::nullopt;
  }
  return (*price - average) * quantity * multiplier;
}

}  // namespace ztx
