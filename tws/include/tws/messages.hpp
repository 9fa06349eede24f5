// Message ids of both directions and the decoder of server messages (server → client) for the
// session versions this client speaks. Pure functions: safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>

#include "tws/error.hpp"
#include "tws/records.hpp"
#include "tws/wire.hpp"

namespace tws {

// The client advertises exactly this range and refuses a server answer outside it. From 201 on
// the framing changes (binary ids, protobuf), so the text codec must never go there.
inline constexpr int MIN_SERVER_VERSION = 190;
inline constexpr int MAX_SERVER_VERSION = 193;
inline constexpr const char* VERSION_TEXT = "v190..193";

namespace out {  // client → server
inline constexpr int REQ_MKT_DATA = 1;
inline constexpr int CANCEL_MKT_DATA = 2;
inline constexpr int PLACE_ORDER = 3;
inline constexpr int CANCEL_ORDER = 4;
inline constexpr int REQ_IDS = 8;
inline constexpr int REQ_CONTRACT_DETAILS = 9;
inline constexpr int REQ_ALL_OPEN_ORDERS = 16;
inline constexpr int REQ_HISTORICAL_DATA = 20;
inline constexpr int REQ_MANAGED_ACCTS = 17;
inline constexpr int REQ_POSITIONS = 61;
inline constexpr int REQ_ACCOUNT_SUMMARY = 62;
inline constexpr int CANCEL_ACCOUNT_SUMMARY = 63;
inline constexpr int CANCEL_POSITIONS = 64;
inline constexpr int REQ_MARKET_DATA_TYPE = 59;
inline constexpr int START_API = 71;
inline constexpr int REQ_MATCHING_SYMBOLS = 81;
inline constexpr int REQ_PNL = 92;
inline constexpr int CANCEL_PNL = 93;
inline constexpr int REQ_COMPLETED_ORDERS = 99;
}  // namespace out

namespace in {  // server → client
inline constexpr int TICK_PRICE = 1;
inline constexpr int TICK_SIZE = 2;
inline constexpr int ORDER_STATUS = 3;
inline constexpr int ERR_MSG = 4;
inline constexpr int OPEN_ORDER = 5;
inline constexpr int NEXT_VALID_ID = 9;
inline constexpr int CONTRACT_DATA = 10;
inline constexpr int EXECUTION_DATA = 11;
inline constexpr int MANAGED_ACCTS = 15;
inline constexpr int HISTORICAL_DATA = 17;
inline constexpr int CONTRACT_DATA_END = 52;
inline constexpr int OPEN_ORDER_END = 53;
inline constexpr int TICK_STRING = 46;
inline constexpr int EXECUTION_DATA_END = 55;
inline constexpr int MARKET_DATA_TYPE = 58;
inline constexpr int COMMISSION_REPORT = 59;
inline constexpr int POSITION_DATA = 61;
inline constexpr int POSITION_END = 62;
inline constexpr int ACCOUNT_SUMMARY = 63;
inline constexpr int ACCOUNT_SUMMARY_END = 64;
inline constexpr int SYMBOL_SAMPLES = 79;
inline constexpr int TICK_REQ_PARAMS = 81;
inline constexpr int PNL = 94;
inline constexpr int COMPLETED_ORDER = 101;
inline constexpr int COMPLETED_ORDERS_END = 102;
}  // namespace in

using Message =
    std::variant<ManagedAccounts, NextValidId, ErrorNotice, AccountSummaryRow, AccountSummaryEnd,
                 PositionRow, PositionEnd, OpenOrder, OrderStatus, OpenOrderEnd, CompletedOrder,
                 CompletedOrdersEnd, Execution,
                 ExecDetailsEnd, CommissionReport, PnL, SymbolSamples, ContractData,
                 ContractDataEnd, TickPrice, TickSize, TickString, TickReqParams,
                 MarketDataTypeNotice, HistoricalData, UnknownMessage>;

struct HandshakeReply {
  int server_version = 0;
  std::string connection_time;
};

// The server's answer to the opening bytes: version and connection time (no message id).
Result<HandshakeReply> decode_handshake_reply(const Fields& fields);

// Decodes one server frame at the given session version. An id the client does not handle
// gives `UnknownMessage`; a missing field or a number that does not parse gives an error naming
// the message. `unread`, when given, receives the count of fields left after the last one the
// layout defines (0 for a well-formed message).
Result<Message> decode_message(const Fields& fields, int server_version,
                               std::size_t* unread = nullptr);

}  // namespace tws
