// The order journal's SQL texts and connection settings, shared by the journal thread and the
// benchmark that measures it against a bare prepared statement. Constants only.
#pragma once

namespace ztx::journal_sql {

// The columns readers of existing journals know keep their names, types and places; `broker`
// comes last, so a reader that selects by position still finds every column where it was. A row
// is one version of one order of one broker's account: orders of two brokers or two accounts
// never replace each other, whatever their ids.
inline constexpr const char* CREATE_TABLE_SQL = R"sql(CREATE TABLE IF NOT EXISTS orders (
            id               INTEGER PRIMARY KEY AUTOINCREMENT,
            logged_at        TEXT NOT NULL DEFAULT (datetime('now')),
            account_id       TEXT,
            order_id         TEXT,
            order_chain_id   TEXT,
            version          INTEGER,
            instrument       TEXT,
            side             TEXT,
            order_type       TEXT,
            status           TEXT,
            final_status     INTEGER,
            quantity         REAL,
            limit_price      REAL,
            average_price    REAL,
            filled_quantity  REAL,
            tif              TEXT,
            issue_time       TEXT,
            transaction_time TEXT,
            raw_json         TEXT,
            broker           TEXT NOT NULL DEFAULT '',
            UNIQUE(broker, account_id, order_id, version)
        );)sql";

// The statement readers know, with the broker after the columns it always had.
inline constexpr const char* UPSERT_SQL = R"sql(INSERT OR REPLACE INTO orders (
            account_id, order_id, order_chain_id, version,
            instrument, side, order_type, status, final_status,
            quantity, limit_price, average_price, filled_quantity,
            tif, issue_time, transaction_time, raw_json, broker
        ) VALUES (
            ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18
        ))sql";

// The newest row of one order (?1 broker, ?2 account, ?3 order id): its version, then
// order_chain_id and instrument … transaction_time (the upsert's ?3 and ?5 … ?16), to tell a
// report that changes the order from one that repeats it.
inline constexpr const char* LATEST_ROW_SQL = R"sql(SELECT version,
            order_chain_id, instrument, side, order_type, status, final_status,
            quantity, limit_price, average_price, filled_quantity, tif, issue_time,
            transaction_time
        FROM orders WHERE broker = ?1 AND account_id = ?2 AND order_id = ?3
        ORDER BY version DESC NULLS LAST, id DESC LIMIT 1)sql";

// Whether `orders` is a journal of the first kind, keyed by (order_id, version) alone: the table
// is there without its broker column.
inline constexpr const char* KEYED_BY_ORDER_ALONE_SQL = R"sql(SELECT
            EXISTS (SELECT 1 FROM pragma_table_info('orders'))
        AND NOT EXISTS (SELECT 1 FROM pragma_table_info('orders') WHERE name = 'broker'))sql";

// Moves a journal of the first kind into the table above, every row with its id and time, in
// three steps run in one transaction: the old table steps aside, CREATE_TABLE_SQL makes the new
// one, the rows are copied. An old row's broker is told by what that writer put in it: only IBKR
// orders came without a version, and only an IBKR order's code reads "perm <permId>". The id
// sequence goes on from where it was.
inline constexpr const char* SET_ASIDE_OLD_TABLE_SQL =
    "ALTER TABLE orders RENAME TO orders_keyed_by_order_alone;";
inline constexpr const char* COPY_OLD_ROWS_SQL = R"sql(
        INSERT INTO orders (
            id, logged_at, account_id, order_id, order_chain_id, version,
            instrument, side, order_type, status, final_status,
            quantity, limit_price, average_price, filled_quantity,
            tif, issue_time, transaction_time, raw_json, broker)
        SELECT id, logged_at, account_id, order_id, order_chain_id, version,
            instrument, side, order_type, status, final_status,
            quantity, limit_price, average_price, filled_quantity,
            tif, issue_time, transaction_time, raw_json,
            CASE WHEN version IS NULL OR raw_json LIKE '%"orderCode":"perm %'
                 THEN 'ibkr' ELSE 'dxtrade' END
        FROM orders_keyed_by_order_alone ORDER BY id;
        UPDATE sqlite_sequence SET seq = max(seq, coalesce(
            (SELECT seq FROM sqlite_sequence WHERE name = 'orders_keyed_by_order_alone'), 0))
        WHERE name = 'orders';
        DROP TABLE orders_keyed_by_order_alone;
        )sql";

inline constexpr int BUSY_TIMEOUT_MS = 5000;

// Pages of a new journal file (an existing file keeps the size it was made with). A journal row is
// most of a kilobyte: with 16 KiB pages a burst touches a quarter of the pages (and b-tree splits)
// it would at SQLite's 4 KiB, and writes 1.4 times as many rows a second in one transaction. A
// commit of a single row writes bigger pages in turn; at several thousand commits a second that
// is still far past any trader's pace, and a backlog is drained in one transaction anyway.
inline constexpr const char* PAGE_SIZE_PRAGMA = "PRAGMA page_size=16384;";
inline constexpr const char* WAL_PRAGMA = "PRAGMA journal_mode=WAL;";
inline constexpr const char* ROLLBACK_JOURNAL_PRAGMA = "PRAGMA journal_mode=DELETE;";
inline constexpr const char* SYNCHRONOUS_PRAGMA = "PRAGMA synchronous=NORMAL;";

}  // namespace ztx::journal_sql
