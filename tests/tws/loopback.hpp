// What the TWS client's tests against our loopback TWS stand-in share: the bound on answers that
// arrive at once, and a started server. Test-thread only.
#pragma once

#include <chrono>
#include <memory>

#include <gtest/gtest.h>

#include "tws_server/tws_server.hpp"

namespace twstest {

inline constexpr auto WAIT = std::chrono::seconds(5);  // bound for what arrives at once on loopback

inline std::unique_ptr<simtws::TwsServer> start_server(simtws::ServerOptions options = {}) {
  auto server = simtws::TwsServer::start(std::move(options));
  EXPECT_TRUE(server.has_value());
  return server ? std::move(*server) : nullptr;
}

}  // namespace twstest
