/*
 * Builds the error for an HTTP error status and turns an error of any kind into the text shown to
 * the trader, with a prefix chosen by its kind.
 */
#include "error.hpp"

#include <fmt/format.h>

namespace ztx {

Error Error::http_status(long status, const std::string& url, const std::string& body) {
  Error e = http(fmt::format("HTTP {} from {}: {}", status, url, body));
  // Only 404 counts as a definite "does not exist"; other statuses leave the flag unset.
  e.not_found = status == 404;
  return e;
}

std::string Error::display() const {
  switch (kind) {
    case Kind::Config: return fmt::format("config error: {}", message);
    case Kind::Login: return fmt::format("login failed: {}", message);
    case Kind::Http: return fmt::format("HTTP error: {}", message);
    case Kind::WebSocket: return fmt::format("WebSocket error: {}", message);
    case Kind::Json: return fmt::format("JSON error: {}", message);
    case Kind::Io: return fmt::format("IO error: {}", message);
    case Kind::Link: return fmt::format("connection error: {}", message);
    case Kind::LiveAccount: {
      // Three cases: the paper flag was never given, is true, or is false. The optional is tested
      // before it is read.
      const char* flag = !paper_money ? "None" : (*paper_money ? "Some(true)" : "Some(false)");
      return fmt::format(
          "live account guard: account {} is not a paper account (paperMoney={}). "
          "Set allow_live = true to trade on live accounts.",
          account, flag);
    }
  }
  return message;
}

}  // namespace ztx
