// `connect_broker`: the one place that knows both connectors and picks the configured one. The
// program (main) hands it to the session as its connector; tests that need a real broker may too.
// Runs on the session's connection thread with its own copy of the configuration.
#pragma once

#include <stop_token>

#include "broker.hpp"
#include "config.hpp"

namespace ztx {

// Logs in with the configured broker's connector (its default timing, the login in the key store)
// and returns its session. A stop requested from another thread ends it early.
ConnectResult connect_broker(const Config& config, std::stop_token stop = {});

}  // namespace ztx
