// The simulated market: a fixed list of US stocks and currency pairs whose bid, ask and last
// move on a seeded random walk, one step per call. Prices are whole ticks of each listing (a cent
// for the stocks, 0.00001 for EURUSD), the spread stays between one tick and a few basis points,
// and a gentle pull toward the starting price keeps long runs in a sane range.
// Owned by the Broker and used under its lock: not thread-safe on its own.
#pragma once

#include <cstdint>
#include <optional>
#include <random>
#include <string_view>
#include <vector>

#include "records.hpp"

namespace ztx::sim {

struct Listing {
  std::string symbol;
  std::int64_t instrument_id = 0;
  std::string description;
  double start_price = 0;
  int decimals = 2;  // of its prices: the tick is one unit of the last decimal
};

// Twenty-three listings at plausible prices: US stocks and ETFs at cents, currency pairs at five
// decimals (three for the yen).
const std::vector<Listing>& default_symbols();

class Market {
 public:
  // The same seed, symbols and sequence of steps always give the same quotes.
  Market(std::uint64_t seed, std::vector<Listing> symbols, EpochMs start_ms);

  std::vector<Instrument> instruments() const;
  std::optional<Instrument> instrument(std::string_view symbol) const;
  std::optional<Quote> quote(std::string_view symbol) const;
  std::vector<Quote> quotes() const;

  // One step of the walk stamped `now`: each symbol moves with even odds; returns the quotes
  // that moved, in symbol-list order.
  std::vector<Quote> step(EpochMs now);

 private:
  struct Book {
    Listing listing;
    double ticks_per_unit = 100;  // 10^decimals
    std::int64_t bid = 0;         // ticks
    std::int64_t ask = 0;
    std::int64_t last = 0;
    EpochMs time = 0;
  };

  double uniform();  // [0, 1), from the raw engine so the stream is the same everywhere
  void set_mid(Book& book, double mid_ticks);
  static Quote to_quote(const Book& book);
  static Instrument to_instrument(const Listing& listing);
  const Book* find(std::string_view symbol) const;

  std::mt19937_64 engine_;
  std::vector<Book> books_;
};

}  // namespace ztx::sim
