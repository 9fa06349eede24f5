// Which symbols' quotes the program follows: the one bookkeeping behind every quote subscription
// on both brokers. Pure function; safe anywhere.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "records.hpp"

namespace ztx {

// The active symbol, the order form's, the watchlist's and every held position's (quantity not
// zero), each once and in that order — the active first, so a broker that opens one request at a
// time serves it soonest. Empty names are left out. A symbol none of them names any longer falls
// out of the set, and so is let go.
std::vector<std::string> followed_symbols(const std::optional<std::string>& active,
                                          const std::optional<std::string>& form,
                                          std::span<const std::string> watchlist,
                                          std::span<const Position> positions);

}  // namespace ztx
