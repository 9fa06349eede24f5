/*
 * Turns fills into position changes and positions into account figures, keeping no state between
 * calls. Quantities are signed, so comparing the sign of a fill with that of the holding decides
 * whether it adds, reduces or flips.
 */
#include "portfolio.hpp"

#include <algorithm>
#include <cmath>

namespace ztx::sim {

namespace {

// Below this a quantity is float noise left by a close, not a holding.
constexpr double kFlat = 1e-9;

double sign(double x) { return x < 0 ? -1.0 : 1.0; }

}  // namespace

double apply_fill(Position& position, double signed_quantity, double price) {
  const double held = position.quantity;
  if (std::abs(held) < kFlat || sign(held) == sign(signed_quantity)) {
    const double total = held + signed_quantity;
    // Weights use absolute sizes so that shorts average like longs: 100 held at 10 plus 50 at 13
    // gives (1000 + 650) / 150 = 11.
    position.average_price =
        (std::abs(held) * position.average_price + std::abs(signed_quantity) * price) /
        std::abs(total);
    position.quantity = total;
    return 0;
  }
  const double closed = std::min(std::abs(signed_quantity), std::abs(held));
  // The holding's sign makes a price drop a gain for a short: short 10 at 50, bought back at 45,
  // gives 10 * -5 * -1 = 50.
  const double realized = closed * (price - position.average_price) * sign(held);
  const double left = held + signed_quantity;
  if (std::abs(left) < kFlat) {
    position.quantity = 0;
  } else {
    // A partial close keeps the old average; a flip, such as long 10 less 15 leaving -5, has no
    // old shares left to carry it.
    if (sign(left) != sign(held)) position.average_price = price;
    position.quantity = left;
  }
  return realized;
}

double opening_part(double position_quantity, double signed_quantity) {
  if (std::abs(position_quantity) < kFlat || sign(position_quantity) == sign(signed_quantity)) {
    return std::abs(signed_quantity);
  }
  return std::max(0.0, std::abs(signed_quantity) - std::abs(position_quantity));
}

Metrics compute_metrics(double cash, double day_realized_pl, std::span<const Position> positions,
                        const MarkFn& mark) {
  Metrics m{.cash = cash, .day_realized_pl = day_realized_pl};
  double market_value = 0;
  for (const auto& p : positions) {
    const double price = mark(p.symbol).value_or(p.average_price);
    market_value += p.quantity * price;
    m.gross_position_value += std::abs(p.quantity) * price;
    m.open_pl += p.quantity * (price - p.average_price);
  }
  m.equity = cash + market_value;
  m.initial_margin = m.gross_position_value / 2;
  m.maintenance_margin = m.gross_position_value / 4;
  m.available_funds = m.equity - m.initial_margin;
  m.buying_power = std::max(0.0, 2 * m.available_funds);
  return m;
}

}  // namespace ztx::sim
