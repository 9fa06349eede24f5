/*
 * Moves a list of symbols along a random walk that is drawn back toward their start prices. Each
 * symbol has a book holding bid, ask and last as whole ticks; decimals appear only when a book is
 * turned into a quote. The constructor opens the books, `step` moves some of them and returns
 * those, and the other methods just read. All draws come from one engine in book order, so the
 * same seed, list and number of steps give the same prices. No lock is taken here, so `step` must
 * not overlap another call on the same market.
 */
#include "market.hpp"

#include <algorithm>
#include <cmath>

namespace ztx::sim {

namespace {

// Per-step volatility and pull toward the start price, as fractions of the mid.
constexpr double kStepVolatility = 0.0006;
constexpr double kReversion = 0.002;
// The floor for the mid, in ticks, which keeps bid and ask above zero however far the walk falls.
constexpr double kMinMidTicks = 100;

}  // namespace

// Each entry gives symbol, instrument id, description, start price and, where it differs from the
// listing's default, the number of decimals. The list is built on the first call and lives until
// the program ends.
const std::vector<Listing>& default_symbols() {
  static const std::vector<Listing> symbols = {
      {"AAPL", 265598, "Apple Inc.", 189.50},
      {"MSFT", 272093, "Microsoft Corporation", 421.20},
      {"NVDA", 4815747, "NVIDIA Corporation", 121.80},
      {"TSLA", 76792991, "Tesla, Inc.", 248.40},
      {"SPY", 756733, "SPDR S&P 500 ETF Trust", 561.30},
      {"EURUSD", 12087792, "Euro / US Dollar", 1.08453, 5},
      // Enough more for a watchlist of a dozen symbols.
      {"AMZN", 3691937, "Amazon.com", 186.40},
      {"GOOGL", 208813719, "Alphabet Class A", 167.90},
      {"META", 107113386, "Meta", 512.60},
      {"AMD", 4391, "Advanced Micro Devices", 158.70},
      {"NFLX", 15124833, "Netflix", 688.20},
      {"QQQ", 320227571, "Invesco QQQ Trust", 482.10},
      {"IWM", 9579970, "iShares Russell 2000 ETF", 219.40},
      {"GBPUSD", 12087797, "British Pound / US Dollar", 1.27134, 5},
      {"USDJPY", 15016059, "US Dollar / Yen", 157.214, 3},
      // And enough for a watchlist of twenty and more, stocks and pairs.
      {"JPM", 1520593, "JPMorgan Chase", 208.30},
      {"V", 49462172, "Visa Class A", 277.10},
      {"KO", 8894, "Coca-Cola", 62.45},
      {"DIS", 6459, "Walt Disney", 98.70},
      {"INTC", 270639, "Intel", 31.25},
      {"AUDUSD", 14433401, "Australian Dollar / US Dollar", 0.66482, 5},
      {"USDCHF", 12087820, "US Dollar / Swiss Franc", 0.88917, 5},
      {"EURGBP", 12087807, "Euro / British Pound", 0.85311, 5},
  };
  return symbols;
}

// Opens each book around its start price: EURUSD at 1.08453 with 5 decimals starts from 108453
// ticks. This already takes one draw per symbol, so adding a symbol changes the prices of the
// others for the same seed.
Market::Market(std::uint64_t seed, std::vector<Listing> symbols, EpochMs start_ms)
    : engine_(seed) {
  books_.reserve(symbols.size());
  for (auto& listing : symbols) {
    Book book{.listing = std::move(listing), .time = start_ms};
    book.ticks_per_unit = std::pow(10.0, book.listing.decimals);
    set_mid(book, book.listing.start_price * book.ticks_per_unit);
    book.last = book.ask;
    books_.push_back(std::move(book));
  }
}

// Keeps the top 53 bits of a 64-bit draw, as many as a double holds exactly, and scales them into
// the range from 0 up to but not including 1.
double Market::uniform() { return static_cast<double>(engine_() >> 11) * 0x1.0p-53; }

// For a mid of 18950 ticks and a draw of 0.5, the spread is 2.84, rounded to 3, the bid 18949 and
// the ask 18952. Adding the spread to the rounded bid, instead of rounding the ask on its own,
// keeps the ask at least one tick higher.
void Market::set_mid(Book& book, double mid_ticks) {
  mid_ticks = std::max(mid_ticks, kMinMidTicks);
  // One to two basis points of the price, at least a tick.
  const auto spread =
      std::max<std::int64_t>(1, std::llround(mid_ticks * 0.0001 * (1 + uniform())));
  book.bid = std::llround(mid_ticks - static_cast<double>(spread) / 2);
  book.ask = book.bid + spread;
}

// Each book stays put with a chance of one half and is then missing from the result, which may be
// empty.
std::vector<Quote> Market::step(EpochMs now) {
  std::vector<Quote> moved;
  for (auto& book : books_) {
    if (uniform() < 0.5) continue;
    const double mid = static_cast<double>(book.bid + book.ask) / 2;
    // Evenly spread on both sides of zero: at a mid of 20000 ticks, up to 12 ticks either way.
    const double shock = mid * kStepVolatility * (2 * uniform() - 1);
    // Grows with the distance from the start price: 1000 ticks above it, the pull is -2 ticks.
    const double pull = (book.listing.start_price * book.ticks_per_unit - mid) * kReversion;
    set_mid(book, mid + shock + pull);
    book.last = uniform() < 0.5 ? book.bid : book.ask;
    book.time = now;
    moved.push_back(to_quote(book));
  }
  return moved;
}

// The start price doubles as the previous close, so a day's change is measured from where the walk
// began.
Quote Market::to_quote(const Book& book) {
  return Quote{.symbol = book.listing.symbol,
               .bid = static_cast<double>(book.bid) / book.ticks_per_unit,
               .ask = static_cast<double>(book.ask) / book.ticks_per_unit,
               .last = static_cast<double>(book.last) / book.ticks_per_unit,
               .time = book.time,
               .previous_close = book.listing.start_price};
}

Instrument Market::to_instrument(const Listing& listing) {
  return Instrument{.id = listing.instrument_id,
                    .symbol = listing.symbol,
                    .description = listing.description,
                    .price_increment = 1 / std::pow(10.0, listing.decimals),
                    .price_decimals = listing.decimals};
}

// Matches the exact symbol and returns null for an unknown one, which the lookups below turn into
// an empty optional. The pointer leads into `books_`, so it must not outlive a change to that
// vector's size.
const Market::Book* Market::find(std::string_view symbol) const {
  auto it = std::find_if(books_.begin(), books_.end(),
                         [&](const Book& b) { return b.listing.symbol == symbol; });
  return it == books_.end() ? nullptr : &*it;
}

std::vector<Instrument> Market::instruments() const {
  std::vector<Instrument> out;
  for (const auto& book : books_) out.push_back(to_instrument(book.listing));
  return out;
}

std::optional<Instrument> Market::instrument(std::string_view symbol) const {
  if (const Book* book = find(symbol)) return to_instrument(book->listing);
  return std::nullopt;
}

std::optional<Quote> Market::quote(std::string_view symbol) const {
  if (const Book* book = find(symbol)) return to_quote(*book);
  return std::nullopt;
}

// Every book in listing order, moved or not, unlike the result of `step`.
std::vector<Quote> Market::quotes() const {
  std::vector<Quote> out;
  for (const auto& book : books_) out.push_back(to_quote(book));
  return out;
}

}  // namespace ztx::sim
