#include "dxtrade/streamer.hpp"

#include <system_error>
#include <thread>

#include "diag.hpp"

namespace ztx::dxtrade {

DxTradeStreamer::DxTradeStreamer(std::unique_ptr<ws::WebSocket> socket, ws::Timing timing)
    : socket_(std::move(socket)), timing_(timing) {}

DxTradeStreamer::~DxTradeStreamer() {
  if (!thread_.joinable()) return;
  // The thread says goodbye with a close frame (bounded by the close grace), as a browser does;
  // shutting the socket under it would leave the server an abnormal closure.
  socket_->ask_to_close();
  thread_.join();
}

Result<EventReceiver> DxTradeStreamer::start() {
  if (!socket_ || thread_.joinable()) {
    return fail(Error::io("The push channel has already been started"));
  }
  ws::set_read_timeout(*socket_, timing_.stream_read_timeout);
  auto [sender, receiver] = make_channel<BrokerEvent>();
  try {
    thread_ = std::thread([socket = socket_.get(), sender = std::move(sender), timing = timing_] {
      // Nothing may leave the thread's top: an escaping exception ends the whole program. The
      // stream ends as after a read error (the queue closes behind it); the library's text is not
      // logged, as it may quote the bytes that broke it.
      try {
        run_stream(*socket, sender, timing);
      } catch (const std::exception&) {
        diag_line("[ws] The push channel stopped on an unexpected library error");
      }
    });
  } catch (const std::system_error& e) {
    return fail(Error::io(e.what()));
  }
  return std::move(receiver);
}

void run_stream(ws::WebSocket& socket, const EventSender& events, const ws::Timing& timing) {
  using Kind = ws::WebSocket::Message::Kind;
  for (;;) {
    ws::WebSocket::Message message = socket.read();
    switch (message.kind) {
      case Kind::Text: {
        AtmosphereFrame frame = parse_atmosphere_frame(message.text);
        bool sent = false;
        for (auto& decoded : frame.messages) {
          for (auto& event : std::move(decoded).into_broker_events()) {
            if (!events.send(std::move(event))) {
              socket.close(timing.close_grace);
              return;
            }
            sent = true;
          }
        }
        // A frame without news (the server's heartbeat) still shows the channel is alive.
        if (!sent && !events.send(event::Link{event::Link::Kind::Alive, {}})) {
          socket.close(timing.close_grace);
          return;
        }
        break;
      }
      case Kind::TimedOut:
        if (!events.send(event::Heartbeat{})) {
          socket.close(timing.close_grace);
          return;
        }
        break;
      case Kind::Closed:
        socket.close(timing.close_grace);
        // Said before the queue closes, so the session learns why the data stopped.
        (void)events.send(event::Link{event::Link::Kind::Lost,
                                      message.error.empty() ? "push channel closed" : message.error});
        return;
      case Kind::Other:
        break;
    }
  }
}

}  // namespace ztx::dxtrade
