#include "market.hpp"

#include <algorithm>
#include <cmath>

namespace ztx::sim {

namespace {

// Per-step volatility and pull toward the start price, as fractions of the mid.
constexpr double kStepVolatility = 0.0006;
constexpr double kReversion = 0.002;
constexpr double kMinMidCents = 100;

}  // namespace

const std::vector<Listing>& default_symbols() {
  static const std::vector<Listing> symbols = {
      {"AAPL", 265598, "Apple Inc.", 189.50},
      {"MSFT", 272093, "Microsoft Corporation", 421.20},
      {"NVDA", 4815747, "NVIDIA Corporation", 121.80},
      {"TSLA", 76792991, "Tesla, Inc.", 248.40},
      {"SPY", 756733, "SPDR S&P 500 ETF Trust", 561.30},
  };
  return symbols;
}

Market::Market(std::uint64_t seed, std::vector<Listing> symbols, EpochMs start_ms)
    : engine_(seed) {
  books_.reserve(symbols.size());
  for (auto& listing : symbols) {
    Book book{.listing = std::move(listing), .time = start_ms};
    set_mid(book, book.listing.start_price * 100);
    book.last = book.ask;
    books_.push_back(std::move(book));
  }
}

double Market::uniform() { return static_cast<double>(engine_() >> 11) * 0x1.0p-53; }

void Market::set_mid(Book& book, double mid_cents) {
  mid_cents = std::max(mid_cents, kMinMidCents);
  // One to two basis points of the price, at least a cent.
  const auto spread =
      std::max<std::int64_t>(1, std::llround(mid_cents * 0.0001 * (1 + uniform())));
  book.bid = std::llround(mid_cents - static_cast<double>(spread) / 2);
  book.ask = book.bid + spread;
}

std::vector<Quote> Market::step(EpochMs now) {
  std::vector<Quote> moved;
  for (auto& book : books_) {
    if (uniform() < 0.5) continue;
    const double mid = static_cast<double>(book.bid + book.ask) / 2;
    const double shock = mid * kStepVolatility * (2 * uniform() - 1);
    const double pull = (book.listing.start_price * 100 - mid) * kReversion;
    set_mid(book, mid + shock + pull);
    book.last = uniform() < 0.5 ? book.bid : book.ask;
    book.time = now;
    moved.push_back(to_quote(book));
  }
  return moved;
}

Quote Market::to_quote(const Book& book) {
  return Quote{.symbol = book.listing.symbol,
               .bid = static_cast<double>(book.bid) / 100,
               .ask = static_cast<double>(book.ask) / 100,
               .last = static_cast<double>(book.last) / 100,
               .time = book.time};
}

Instrument Market::to_instrument(const Listing& listing) {
  return Instrument{.id = listing.instrument_id, .symbol = listing.symbol, .description = listing.description};
}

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

std::vector<Quote> Market::quotes() const {
  std::vector<Quote> out;
  for (const auto& book : books_) out.push_back(to_quote(book));
  return out;
}

}  // namespace ztx::sim
