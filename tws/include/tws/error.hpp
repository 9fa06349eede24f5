// The TWS client's own error value: a kind and a display text. Every fallible call of the
// library returns `tws::Result<T>`; nothing is thrown across the library's interface.
// Plain value type: copy and move freely between threads.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace tws {

struct Error {
  enum class Kind {
    Connect,       // the TCP connection or the handshake failed
    Version,       // the server answered with a version outside the supported range
    Protocol,      // malformed bytes on the wire
    NotConnected,  // the connection is gone ("No connection")
    TimedOut,      // a bounded wait passed its limit
    Request,       // the server refused a request (error message with a code)
    Usage,         // the caller asked for something the client cannot send
    Stopped,       // the caller gave up on the connection attempt
  };

  Kind kind = Kind::Protocol;
  std::string message;

  static Error connect(std::string text) { return {Kind::Connect, std::move(text)}; }
  static Error version(std::string text) { return {Kind::Version, std::move(text)}; }
  static Error protocol(std::string text) { return {Kind::Protocol, std::move(text)}; }
  static Error not_connected() { return {Kind::NotConnected, "No connection"}; }
  static Error timed_out(std::string text) { return {Kind::TimedOut, std::move(text)}; }
  static Error request(std::string text) { return {Kind::Request, std::move(text)}; }
  static Error usage(std::string text) { return {Kind::Usage, std::move(text)}; }
  static Error stopped() { return {Kind::Stopped, "connection attempt stopped"}; }

  const std::string& text() const { return message; }

  friend bool operator==(const Error&, const Error&) = default;
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(std::move(e)); }

}  // namespace tws
