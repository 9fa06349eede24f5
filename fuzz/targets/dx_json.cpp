// Fuzz target: the JSON readers of DXtrade records and HTTP answer bodies (orders, positions,
// instruments, account metrics, the push message bodies). Checks what the readers promise:
// text and parsed value give the same record, and an order written by encode_order reads back
// as the same order (in the keys it writes).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "dxtrade/push.hpp"
#include "dxtrade/push/internals.hpp"
#include "dxtrade/record_decoders.hpp"
#include "support/order_encoding.hpp"
#include "json_reading.hpp"
#include "records.hpp"

namespace {

// Reading the text and reading the parsed value must agree, as records or as failures.
template <class FromText, class FromJson>
void same_both_ways(std::string_view text, const ztx::Result<ztx::Json>& parsed, FromText from_text,
                    FromJson from_json) {
  auto a = from_text(text);
  if (!parsed) {
    if (a) std::abort();  // the text reader accepted what the strict parser refused
    return;
  }
  auto b = from_json(*parsed);
  if (a.has_value() != b.has_value()) std::abort();
  if (a && !(*a == *b)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ztx;
  using namespace ztx::dxtrade;
  if (size == 0) return 0;
  const unsigned selector = data[0];
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const Result<Json> parsed = parse_json_strict(text);

  switch (selector % 8) {
    case 0: {
      same_both_ways(text, parsed, [](std::string_view t) { return decode_order(t); },
                     [](const Json& j) { return decode_order(j); });
      if (auto order = decode_order(text)) {
        const std::string written = encode_order(*order);
        auto again = decode_order(std::string_view(written));
        // encode_order writes the journal's keys only.
        Order journalled = *order;
        journalled.instruments.reset();
        journalled.created_time.reset();
        journalled.modified_time.reset();
        journalled.last_fill_time.reset();
        journalled.reject_reason.reset();
        if (!again || !(*again == journalled)) std::abort();
        if (encode_order(*again) != written) std::abort();
      }
      break;
    }
    case 1:
      same_both_ways(text, parsed, [](std::string_view t) { return decode_orders(t); },
                     [](const Json& j) { return decode_orders(j); });
      break;
    case 2:
      same_both_ways(text, parsed, [](std::string_view t) { return decode_position(t); },
                     [](const Json& j) { return decode_position(j); });
      if (parsed) (void)decode_positions(*parsed);
      break;
    case 3:
      same_both_ways(text, parsed, [](std::string_view t) { return decode_instrument(t); },
                     [](const Json& j) { return decode_instrument(j); });
      if (parsed) (void)decode_instruments(*parsed);
      break;
    case 4:
      same_both_ways(text, parsed, [](std::string_view t) { return decode_account_metrics(t); },
                     [](const Json& j) { return decode_account_metrics(j); });
      break;
    case 5:
      if (parsed) {
        (void)dxtrade::detail::decode_accounts_body(*parsed);
        (void)dxtrade::detail::decode_account_metrics_body(*parsed);
        (void)dxtrade::detail::decode_short_locate_body(*parsed);
        (void)dxtrade::detail::decode_quote_wires(*parsed);
        (void)dxtrade::detail::decode_trade_wires(*parsed);
        (void)dxtrade::detail::decode_summary_wires(*parsed);
        if (auto account = dxtrade::detail::decode_dx_account(*parsed)) {
          (void)std::move(*account).into_normalized();
        }
        (void)dxtrade::value_to_string(*parsed);
        (void)describe_value(*parsed);
        (void)string_or_number(*parsed);
      }
      break;
    case 6:
      // A whole push envelope: decoded to one message, then to events.
      if (auto envelope = dxtrade::detail::decode_envelope(text)) {
        (void)envelope->account_text();
        (void)std::move(std::move(*envelope).into_message()).into_broker_events();
      }
      break;
    default:
      if (parsed) {
        if (auto key = decode_position_key(*parsed)) (void)key;
        if (auto leg = decode_order_leg(*parsed)) (void)encode_order_leg(*leg);
      }
      break;
  }
  return 0;
}
