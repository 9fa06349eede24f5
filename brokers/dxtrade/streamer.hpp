// DxTradeStreamer: the DXtrade session's push side. Owns the handshaken WebSocket and, once
// started, the stream thread that reads it: the thread decodes every push into events on the event
// queue, sends a Heartbeat after each idle read time-out, and ends (closing the socket) on a close,
// a read error or a failed send. Destroying the streamer interrupts the read and joins the thread.
// `start` and the destructor are called from the thread that owns the session.
#pragma once

#include <memory>
#include <thread>

#include "broker.hpp"
#include "dxtrade/ws.hpp"

namespace ztx::dxtrade {

class DxTradeStreamer : public BrokerStreamer {
 public:
  DxTradeStreamer(std::unique_ptr<ws::WebSocket> socket, ws::Timing timing = {});
  ~DxTradeStreamer() override;

  Result<EventReceiver> start() override;

 private:
  std::unique_ptr<ws::WebSocket> socket_;
  ws::Timing timing_;
  std::thread thread_;
};

// The stream thread's body; returns when the stream or the queue has ended.
void run_stream(ws::WebSocket& socket, const EventSender& events, const ws::Timing& timing);

}  // namespace ztx::dxtrade
