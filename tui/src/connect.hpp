// Starting a connection attempt: the connect key's background thread and the one place that
// picks the connector for the configured broker. `start_connect` is main-thread only;
// `connect_broker` runs on the connection thread with its own copy of the `Config`.
#pragma once

#include "app.hpp"

namespace ztx {

// Logs in with the configured broker's connector and returns its session.
ConnectResult connect_broker(const Config& config);

// Marks the `App` connecting and starts a detached thread that sends one `ConnectResult`.
void start_connect(App& app);

}  // namespace ztx
