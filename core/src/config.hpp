// The program's settings: the TOML schema as records, its defaults, reading a file at start-up
// and writing a `Config` back (atomically) for the configuration editor and start-up.
// Callers: start-up, the configuration editor, both connectors (by copy). All functions are
// reentrant; a `Config` is a plain value, copied to the connection thread rather than shared.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"

namespace ztx {

enum class BrokerType { Dxtrade, Ibkr };

// "dxtrade" / "ibkr".
std::string_view to_string(BrokerType type);
// Exact, case-sensitive match of the text forms.
std::optional<BrokerType> broker_type_from_string(std::string_view text);

// Which market data an IBKR session asks for first: real-time, or delayed from the start (for an
// account without live subscriptions). Without live data for a symbol it turns delayed anyway.
enum class MarketData { Live, Delayed };

// "live" / "delayed".
std::string_view to_string(MarketData kind);
std::optional<MarketData> market_data_from_string(std::string_view text);

// The TWS API client id used when `broker.client_id` is not set.
inline constexpr std::int32_t DEFAULT_CLIENT_ID = 2001;

struct BrokerConfig {
  BrokerType broker_type = BrokerType::Dxtrade;
  std::string base_url;
  std::optional<std::string> gateway_address;
  std::optional<std::int32_t> client_id;
  MarketData market_data = MarketData::Live;
  // After a lost connection, connect again by itself (with growing pauses) until it is back or
  // the trader disconnects.
  bool auto_reconnect = true;
  // Read from an old file so start-up can move them into the key store; never written back.
  std::optional<std::string> username;
  std::optional<std::string> password;

  friend bool operator==(const BrokerConfig&, const BrokerConfig&) = default;
};

struct AccountConfig {
  std::optional<std::string> id;
  bool allow_live = false;

  friend bool operator==(const AccountConfig&, const AccountConfig&) = default;
};

struct TuiConfig {
  std::uint64_t refresh_ms = 100;
  std::optional<std::string> debug_log;
  bool bell = true;  // ring the terminal bell when an order fills or is rejected

  friend bool operator==(const TuiConfig&, const TuiConfig&) = default;
};

// Precautionary limits every new order is checked against before anything is sent, so a hotkey
// bound to 1000 instead of 1, a price typed 10× off or a held key cannot reach the broker. A
// limit of 0 turns its check off.
struct RiskConfig {
  double max_order_quantity = 1000;     // largest absolute quantity of one order
  double max_order_value = 100000;      // largest quantity × limit price, in account currency
  double max_price_deviation_pct = 5;   // farthest a limit price may be from the quote's mid
  std::uint64_t hotkey_repeat_ms = 300;  // the same hotkey (or form) again within this is ignored
  // Longest time from an order's key press to its request leaving; an order that could not leave
  // by then (a broker slow to answer the pre-check, a queue) is not sent at all. 0: no limit.
  std::uint64_t max_send_delay_ms = 3000;

  friend bool operator==(const RiskConfig&, const RiskConfig&) = default;
};

struct HotkeyBinding {
  std::string key;
  std::string action;
  std::optional<double> quantity;
  std::optional<double> price_offset;
  // The offset in ticks of the instrument instead (5 is 0.05 on a stock, 0.00005 on EURUSD);
  // a binding has one of the two at most.
  std::optional<std::int64_t> offset_ticks;

  friend bool operator==(const HotkeyBinding&, const HotkeyBinding&) = default;
};

// The six built-in bindings used when the file has no `hotkeys` key.
std::vector<HotkeyBinding> default_hotkeys();

struct Config {
  BrokerConfig broker;
  AccountConfig account;
  TuiConfig tui;
  RiskConfig risk;
  std::vector<HotkeyBinding> hotkeys = default_hotkeys();
  std::optional<std::string> theme;

  // Writes this config to `path`, or to `default_config_path()` when `path` is absent or empty.
  // The file is replaced atomically (temporary file, fsync, rename): a failed save leaves the
  // previous file intact. An existing file keeps its permission bits; a new one gets 0600.
  // `username` and `password` are never written.
  Result<void> save(const std::optional<std::filesystem::path>& path = std::nullopt) const;

  friend bool operator==(const Config&, const Config&) = default;
};

// $XDG_CONFIG_HOME/ztx/config.toml, by default $HOME/.config/ztx/config.toml; "Cannot determine
// home directory" when neither variable is usable.
Result<std::filesystem::path> default_config_path();

// Builds a `Config` from TOML text. The error text is the bare reason ("missing field `base_url`",
// a type error naming key, line and column, or the TOML reader's own message); `load_config`
// wraps it.
// Keys and tables it does not know are left out; when `unknown` is given, their dotted paths
// ("risk.max_order_valu", "colour", "hotkeys[1].offset") are added to it.
Result<Config> parse_config(std::string_view toml_text, std::vector<std::string>* unknown = nullptr);

// The one start-up warning naming every unknown setting: "Unknown setting risk.max_order_valu —
// ignored" ("Unknown settings a, b — ignored"); nothing when there is none.
std::optional<std::string> unknown_settings_warning(const std::vector<std::string>& unknown);

// The TOML text `save` writes: keys in schema order, `theme` ahead of the first table.
// Fails with the bare reason when a value has no TOML form (a `refresh_ms` above the
// largest signed 64-bit integer).
Result<std::string> serialize_config(const Config& config);

// Replaces the file at `path` with `text` the way `save` does (directories created, atomic,
// permission bits kept); "Failed to write …: …" otherwise.
Result<void> write_config_text(const std::filesystem::path& path, std::string_view text);

// The file's text: "Failed to read …: …" when it cannot be read or is not UTF-8.
Result<std::string> read_config_text(const std::filesystem::path& path);

// Start-up's checks in order: the path must be queryable ("Config file not found: …"), readable
// as UTF-8 text ("Failed to read …: …") and parse ("Failed to parse …: …").
Result<Config> load_config(const std::filesystem::path& path,
                           std::vector<std::string>* unknown = nullptr);

}  // namespace ztx
