// The book's SQL: the order's time and date as the journal's index knows them, and the reads by time.
// Constants only; shared by the reader, the journal thread (which makes the index) and the
// benchmark (which hands the same query to the sqlite3 shell).
#pragma once

namespace ztx::book_sql {

// The order's time: its transaction time, else its issue time, else when it was journalled (an
// IBKR order still open carries no time of its own). As a Julian day number, so that the three
// texts' forms ("…T…Z" and "… …") compare as instants.
#define ZTX_BOOK_TIME(t) \
  "julianday(coalesce(" t "transaction_time, " t "issue_time, " t "logged_at))"
// The date the time is written with ("YYYY-MM-DD", UTC for the journal's own texts).
#define ZTX_BOOK_DATE(t) \
  "substr(coalesce(" t "transaction_time, " t "issue_time, " t "logged_at), 1, 10)"

// Looks orders up by date without scanning the table: a read of a time range takes the rows of
// its dates (a day either side, for a time written with an offset) and keeps those of its
// instants. The date rather than the instant: a version's entry then goes after the others of its
// date (the ids grow), so that a burst of reports costs the journal a twentieth more time, not a
// sixth. Added to a file after the journal has started; it changes no column, so older readers
// of the file keep working. SQLite uses it only where a query spells the expression exactly so.
inline constexpr const char* DATE_INDEX_SQL =
    "CREATE INDEX IF NOT EXISTS book_by_date ON orders (" ZTX_BOOK_DATE("") ");";

// The columns the book reads, of the row `o`.
#define ZTX_BOOK_COLUMNS                                                                     \
  "o.id, o.broker, o.account_id, o.order_id, o.version, "                                   \
  "coalesce(o.transaction_time, o.issue_time, o.logged_at), " ZTX_BOOK_TIME("o.") ", "      \
  "o.instrument, o.side, o.order_type, o.status, o.tif, "                                   \
  "o.quantity, o.filled_quantity, o.limit_price, o.average_price"

inline constexpr const char* TIME_OF_ROW = ZTX_BOOK_TIME("");
inline constexpr const char* TIME_OF_O = ZTX_BOOK_TIME("o.");
inline constexpr const char* DATE_OF_ROW = ZTX_BOOK_DATE("");
inline constexpr const char* DATE_OF_O = ZTX_BOOK_DATE("o.");
inline constexpr const char* BOOK_COLUMNS = ZTX_BOOK_COLUMNS;

// The first leg's position effect, which the realized P&L reads (JSON that does not parse: none).
inline constexpr const char* EFFECT_COLUMN =
    "CASE WHEN json_valid(o.raw_json) THEN json_extract(o.raw_json, '$.legs[0].positionEffect') END";

// Each order's last version: the highest version, the latest row among equal ones, as the journal
// itself finds it (LATEST_ROW_SQL).
inline constexpr const char* LAST_VERSION_OF_K =
    "(SELECT l.id FROM orders l WHERE l.broker = k.broker AND l.account_id IS k.account_id "
    "AND l.order_id IS k.order_id ORDER BY l.version DESC NULLS LAST, l.id DESC LIMIT 1)";

// The columns the book needs of a journal, as the writer has them.
inline constexpr const char* REQUIRED_COLUMNS[] = {
    "id",       "logged_at",       "broker",      "account_id",    "order_id",    "version",
    "instrument", "side",          "order_type",  "status",        "quantity",    "limit_price",
    "average_price", "filled_quantity", "tif",    "issue_time",    "transaction_time", "raw_json"};

#undef ZTX_BOOK_COLUMNS
#undef ZTX_BOOK_TIME
#undef ZTX_BOOK_DATE

}  // namespace ztx::book_sql
