// Display texts of the core error.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "error.hpp"

namespace ztx {
namespace {

// Each kind has its own prefix before the caller's text. The HTTP kind builds its text from the
// status, the address and the body.
TEST(ErrorDisplay, EveryKind) {
  EXPECT_EQ(Error::config("x").display(), "config error: x");
  EXPECT_EQ(Error::login("x").display(), "login failed: x");
  EXPECT_EQ(Error::websocket("x").display(), "WebSocket error: x");
  EXPECT_EQ(Error::json("x").display(), "JSON error: x");
  EXPECT_EQ(Error::io("x").display(), "IO error: x");
  EXPECT_EQ(Error::http_status(400, "https://h/api/orders", "bad").display(),
            "HTTP error: HTTP 400 from https://h/api/orders: bad");
  // The braces take the text for the optional flag, which keeps an unknown account type (None)
  // distinct from a known false.
  const char* guard =
      "live account guard: account L1 is not a paper account (paperMoney={}). Set allow_live = true "
      "to trade on live accounts.";
  // The pattern is an ordinary variable, so fmt::runtime is needed to bypass the compile-time
  // format check.
  EXPECT_EQ(Error::live_account("L1", std::nullopt).display(), fmt::format(fmt::runtime(guard), "None"));
  EXPECT_EQ(Error::live_account("L1", false).display(), fmt::format(fmt::runtime(guard), "Some(false)"));
  EXPECT_EQ(Error::live_account("L1", true).display(), fmt::format(fmt::runtime(guard), "Some(true)"));
}

}  // namespace
}  // namespace ztx
