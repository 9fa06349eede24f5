// A real process for the crash test: journals one burst of numbered orders the way the program
// does, then waits for the journal to finish. The test kills it with SIGKILL half-way through.
// Usage: journal_burst_writer <journal file> <orders> <orders per report>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "order_logger.hpp"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("usage: journal_burst_writer <file> <orders> <orders per report>\n", stderr);
    return 2;
  }
  const int total = std::atoi(argv[2]);
  const int per_report = std::atoi(argv[3]);
  auto logger = ztx::OrderLogger::start(argv[1]);
  if (!logger) {
    std::fprintf(stderr, "Journal off: %s\n", logger.error().c_str());
    return 1;
  }
  std::vector<ztx::Order> report;
  for (int n = 0; n < total; ++n) {
    // Numbered so that the test can tell a prefix from a gap; the rest is what a filled limit
    // order carries, so that rows have their usual size.
    ztx::Order order;
    order.order_id = fmt::format("{:07}", n);
    order.version = 1;
    order.instrument = "AAPL";
    order.side = n % 2 ? "SELL" : "BUY";
    order.type = "LIMIT";
    order.status = "FILLED";
    order.final_status = true;
    order.quantity = 100;
    order.limit_price = 101.25;
    order.average_price = 101.25;
    order.filled_quantity = 100;
    order.tif = "DAY";
    order.issue_time = "2024-03-11T14:30:00.000Z";
    order.transaction_time = "2024-03-11T14:30:00.500Z";
    report.push_back(std::move(order));
    if (static_cast<int>(report.size()) == per_report) {
      logger->log_orders("ACC-1", report);
      report.clear();
    }
  }
  logger->log_orders("ACC-1", report);
  return logger->shutdown_and_wait(std::chrono::minutes(5)) ? 0 : 1;
}
