#include "followed_symbols.hpp"

#include <algorithm>

#include "state.hpp"

namespace ztx {

std::vector<std::string> followed_symbols(const std::optional<std::string>& active,
                                          const std::optional<std::string>& form,
                                          std::span<const std::string> watchlist,
                                          std::span<const Position> positions) {
  std::vector<std::string> set;
  set.reserve(watchlist.size() + positions.size() + 2);
  // A linear look-up: the set is a few dozen symbols, and it is built only when one of its
  // sources changes.
  const auto add = [&](std::string symbol) {
    if (!symbol.empty() && std::find(set.begin(), set.end(), symbol) == set.end()) {
      set.push_back(std::move(symbol));
    }
  };
  if (active) add(*active);
  if (form) add(*form);
  for (const std::string& symbol : watchlist) add(symbol);
  for (const Position& position : positions) {
    if (position.quantity.value_or(0.0) != 0.0) add(position_symbol(position));
  }
  return set;
}

}  // namespace ztx
