// The journal's rows in compact form: the orders of one report, already turned into the table's
// columns (raw_json included) and packed into one byte string. Encoded on the caller's thread, so
// the queue holds only what the table will hold; read back on the journal thread to bind the
// upsert without copying. Pure functions and values; safe from any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "records.hpp"

namespace ztx::journal {

// The orders of one report, with the broker and the account they were reported for. `bytes` is
// private to this file's functions: the broker, the account, then for each row its 16 columns
// after the account, each a kind byte and its value.
struct EncodedBatch {
  std::string bytes;
  std::uint32_t rows = 0;
};

// Packs `orders` as rows of `broker`'s `account_id` (the report's account, not each order's own).
EncodedBatch encode_batch(std::string_view broker, std::string_view account_id,
                          std::span<const Order> orders);

// One column's value as the upsert binds it. Texts point into the batch's bytes.
struct Column {
  enum class Kind : std::uint8_t { Null, Text, Integer, Real };
  Kind kind = Kind::Null;
  std::string_view text;
  std::int64_t integer = 0;
  double real = 0;
};

// The upsert's parameters after the account: order id … raw_json (?2 … ?17).
inline constexpr int kRowColumns = 16;

// Walks an encoded batch: the broker and the account first, then one row at a time.
class BatchReader {
 public:
  explicit BatchReader(const EncodedBatch& batch);

  std::string_view broker() const { return broker_; }
  std::string_view account_id() const { return account_id_; }
  // Fills `row` with the next row's columns; false when every row has been read.
  bool next(Column (&row)[kRowColumns]);

 private:
  std::string_view rest_;
  std::string_view broker_;
  std::string_view account_id_;
  std::uint32_t rows_left_;
};

}  // namespace ztx::journal
