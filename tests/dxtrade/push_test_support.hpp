// Helpers for the push decoder tests: capturing what the decoder writes to standard error, and a
// one-line summary of decoded messages so that tables can state expectations compactly.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "dxtrade/push.hpp"

namespace ztx::dxtrade::testing_support {

// Redirects file descriptor 2 into an in-memory file until `text()` or destruction.
class StderrCapture {
 public:
  // The order matters: the original stream is duplicated before descriptor 2 is pointed at the
  // memory file. The other way round, the saved copy would be the memory file and the real stream
  // would be lost.
  StderrCapture() : file_(::memfd_create("stderr", 0)), saved_(::dup(STDERR_FILENO)) {
    ::dup2(file_, STDERR_FILENO);
  }
  // Copies are ruled out because two objects would hold the same saved descriptor, and both would
  // restore and close it.
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;
  ~StderrCapture() { restore(); }

  // Ends the capture before reading, so later output goes to the real stream. The rewind is needed
  // because descriptor 2 shares its file offset with file_, which the captured writes have left at
  // the end.
  std::string text() {
    restore();
    std::string out;
    ::lseek(file_, 0, SEEK_SET);
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(file_, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
    return out;
  }

 private:
  // Runs from both text() and the destructor; setting saved_ to -1 turns the second run into a
  // no-op, so a descriptor number that may have been reused is not closed.
  void restore() {
    if (saved_ < 0) return;
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    saved_ = -1;
  }

  int file_;
  // Duplicate of the original standard error, or -1 once it has been put back.
  int saved_;
};

inline std::string opt_text(const std::optional<double>& v) { return v ? fmt::format("{}", *v) : "-"; }

// Order is bid/ask/last@time with "-" for an absent value, so a bid of 1 alone gives "BRK|B
// 1/-/-@-".
inline std::string quote_text(const PriceQuote& q) {
  return fmt::format("{} {}/{}/{}@{}", q.symbol, opt_text(q.bid), opt_text(q.ask), opt_text(q.last),
                     q.time ? std::to_string(*q.time) : "-");
}

// "Quote[AAPL 1/2/-@5]", "Orders(A)[2]", "Unhandled(TYPE)", … for table expectations.
inline std::string summary(const DxTradeMessage& message) {
  using M = DxTradeMessage;
  auto quotes = [](const char* name, const std::vector<PriceQuote>& list) {
    std::string out = std::string(name) + "[";
    for (std::size_t i = 0; i < list.size(); ++i) out += (i ? "; " : "") + quote_text(list[i]);
    return out + "]";
  };
  // The alternatives are told apart at compile time, so a branch may use members that other types
  // lack. The final branch takes whatever is left and needs a type member; a new alternative
  // without one fails to compile here.
  return std::visit(
      [&](const auto& m) -> std::string {
        using T = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<T, M::Accounts>) {
          return fmt::format("Accounts[{}]", m.available_accounts.size());
        } else if constexpr (std::is_same_v<T, M::AccountSwitched>) {
          return fmt::format("AccountSwitched({})", m.account_id);
        } else if constexpr (std::is_same_v<T, M::AccountMetrics>) {
          return fmt::format("AccountMetrics({})", m.account_id);
        } else if constexpr (std::is_same_v<T, M::Orders>) {
          return fmt::format("Orders({})[{}]", m.account_id, m.orders.size());
        } else if constexpr (std::is_same_v<T, M::Positions>) {
          return fmt::format("Positions({})[{}]", m.account_id, m.positions.size());
        } else if constexpr (std::is_same_v<T, M::Instruments>) {
          return fmt::format("Instruments[{}]", m.instruments.size());
        } else if constexpr (std::is_same_v<T, M::Quote>) {
          return quotes("Quote", m.quotes);
        } else if constexpr (std::is_same_v<T, M::Trade>) {
          return quotes("Trade", m.quotes);
        } else if constexpr (std::is_same_v<T, M::Summary>) {
          return quotes("Summary", m.quotes);
        } else if constexpr (std::is_same_v<T, M::ShortLocateDestinations>) {
          return fmt::format("ShortLocateDestinations[{}]", m.destinations.size());
        } else {
          return fmt::format("Unhandled({})", m.type);
        }
      },
      message.value);
}

inline std::string summary(const std::vector<DxTradeMessage>& messages) {
  std::string out;
  for (std::size_t i = 0; i < messages.size(); ++i) out += (i ? " " : "") + summary(messages[i]);
  return out;
}

}  // namespace ztx::dxtrade::testing_support
