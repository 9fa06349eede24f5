// The core error: eight kinds, each with the display text the program shows behind an action word.
// Every fallible core operation returns `Result<T>`; errors are values and never thrown.
// Plain value type: safe to copy and move between threads.
#pragma once

#include <expected>
#include <optional>
#include <string>

namespace ztx {

struct Error {
  // Link: the way to the broker failed (refused, reset, not answering) — not a bad setting, so
  // a reconnect keeps trying.
  enum class Kind { Config, Login, Http, WebSocket, Json, Io, LiveAccount, Link };

  Kind kind = Kind::Config;
  // The payload text of every kind but LiveAccount.
  std::string message;
  // LiveAccount only.
  std::string account;
  std::optional<bool> paper_money;
  // The request left (in whole or in part) and no whole answer came back: the broker may have
  // acted on it. Whoever sent an order, cancel or close must say so and look again, never report
  // it as done or as not done.
  bool outcome_unknown = false;
  // Nothing of the request left: it was held back on purpose (its time to leave had passed). The
  // message is the whole status.
  bool not_sent = false;
  // The message says what happened to the request in the trader's words (see `unconfirmed`).
  bool says_it_all = false;
  // The broker answered that what was asked for does not exist (HTTP 404, no such contract),
  // as opposed to a request that failed on the way.
  bool not_found = false;

  static Error config(std::string text) { return {Kind::Config, std::move(text), {}, {}}; }
  static Error login(std::string text) { return {Kind::Login, std::move(text), {}, {}}; }
  static Error http(std::string text) { return {Kind::Http, std::move(text), {}, {}}; }
  static Error websocket(std::string text) { return {Kind::WebSocket, std::move(text), {}, {}}; }
  static Error json(std::string text) { return {Kind::Json, std::move(text), {}, {}}; }
  static Error io(std::string text) { return {Kind::Io, std::move(text), {}, {}}; }
  static Error link(std::string text) { return {Kind::Link, std::move(text), {}, {}}; }
  static Error held_back(std::string text) {
    Error e = io(std::move(text));
    e.not_sent = true;
    return e;
  }
  // A request that left and whose confirmation never came, in words of its own ("Order 1010
  // sent — no word from TWS yet"): its outcome is unknown.
  static Error unconfirmed(std::string text) {
    Error e = io(std::move(text));
    e.outcome_unknown = true;
    e.says_it_all = true;
    return e;
  }
  // The one who asked for a connection no longer wants it (the session ended meanwhile).
  static Error connect_stopped() { return io("Connection attempt stopped"); }
  static Error live_account(std::string account_id, std::optional<bool> paper) {
    return {Kind::LiveAccount, {}, std::move(account_id), paper};
  }
  // An HTTP response with an error status: "HTTP {status} from {url}: {body}".
  static Error http_status(long status, const std::string& url, const std::string& body);
  // The same error, marked as one whose request may have been acted on.
  Error unanswered() && {
    outcome_unknown = true;
    return std::move(*this);
  }

  // The text shown to the trader, e.g. "config error: Cannot determine home directory".
  std::string display() const;

  friend bool operator==(const Error&, const Error&) = default;
};

template <class T>
using Result = std::expected<T, Error>;

// `Result<void>` success value, for readability at return sites.
inline Result<void> ok() { return {}; }

inline std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(std::move(e)); }

}  // namespace ztx
