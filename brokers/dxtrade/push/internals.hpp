// Internals shared by the push decoder's source files (this folder) and its tests: the envelope
// reader, the body decoders, the allocation-light QUOTE reader and the "[ws]" line helpers.
// Not part of the connector's interface. Pure functions; safe from any thread.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "json_reading.hpp"
#include "diag.hpp"
#include "dxtrade/push.hpp"
#include "dxtrade/record_decoders.hpp"

namespace ztx::dxtrade::detail {

// Writes one "[ws]" line when the decoder's diagnostics are on; formats nothing otherwise.
template <class... Args>
void ws_line(fmt::format_string<Args...> format, Args&&... args) {
  if (ztx::debug_enabled()) diag_line(fmt::format(format, std::forward<Args>(args)...));
}

// Compact JSON; never throws (invalid UTF-8 is replaced).
std::string compact(const Json& value);

// "invalid type: {described value}, expected {expected}" (see `describe_value`).
Error invalid_type(const Json& value, std::string_view expected);

// ---- Envelopes -------------------------------------------------------------------------------

// One JSON part as an envelope; the error is the reader's text ("missing field `type`", a parse
// error, …). Keys given twice inside the body are collected for the record decoders.
Result<WsEnvelope> decode_envelope(std::string_view text);

// Whether an object at `path` inside a body (object keys as texts, list positions as decimal
// texts) is one of the records of a `type` message.
bool is_record_path(std::string_view type, std::span<const std::string_view> path);

// ---- Bodies ----------------------------------------------------------------------------------

Result<DxTradeAccount> decode_dx_account(const Json& value);
Result<AccountsBody> decode_accounts_body(const Json& value);
Result<AccountMetricsBody> decode_account_metrics_body(const Json& value);
Result<ShortLocateDestinationsBody> decode_short_locate_body(const Json& value);
Result<std::vector<QuoteWire>> decode_quote_wires(const Json& value);
Result<std::vector<TradeWire>> decode_trade_wires(const Json& value);
Result<std::vector<SummaryWire>> decode_summary_wires(const Json& value);

// Fills `account`, `instrument`, `side`, `timeInForce`, `issueTime` and `transactionTime` where the
// back end left them out.
void normalise_order(Order& order, const std::string& account_text);

// ---- QUOTE without a DOM ---------------------------------------------------------------------

struct FastQuote {
  std::string_view account_id_json;  // the accountId token as compact JSON ("null" when missing)
  std::vector<PriceQuote> quotes;
};
// Reads a QUOTE envelope of the usual shape straight into quotes. Answers nothing for anything it
// is not sure about (another type, escapes, non-ASCII text, duplicate keys, odd numbers, bad
// input); the general reader then decides, so both give the same messages and lines.
std::optional<FastQuote> decode_quote_fast(std::string_view text);

enum class QuotePath { Fast, General };
// `parse_atmosphere_frame` with the QUOTE shortcut on or off (tests compare both).
AtmosphereFrame parse_frame(std::string_view frame, QuotePath path);

}  // namespace ztx::dxtrade::detail
