#include "connect.hpp"

#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "dxtrade/dxtrade.hpp"
#include "ibkr/ibkr.hpp"

namespace ztx {

ConnectResult connect_broker(const Config& config) {
  if (config.broker.broker_type == BrokerType::Ibkr) return ibkr::connect(config);
  return dxtrade::connect(config);
}

void start_connect(App& app) {
  app.connecting = true;
  app.status = app.config.broker.broker_type == BrokerType::Ibkr ? "Connecting to IBKR…"
                                                                 : "Connecting to dxTrade…";
  auto [sender, receiver] = make_channel<ConnectResult>();
  if (app.wake) receiver.set_on_send([wake = app.wake] { wake->wake(); });
  try {
    std::thread([config = app.config, sender = std::move(sender)] {
      ConnectResult result =
          fail(Error::io("The connection attempt stopped on an unexpected error"));
      // Nothing may leave the thread's top: an escaping exception ends the whole program. The
      // library's text is not shown, as it may quote bytes of the login.
      try {
        result = connect_broker(config);
      } catch (const std::exception&) {
      }
      // A send fails only when the attempt was abandoned; the session is then dropped here.
      (void)sender.send(std::move(result));
    }).detach();
  } catch (const std::system_error& e) {
    app.connecting = false;
    app.status = "Connection failed: " +
                 Error::io(fmt::format("Failed to spawn connection thread: {}", e.what())).display();
    return;
  }
  app.connect_rx = std::move(receiver);
}

}  // namespace ztx
