// The host of a DXtrade connection looked up as Asio endpoints, stoppable and bounded (a name
// server that never answers cannot hold a connection attempt). Included only by the two
// Boost.Beast units (the HTTP connection and the push channel's transport).
// Safe to call from any thread.
#pragma once

#include <chrono>
#include <cstring>
#include <stop_token>
#include <string>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

#include "tws/name_lookup.hpp"

namespace ztx::dxtrade {

// The endpoints of `host`:`port`, or the look-up's failure text ("cannot resolve HOST: …",
// "name look-up of HOST timed out", "connection attempt stopped").
inline std::expected<std::vector<boost::asio::ip::tcp::endpoint>, std::string> look_up(
    const std::string& host, const std::string& port,
    std::chrono::steady_clock::time_point deadline, std::stop_token stop) {
  auto found = tws::lookup_host(host, port, deadline, std::move(stop));
  if (!found) return std::unexpected(found.error().message);
  std::vector<boost::asio::ip::tcp::endpoint> endpoints;
  for (const tws::Address& address : *found) {
    boost::asio::ip::tcp::endpoint endpoint;
    if (address.length > endpoint.capacity()) continue;
    std::memcpy(endpoint.data(), &address.storage, address.length);
    endpoint.resize(address.length);
    endpoints.push_back(endpoint);
  }
  return endpoints;
}

}  // namespace ztx::dxtrade
