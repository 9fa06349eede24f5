// The bodies and ids of the DXtrade trading requests: the order and close bodies (members in
// alphabetical order, no white space), the "gwt-uid-NNNN-…" request ids, and the texts cut for
// the "[order]" lines. Used by `DxTradeHandle`. Pure functions; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ztx::dxtrade {

struct OrderFields {
  std::string account_id;  // empty when the session has none
  std::string symbol;
  std::string side;
  double quantity = 0;
  std::string order_type;
  std::optional<double> limit_price;
  std::string time_in_force;
  std::optional<std::string> position_effect;
  std::optional<std::string> instrument_id;
};

std::string order_body(const OrderFields& order, const std::string& request_id);
std::string close_body(const std::optional<std::string>& account_id,
                       const std::string& position_code, const std::string& symbol,
                       const std::string& request_id);

// A random version 4 UUID in its lower-case hyphenated text form, and the number 1000..9999
// that the UUID's 128 bits give modulo 9000 plus 1000.
struct RandomUuid {
  unsigned char bytes[16];
  std::string text() const;
  int request_number() const;
};
RandomUuid random_uuid();

// "gwt-uid-{number}-{suffix}".
std::string request_id(std::string_view suffix);
std::string request_id(const RandomUuid& uuid, std::string_view suffix);

}  // namespace ztx::dxtrade
