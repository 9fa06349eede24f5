// The order journal's SQL texts and connection settings, shared by the journal thread and the
// benchmark that measures it against a bare prepared statement. Constants only.
#pragma once

namespace ztx::journal_sql {

// Both statements are kept byte for byte as readers of existing journals know them.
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
            UNIQUE(order_id, version)
        );)sql";

inline constexpr const char* UPSERT_SQL = R"sql(INSERT OR REPLACE INTO orders (
            account_id, order_id, order_chain_id, version,
            instrument, side, order_type, status, final_status,
            quantity, limit_price, average_price, filled_quantity,
            tif, issue_time, transaction_time, raw_json
        ) VALUES (
            ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17
        ))sql";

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
