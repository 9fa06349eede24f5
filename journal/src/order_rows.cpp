// Packing and unpacking of the journal's compact rows. The bytes never leave the process (the
// queue and its spill file live as long as the journal), so values are stored in the machine's
// own layout.
#include "order_rows.hpp"

#include <cstring>
#include <optional>

#include "order_json.hpp"

namespace ztx::journal {
namespace {

class Packer {
 public:
  explicit Packer(std::string& out) : out_(out) {}

  void text(std::string_view value) {
    const auto size = static_cast<std::uint32_t>(value.size());
    raw(&size, sizeof size);
    out_.append(value);
  }
  void column(const std::optional<std::string>& value) {
    if (!value) return kind(Column::Kind::Null);
    kind(Column::Kind::Text);
    text(*value);
  }
  void column(const std::optional<std::int64_t>& value) {
    if (!value) return kind(Column::Kind::Null);
    kind(Column::Kind::Integer);
    raw(&*value, sizeof *value);
  }
  void column(const std::optional<bool>& value) {
    column(value ? std::optional<std::int64_t>(*value ? 1 : 0) : std::nullopt);
  }
  void column(const std::optional<double>& value) {
    if (!value) return kind(Column::Kind::Null);
    kind(Column::Kind::Real);
    raw(&*value, sizeof *value);
  }
  // The order's raw_json, written straight into the batch (no string of its own to copy from);
  // its length goes in front once known.
  void order_json(const Order& order) {
    kind(Column::Kind::Text);
    const std::size_t at = out_.size();
    const std::uint32_t unknown = 0;
    raw(&unknown, sizeof unknown);
    append_order_json(out_, order);
    const auto size = static_cast<std::uint32_t>(out_.size() - at - sizeof unknown);
    std::memcpy(out_.data() + at, &size, sizeof size);
  }

 private:
  void kind(Column::Kind k) { out_.push_back(static_cast<char>(k)); }
  void raw(const void* data, std::size_t size) {
    out_.append(static_cast<const char*>(data), size);
  }

  std::string& out_;
};

template <class T>
T take(std::string_view& rest) {
  T value;
  std::memcpy(&value, rest.data(), sizeof value);
  rest.remove_prefix(sizeof value);
  return value;
}

std::string_view take_text(std::string_view& rest) {
  const auto size = take<std::uint32_t>(rest);
  const std::string_view text = rest.substr(0, size);
  rest.remove_prefix(size);
  return text;
}

// An IBKR order goes by two ids: the order id of the client that placed it (the one a cancel
// names) and the permanent id TWS keeps for it across clients and connections — the only one a
// finished order is reported under. The connector gives the permanent id in the order code
// ("perm <permId>"); the journal names the order by it wherever it is known, so that the two ids
// never make two orders.
constexpr std::string_view kIbkr = "ibkr";
constexpr std::string_view kPermCode = "perm ";

const std::optional<std::string>& journal_order_id(std::string_view broker, const Order& order,
                                                   std::optional<std::string>& perm_id) {
  if (broker == kIbkr && order.order_code && order.order_code->starts_with(kPermCode) &&
      order.order_code->size() > kPermCode.size()) {
    perm_id = order.order_code->substr(kPermCode.size());
    return perm_id;
  }
  return order.order_id;
}

}  // namespace

EncodedBatch encode_batch(std::string_view broker, std::string_view account_id,
                          std::span<const Order> orders) {
  EncodedBatch batch;
  batch.rows = static_cast<std::uint32_t>(orders.size());
  // Room for rows of the usual size, so the packing rarely grows the buffer.
  batch.bytes.reserve(64 + orders.size() * 1024);
  Packer pack(batch.bytes);
  pack.text(broker);
  pack.text(account_id);
  std::optional<std::string> perm_id;
  for (const Order& order : orders) {
    // In the upsert's parameter order, ?2 … ?17.
    pack.column(journal_order_id(broker, order, perm_id));
    pack.column(order.order_chain_id);
    pack.column(order.version);
    pack.column(order.instrument);
    pack.column(order.side);
    pack.column(order.type);
    pack.column(order.status);
    pack.column(order.final_status);
    pack.column(order.quantity);
    pack.column(order.limit_price);
    pack.column(order.average_price);
    pack.column(order.filled_quantity);
    pack.column(order.tif);
    pack.column(order.issue_time);
    pack.column(order.transaction_time);
    pack.order_json(order);
  }
  // The queue's memory bound counts what the batch holds, not what it reserved while growing.
  batch.bytes.shrink_to_fit();
  return batch;
}

BatchReader::BatchReader(const EncodedBatch& batch) : rest_(batch.bytes), rows_left_(batch.rows) {
  broker_ = take_text(rest_);
  account_id_ = take_text(rest_);
}

bool BatchReader::next(Column (&row)[kRowColumns]) {
  if (rows_left_ == 0) return false;
  --rows_left_;
  for (Column& column : row) {
    column = Column{.kind = static_cast<Column::Kind>(take<char>(rest_))};
    switch (column.kind) {
      case Column::Kind::Null:
        break;
      case Column::Kind::Text:
        column.text = take_text(rest_);
        break;
      case Column::Kind::Integer:
        column.integer = take<std::int64_t>(rest_);
        break;
      case Column::Kind::Real:
        column.real = take<double>(rest_);
        break;
    }
  }
  return true;
}

}  // namespace ztx::journal
