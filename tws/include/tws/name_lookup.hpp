// `lookup_host`: a name look-up that a stop or a deadline ends at once. The system resolver
// cannot be interrupted (a name server that never answers holds getaddrinfo for its whole
// time-out), so the look-up runs on a thread of its own, which the call joins when it finishes
// in time and leaves behind to finish alone (it frees what it found) when the caller stops
// waiting. Knows nothing of TWS: every connection attempt of the program looks its host up here.
// Safe to call from any thread.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "tws/error.hpp"

struct addrinfo;

namespace tws {

struct Address {
  sockaddr_storage storage{};
  socklen_t length = 0;
  int family = 0;
  int socktype = 0;
  int protocol = 0;
};

// getaddrinfo's contract (the result freed with freeaddrinfo); tests put a slow one in its place.
using Resolver = std::function<int(const char* host, const char* service, const addrinfo* hints,
                                   addrinfo** found)>;

// The stream addresses of `host` (any family) for `service` (a port number as text). A stop is
// `Stopped`; the deadline passing is `TimedOut` "name look-up of HOST timed out"; a failed
// look-up is `Connect` "cannot resolve HOST: <reason>". An empty `resolver` is getaddrinfo.
Result<std::vector<Address>> lookup_host(const std::string& host, const std::string& service,
                                         std::chrono::steady_clock::time_point deadline,
                                         std::stop_token stop = {}, Resolver resolver = {});

}  // namespace tws
