/*
 * Turns TOML text into a `Config` and back, and replaces the file on disk in one step. Loading
 * reads the whole file, checks that it is UTF-8, parses it and walks the tables with one
 * `TableReader` each; the first error wins, and keys nobody read go to an optional list. Saving
 * renders the record through `TomlWriter`, writes a temporary file beside the target, syncs it and
 * renames it over. Reader and writer name the keys separately, so a new saved setting has to be
 * added to both.
 */
#include "config.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <set>
#include <sstream>
#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <toml++/toml.h>

#include "base_dirs.hpp"
#include "utf8.hpp"

namespace ztx {

namespace fs = std::filesystem;

namespace {

// ---------------------------------------------------------------------------------------------
// Shared helpers

std::string os_error_text(int error_number) {
  // Returns a string of its own, where `strerror` may hand out a shared buffer.
  return std::generic_category().message(error_number);
}

// Owns one open file descriptor.
class UniqueFd {
 public:
  // A negative number means that nothing is owned, so the destructor then closes nothing.
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  // Closes now, reporting the error a deferred write may only show here.
  int close() {
    // The member is cleared before the call, so the destructor cannot close the same number again,
    // not even after a failed close. By then another thread could have been given that number for
    // a file of its own.
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

// ---------------------------------------------------------------------------------------------
// Reading

std::string_view type_name(toml::node_type type) {
  switch (type) {
    case toml::node_type::none: return "nothing";
    case toml::node_type::table: return "a table";
    case toml::node_type::array: return "an array";
    case toml::node_type::string: return "a string";
    case toml::node_type::integer: return "an integer";
    case toml::node_type::floating_point: return "a float";
    case toml::node_type::boolean: return "a boolean";
    case toml::node_type::date: return "a date";
    case toml::node_type::time: return "a time";
    case toml::node_type::date_time: return "a date-time";
  }
  return "an unknown value";
}

// "invalid type for `tui.refresh_ms` at line 4, column 14: expected …"
Error invalid_error(std::string_view path, const toml::node& node, std::string_view what,
                    std::string_view expected) {
  // The position comes from the parsed node, so the parsed document must still exist while errors
  // are being built.
  const auto& where = node.source().begin;
  return Error::config(fmt::format("invalid {} for `{}` at line {}, column {}: expected {}", what, path,
                                   where.line, where.column, expected));
}

// A string under `bell` in `[tui]` gives "invalid type for `tui.bell` at line …, column …:
// expected a boolean, found a string".
Error type_error(std::string_view path, const toml::node& node, std::string_view expected) {
  return invalid_error(path, node, "type", fmt::format("{}, found {}", expected, type_name(node.type())));
}

// Reads the keys of one TOML table into record members, naming each key by its dotted path in
// errors. After the first failure every further read is skipped, so that error is the one reported.
class TableReader {
 public:
  // `unknown`, when given, collects the keys of the table that nothing read (see `finish`).
  TableReader(const toml::table& table, std::string prefix,
              std::vector<std::string>* unknown = nullptr)
      : table_(table), prefix_(std::move(prefix)), unknown_(unknown) {}

  // Lets `read_section` and `read_hotkeys` pass the same list down to nested tables, so the
  // unknown keys of the whole document end up in one place.
  std::vector<std::string>* unknown_sink() const { return unknown_; }

  // Required string.
  void read(std::string_view key, std::string& out) {
    if (const toml::node* node = find(key)) {
      if (const auto* value = node->as_string()) {
        out = value->get();
      } else {
        wrong_type(key, *node, "a string");
      }
    } else if (!error_) {
      // `find` also returns null once an error is held, so the branch checks `error_` first: a
      // field skipped for that reason must not be called missing.
      error_ = Error::config(fmt::format("missing field `{}`", key));
    }
  }

  void read(std::string_view key, std::optional<std::string>& out) {
    if (const toml::node* node = find(key)) {
      if (const auto* value = node->as_string()) {
        out = value->get();
      } else {
        wrong_type(key, *node, "a string");
      }
    }
  }

  // Absent keeps the default already in `out`.
  void read(std::string_view key, bool& out) {
    if (const toml::node* node = find(key)) {
      if (const auto* value = node->as_boolean()) {
        out = value->get();
      } else {
        wrong_type(key, *node, "a boolean");
      }
    }
  }

  // A TOML integer is accepted where a float is expected.
  void read(std::string_view key, std::optional<double>& out) {
    if (const toml::node* node = find(key)) {
      if (const auto* value = node->as_floating_point()) {
        out = value->get();
      } else if (const auto* whole = node->as_integer()) {
        out = static_cast<double>(whole->get());
      } else {
        wrong_type(key, *node, "a float");
      }
    }
  }

  // A limit: a finite number of 0 or more (integer or float). Absent keeps the default.
  void read_limit(std::string_view key, double& out) {
    // The number goes through the float overload into a local, so `out` keeps its default unless
    // the value passes the check. The node is looked up separately because the range error needs
    // its position.
    std::optional<double> value;
    const toml::node* node = find(key);
    read(key, value);
    if (!value || node == nullptr) return;
    // Infinity and NaN are valid TOML floats, so they have to be refused here; NaN would pass a
    // bare `< 0.0` test.
    if (!std::isfinite(*value) || *value < 0.0) {
      fail_with(invalid_error(path_of(key), *node, "value",
                              fmt::format("a number of 0 or more, found {}", *value)));
      return;
    }
    out = *value;
  }

  void read(std::string_view key, std::optional<std::int64_t>& out) {
    if (auto value = integer(key, std::numeric_limits<std::int64_t>::min(),
                             std::numeric_limits<std::int64_t>::max(), "an integer")) {
      out = *value;
    }
  }

  void read(std::string_view key, std::optional<std::int32_t>& out) {
    if (auto value = integer(key, std::numeric_limits<std::int32_t>::min(),
                             std::numeric_limits<std::int32_t>::max(), "a signed 32-bit integer")) {
      out = static_cast<std::int32_t>(*value);
    }
  }

  // Absent keeps the default already in `out`. The TOML reader itself rejects integers above
  // the signed 64-bit range.
  void read(std::string_view key, std::uint64_t& out) {
    // The upper bound is the signed maximum because a TOML integer cannot be larger. With 0 as the
    // lower bound, the cast below never sees a negative number.
    if (auto value = integer(key, 0, std::numeric_limits<std::int64_t>::max(),
                             "an unsigned 64-bit integer")) {
      out = static_cast<std::uint64_t>(*value);
    }
  }

  void read(std::string_view key, BrokerType& out) {
    // Read as text first: an absent key or a wrong type leaves `text` empty, and `out` keeps its
    // default. Only a string that names no variant reaches the error below.
    std::optional<std::string> text;
    read(key, text);
    if (!text) return;
    if (auto type = broker_type_from_string(*text)) {
      out = *type;
    } else if (!error_) {
      error_ = Error::config(fmt::format("unknown variant `{}`, expected `{}` or `{}`", *text,
                                         to_string(BrokerType::Dxtrade), to_string(BrokerType::Ibkr)));
    }
  }

  void read(std::string_view key, MarketData& out) {
    std::optional<std::string> text;
    read(key, text);
    if (!text) return;
    if (auto kind = market_data_from_string(*text)) {
      out = *kind;
    } else if (!error_) {
      error_ = Error::config(fmt::format("unknown variant `{}`, expected `{}` or `{}`", *text,
                                         to_string(MarketData::Live), to_string(MarketData::Delayed)));
    }
  }

  // The sub-table under `key`: nullptr when absent or of the wrong type (an error then).
  const toml::table* table(std::string_view key) {
    // Looking the key up also marks it as asked, so a section's name is not reported as unknown
    // even if its table turns out to be faulty.
    const toml::node* node = find(key);
    if (node == nullptr) return nullptr;
    if (const auto* value = node->as_table()) return value;
    wrong_type(key, *node, "a table");
    return nullptr;
  }

  // `key`'s array; nullptr when absent or of the wrong type (an error then).
  const toml::array* array(std::string_view key, std::string_view expected) {
    const toml::node* node = find(key);
    if (node == nullptr) return nullptr;
    if (const auto* value = node->as_array()) return value;
    wrong_type(key, *node, expected);
    return nullptr;
  }

  // The root reader has an empty prefix, so its keys stand alone: "theme" there, but
  // "broker.base_url" under the prefix "broker".
  std::string path_of(std::string_view key) const {
    return prefix_.empty() ? std::string(key) : fmt::format("{}.{}", prefix_, key);
  }

  bool failed() const { return error_.has_value(); }
  // Later errors are dropped, so the one reported is the first met in the order of the reads, not
  // in the order of the file.
  void fail_with(Error error) {
    if (!error_) error_ = std::move(error);
  }

  // The record, or the first error. Keys of the table that no `read` asked for are named to the
  // unknown sink, so a misspelt limit never silently leaves the default in force.
  template <class T>
  Result<T> finish(T record) && {
    // Callable on an rvalue only, as the error is moved out and the reader is spent. Call it after
    // the last `read`: a key read later would already have been listed as unknown.
    if (error_) return fail(std::move(*error_));
    if (unknown_) {
      for (const auto& [key, node] : table_) {
        if (!asked_.contains(std::string(key.str()))) unknown_->push_back(path_of(key.str()));
      }
    }
    return record;
  }

 private:
  const toml::node* find(std::string_view key) {
    // Recorded even when an error is already held. After an error the lookup yields null, which is
    // how the remaining reads turn into no-ops.
    asked_.insert(std::string(key));
    return error_ ? nullptr : table_.get(key);
  }

  void wrong_type(std::string_view key, const toml::node& node, std::string_view expected) {
    fail_with(type_error(path_of(key), node, expected));
  }

  std::optional<std::int64_t> integer(std::string_view key, std::int64_t low, std::int64_t high,
                                      std::string_view expected) {
    // Serves the three integer overloads. Absent, wrong type and out of range all return nothing,
    // but the last two leave an error; both bounds are inclusive.
    const toml::node* node = find(key);
    if (node == nullptr) return std::nullopt;
    const auto* value = node->as_integer();
    if (value == nullptr) {
      wrong_type(key, *node, expected);
      return std::nullopt;
    }
    // With `refresh_ms = -5` the text ends in "expected an unsigned 64-bit integer, found -5".
    if (value->get() < low || value->get() > high) {
      fail_with(invalid_error(path_of(key), *node, "value", fmt::format("{}, found {}", expected, value->get())));
      return std::nullopt;
    }
    return value->get();
  }

  // Held by reference: the table must outlive the reader. `parse_config` keeps the document alive
  // until `read_config` has returned.
  const toml::table& table_;
  std::string prefix_;
  // Null means that the caller does not want unknown keys, and they are then ignored without a
  // trace.
  std::vector<std::string>* unknown_ = nullptr;
  std::set<std::string> asked_;  // every key a read looked for
  std::optional<Error> error_;
};

// A key has to be read here to count as known. The record starts with its defaults, and a read
// that finds no key leaves them alone, except for plain strings such as `base_url`, which are
// required.
Result<BrokerConfig> read_broker(const toml::table& table, std::vector<std::string>* unknown) {
  TableReader in(table, "broker", unknown);
  BrokerConfig broker;
  in.read("broker_type", broker.broker_type);
  in.read("base_url", broker.base_url);
  in.read("gateway_address", broker.gateway_address);
  in.read("client_id", broker.client_id);
  in.read("market_data", broker.market_data);
  in.read("auto_reconnect", broker.auto_reconnect);
  in.read("username", broker.username);
  in.read("password", broker.password);
  return std::move(in).finish(std::move(broker));
}

Result<AccountConfig> read_account(const toml::table& table, std::vector<std::string>* unknown) {
  TableReader in(table, "account", unknown);
  AccountConfig account;
  in.read("id", account.id);
  in.read("allow_live", account.allow_live);
  return std::move(in).finish(std::move(account));
}

Result<TuiConfig> read_tui(const toml::table& table, std::vector<std::string>* unknown) {
  TableReader in(table, "tui", unknown);
  TuiConfig tui;
  in.read("refresh_ms", tui.refresh_ms);
  in.read("debug_log", tui.debug_log);
  in.read("bell", tui.bell);
  return std::move(in).finish(std::move(tui));
}

// The three limits use `read_limit`, so negative or non-finite numbers fail the load, while 0 is
// accepted. The two times are whole milliseconds and take the unsigned overload.
Result<RiskConfig> read_risk(const toml::table& table, std::vector<std::string>* unknown) {
  TableReader in(table, "risk", unknown);
  RiskConfig risk;
  in.read_limit("max_order_quantity", risk.max_order_quantity);
  in.read_limit("max_order_value", risk.max_order_value);
  in.read_limit("max_price_deviation_pct", risk.max_price_deviation_pct);
  in.read("hotkey_repeat_ms", risk.hotkey_repeat_ms);
  in.read("max_send_delay_ms", risk.max_send_delay_ms);
  return std::move(in).finish(std::move(risk));
}

Result<HotkeyBinding> read_hotkey(const toml::table& table, std::string path,
                                  std::vector<std::string>* unknown) {
  // The path carries the index, so a missing action or a bad type can be traced to its entry: the
  // second binding's quantity is named "hotkeys[1].quantity".
  TableReader in(table, std::move(path), unknown);
  HotkeyBinding binding;
  in.read("key", binding.key);
  in.read("action", binding.action);
  in.read("quantity", binding.quantity);
  in.read("price_offset", binding.price_offset);
  in.read("offset_ticks", binding.offset_ticks);
  return std::move(in).finish(std::move(binding));
}

// Reads `[name]` into `out` with `read_table`, leaving the defaults when the table is absent.
template <class T, class ReadTable>
void read_section(TableReader& root, std::string_view name, T& out, ReadTable read_table) {
  // Null stands for an absent table and for a wrong type; in the second case `root` already holds
  // the error. Once `root` has failed, this lookup gives null too, so later sections are skipped.
  const toml::table* table = root.table(name);
  if (table == nullptr) return;
  // `out` is replaced only by a complete record. A section's error moves up to `root`, whose
  // `finish` then returns it instead of the configuration.
  if (auto record = read_table(*table, root.unknown_sink())) {
    out = std::move(*record);
  } else {
    root.fail_with(std::move(record.error()));
  }
}

void read_hotkeys(TableReader& root, std::vector<HotkeyBinding>& out) {
  const toml::array* array = root.array("hotkeys", "an array of tables");
  if (array == nullptr) return;  // absent: the built-in bindings stay
  // An array in the file replaces the built-in bindings and is not merged with them, so `hotkeys =
  // []` means no hotkeys at all.
  out.clear();
  // Stops at the first bad entry; the list may then be half filled, but `finish` returns the error
  // and the record is dropped.
  for (std::size_t i = 0; i < array->size() && !root.failed(); ++i) {
    const toml::node& element = *array->get(i);
    const std::string path = fmt::format("hotkeys[{}]", i);
    const auto* table = element.as_table();
    if (table == nullptr) {
      root.fail_with(type_error(path, element, "a table"));
    } else if (auto binding = read_hotkey(*table, path, root.unknown_sink())) {
      out.push_back(std::move(*binding));
    } else {
      root.fail_with(std::move(binding.error()));
    }
  }
}

Result<Config> read_config(const toml::table& document, std::vector<std::string>* unknown) {
  TableReader root(document, "", unknown);
  Config config;
  // `broker` is the one required section. A `broker` that is not a table has just left its own
  // type error, so only real absence is called missing.
  if (root.table("broker") == nullptr && !root.failed()) {
    root.fail_with(Error::config("missing field `broker`"));
  }
  read_section(root, "broker", config.broker, read_broker);
  read_section(root, "account", config.account, read_account);
  read_section(root, "tui", config.tui, read_tui);
  read_section(root, "risk", config.risk, read_risk);
  read_hotkeys(root, config.hotkeys);
  root.read("theme", config.theme);
  // Runs after the sections, so unknown keys inside tables are listed before unknown top-level
  // ones.
  return std::move(root).finish(std::move(config));
}

// ---------------------------------------------------------------------------------------------
// Writing

// Escaping is toml++'s; strings that are not UTF-8 have no TOML form.
Result<std::string> toml_string(std::string_view key, const std::string& text) {
  // Checked before formatting, so the error can name the key and no text that could not be loaded
  // again reaches the file.
  if (!is_valid_utf8(text)) {
    return fail(Error::config(fmt::format("the value of `{}` is not valid UTF-8", key)));
  }
  std::ostringstream out;
  // Non-ASCII characters stay readable instead of becoming escapes. Literal and multi-line strings
  // are not enabled, so a value with a line break still fits on its "key = value" line.
  out << toml::toml_formatter{toml::value<std::string>{text},
                              toml::format_flags::allow_unicode_strings};
  return out.str();
}

// Shortest text that reads back to the same double; whole numbers keep a ".0" so they stay floats.
std::string toml_float(double value) {
  std::string text = fmt::format("{}", value);
  // The letters catch exponents, "nan" and "inf", which TOML already reads as floats. So 1000
  // becomes "1000.0", while 0.05 and 1e+20 stay as they are.
  if (text.find_first_of(".eni") == std::string::npos) text += ".0";
  return text;
}

// Emits "key = value" lines in the order they are added, the first failure sticking.
class TomlWriter {
 public:
  void header(std::string_view line) {
    // A blank line separates sections, but none is put at the top of the file.
    if (!text_.empty()) text_ += '\n';
    text_ += line;
    text_ += '\n';
  }
  void line(std::string_view key, std::string_view value) {
    // The value goes in as it is, so callers must pass finished TOML: quoted strings come through
    // `string`, numbers through the other helpers.
    text_ += fmt::format("{} = {}\n", key, value);
  }
  void string(std::string_view key, const std::string& value) {
    auto quoted = toml_string(key, value);
    if (!quoted) {
      // The key is left out and writing goes on, but the text is never used: `finish` returns this
      // error instead.
      if (!error_) error_ = quoted.error();
      return;
    }
    line(key, *quoted);
  }
  void optional_string(std::string_view key, const std::optional<std::string>& value) {
    // An unset option writes no line at all, which loads back as unset; TOML has no null value.
    if (value) string(key, *value);
  }
  void number(std::string_view key, const std::optional<double>& value) {
    if (value) line(key, toml_float(*value));
  }
  void boolean(std::string_view key, bool value) { line(key, value ? "true" : "false"); }
  void integer(std::string_view key, std::int64_t value) { line(key, fmt::format("{}", value)); }
  void fail_with(Error error) {
    if (!error_) error_ = std::move(error);
  }

  Result<std::string> finish() && {
    if (error_) return fail(std::move(*error_));
    return std::move(text_);
  }

 private:
  std::string text_;
  std::optional<Error> error_;
};

// ---------------------------------------------------------------------------------------------
// Atomic replacement of a file

// A temporary file next to the target; removed unless `commit` renamed it into place.
class TempFile {
 public:
  TempFile() = default;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    // An empty path means that no file was created or that `commit` has renamed it, so there is
    // nothing to remove. On an early return in `replace_file` this is what cleans up.
    if (!path_.empty()) ::unlink(path_.c_str());
  }

  // Returns errno on failure.
  int create_next_to(const fs::path& target) {
    // Created in the target's own directory because `rename` cannot cross file systems. For
    // "config.toml" the name starts with ".config.toml.tmp-"; `mkostemp` replaces the X's inside
    // `name`, which is why the string must be writable.
    std::string name = (target.parent_path() / fmt::format(".{}.tmp-XXXXXX", target.filename().string())).string();
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return errno;
    fd_.reset(fd);
    // Stored only after the file exists, so the destructor never unlinks a name that this object
    // did not create.
    path_ = std::move(name);
    return 0;
  }

  int fd() const { return fd_.get(); }

  int write_all(std::string_view data) {
    while (!data.empty()) {
      // `write` may take fewer bytes than offered: the loop drops the `n` bytes written and offers
      // the rest. A call interrupted by a signal is simply repeated.
      const ssize_t n = ::write(fd(), data.data(), data.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
  }

  // fsync, close and rename over `target`.
  int commit(const fs::path& target) {
    // Must come before the rename: otherwise a crash could leave the target's name pointing at
    // data that never reached the disk, with the old contents already gone.
    if (::fsync(fd()) != 0) return errno;
    // A failed close stops here, before the rename, so the old file stays in place.
    if (int error = fd_.close()) return error;
    // The rename is atomic: a program opening the target sees either the whole old file or the
    // whole new one.
    if (::rename(path_.c_str(), target.c_str()) != 0) return errno;
    // Disarms the destructor, since the temporary name no longer belongs to this object.
    path_.clear();
    return 0;
  }

 private:
  UniqueFd fd_;
  std::string path_;
};

// A symlinked config (a dotfiles checkout) is updated at its target, keeping the link.
fs::path resolve_link(const fs::path& path) {
  std::error_code ec;
  // A path that is missing or cannot be examined counts as no link and is returned unchanged, so a
  // first save works.
  if (!fs::is_symlink(path, ec)) return path;
  fs::path resolved = fs::canonical(path, ec);
  return ec ? path : resolved;
}

void sync_directory(const fs::path& directory) {
  // A bare file name has an empty parent, which means the working directory; `open` needs "." for
  // that.
  const UniqueFd dir(::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // The rename is done; making the new entry durable is best effort.
  if (dir.get() >= 0) (void)::fsync(dir.get());
}

// Returns errno, or 0 once `text` has replaced the file at `path`.
int replace_file(const fs::path& path, std::string_view text) {
  // The steps below all use the resolved path, so the temporary file lands beside the real file
  // and the rename leaves the link alone.
  const fs::path target = resolve_link(path);
  struct stat existing {};
  // False for a new file, and then the permission and owner steps are skipped and the file keeps
  // the 0600 it is created with.
  const bool exists = ::stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);

  // A file its owner made read-only stays protected, even though a rename could replace it.
  if (exists && ::access(target.c_str(), W_OK) != 0) return errno;

  // From here on an early return destroys `temp`, which removes the unfinished file and leaves the
  // target as it was.
  TempFile temp;
  if (int error = temp.create_next_to(target)) return error;
  if (exists) {
    // mkostemp creates 0600; an existing file keeps the bits its owner gave it.
    if (::fchmod(temp.fd(), existing.st_mode & 07777) != 0) return errno;
    if (existing.st_uid != ::geteuid() || existing.st_gid != ::getegid()) {
      if (::fchown(temp.fd(), existing.st_uid, existing.st_gid) != 0) {
        // Not permitted for an ordinary user; the file then becomes ours, as any rewrite would.
      }
    }
  }
  if (int error = temp.write_all(text)) return error;
  if (int error = temp.commit(target)) return error;
  // Follows the rename because it is the directory that records the new name. Its result is not
  // reported, as the contents are already in place.
  sync_directory(target.parent_path());
  return 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

std::string_view to_string(BrokerType type) {
  // These names are both written to the file and matched on loading, so they must agree with
  // `broker_type_from_string`. A renamed variant would make existing files fail to load.
  switch (type) {
    case BrokerType::Dxtrade: return "dxtrade";
    case BrokerType::Ibkr: return "ibkr";
  }
  return "dxtrade";
}

std::optional<BrokerType> broker_type_from_string(std::string_view text) {
  // The match is exact, including case: "IBKR" yields nothing, and the reader then reports an
  // unknown variant.
  if (text == "dxtrade") return BrokerType::Dxtrade;
  if (text == "ibkr") return BrokerType::Ibkr;
  return std::nullopt;
}

std::string_view to_string(MarketData kind) {
  return kind == MarketData::Delayed ? "delayed" : "live";
}

std::optional<MarketData> market_data_from_string(std::string_view text) {
  if (text == "live") return MarketData::Live;
  if (text == "delayed") return MarketData::Delayed;
  return std::nullopt;
}

std::vector<HotkeyBinding> default_hotkeys() {
  // The values follow the order key, action, quantity, price offset, offset in ticks. The two
  // closing actions carry no quantity.
  return {
      {"Shift+!", "limit_buy", 1.0, std::nullopt},
      {"Shift+@", "limit_buy", 2.0, std::nullopt},
      // Ticks, not a price: five ticks is 0.05 on a stock and 0.00005 on a currency pair.
      {"Alt+1", "limit_sell", 1.0, std::nullopt, 5},
      {"Alt+2", "limit_sell", 2.0, std::nullopt, 5},
      {"Shift+C", "close_half", std::nullopt, std::nullopt},
      {"Shift+X", "close_position", std::nullopt, std::nullopt},
  };
}

Result<fs::path> default_config_path() {
  auto directory = program_dir(BaseDir::Config);
  if (!directory) return fail(Error::config("Cannot determine home directory"));
  return *directory / "config.toml";
}

Result<Config> parse_config(std::string_view toml_text, std::vector<std::string>* unknown) {
  try {
    // toml++ throws on bad syntax; the exception ends here and becomes a `Result` like the other
    // errors. The path is missing from the text because only `load_config` knows it.
    const toml::table document = toml::parse(toml_text);
    return read_config(document, unknown);
  } catch (const toml::parse_error& e) {
    const auto& where = e.source().begin;
    return fail(Error::config(
        fmt::format("{} at line {}, column {}", e.description(), where.line, where.column)));
  }
}

Result<std::string> serialize_config(const Config& config) {
  // An empty hotkey list is written out as `hotkeys = []`, because leaving the key out would bring
  // the built-in bindings back at the next load.
  TomlWriter out;
  // Plain top-level values must precede the first table header.
  if (config.hotkeys.empty()) out.line("hotkeys", "[]");
  out.optional_string("theme", config.theme);

  // `username` and `password` are read by `read_broker` but not written here, so a saved file
  // holds neither.
  out.header("[broker]");
  out.string("broker_type", std::string(to_string(config.broker.broker_type)));
  out.string("base_url", config.broker.base_url);
  out.optional_string("gateway_address", config.broker.gateway_address);
  if (config.broker.client_id) out.integer("client_id", *config.broker.client_id);
  // The default stays out of the file, as an unset key.
  if (config.broker.market_data != MarketData::Live) {
    out.string("market_data", std::string(to_string(config.broker.market_data)));
  }
  if (!config.broker.auto_reconnect) out.boolean("auto_reconnect", false);

  out.header("[account]");
  out.optional_string("id", config.account.id);
  out.boolean("allow_live", config.account.allow_live);

  out.header("[tui]");
  // TOML integers are signed 64-bit, so a larger value is refused before the cast, which would
  // otherwise turn it negative.
  if (config.tui.refresh_ms > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    out.fail_with(Error::config(fmt::format(
        "`tui.refresh_ms` = {} is out of range for a TOML integer (largest is {})",
        config.tui.refresh_ms, std::numeric_limits<std::int64_t>::max())));
  } else {
    out.integer("refresh_ms", static_cast<std::int64_t>(config.tui.refresh_ms));
  }
  out.optional_string("debug_log", config.tui.debug_log);
  out.boolean("bell", config.tui.bell);

  out.header("[risk]");
  out.number("max_order_quantity", config.risk.max_order_quantity);
  out.number("max_order_value", config.risk.max_order_value);
  out.number("max_price_deviation_pct", config.risk.max_price_deviation_pct);
  // Both unsigned times need the range check made for `refresh_ms`; the pair supplies the key for
  // the error and for the line.
  for (auto [key, value] : {std::pair{"hotkey_repeat_ms", config.risk.hotkey_repeat_ms},
                            std::pair{"max_send_delay_ms", config.risk.max_send_delay_ms}}) {
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      out.fail_with(Error::config(
          fmt::format("`risk.{}` = {} is out of range for a TOML integer (largest is {})", key,
                      value, std::numeric_limits<std::int64_t>::max())));
    } else {
      out.integer(key, static_cast<std::int64_t>(value));
    }
  }

  for (const HotkeyBinding& binding : config.hotkeys) {
    // Double brackets start a new element of the array each time, so the bindings load back in the
    // order of the list.
    out.header("[[hotkeys]]");
    out.string("key", binding.key);
    out.string("action", binding.action);
    out.number("quantity", binding.quantity);
    out.number("price_offset", binding.price_offset);
    if (binding.offset_ticks) out.integer("offset_ticks", *binding.offset_ticks);
  }
  return std::move(out).finish();
}

Result<void> Config::save(const std::optional<fs::path>& path) const {
  fs::path target;
  // An empty path counts as none given and selects the default location.
  if (path && !path->empty()) {
    target = *path;
  } else {
    auto fallback = default_config_path();
    if (!fallback) return fail(fallback.error());
    target = std::move(*fallback);
  }
  // The text is complete before the file is touched, so a setting that cannot be written leaves
  // the existing file as it was.
  auto text = serialize_config(*this);
  if (!text) return fail(Error::config(fmt::format("Failed to serialize config: {}", text.error().message)));
  return write_config_text(target, *text);
}

Result<void> write_config_text(const fs::path& target, std::string_view text) {
  const fs::path directory = target.parent_path();
  // A bare file name has no parent to create. For other paths missing parents are made first,
  // because the temporary file needs its directory; an existing directory is no error.
  if (!directory.empty()) {
    std::error_code ec;
    fs::create_directories(directory, ec);
    if (ec) {
      return fail(Error::config(
          fmt::format("Failed to create config directory {}: {}", directory.string(), ec.message())));
    }
  }
  if (int error = replace_file(target, text)) {
    return fail(Error::config(fmt::format("Failed to write {}: {}", target.string(), os_error_text(error))));
  }
  return ok();
}

Result<std::string> read_config_text(const fs::path& path) {
  auto read_failed = [&](std::string_view reason) {
    return fail(Error::config(fmt::format("Failed to read {}: {}", path.string(), reason)));
  };
  const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return read_failed(os_error_text(errno));
  std::string text;
  char buffer[8192];
  // Reads until `read` returns 0, so the size need not be known beforehand.
  for (;;) {
    const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return read_failed(os_error_text(errno));
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
  // Checked on the whole text, not per block: a multi-byte character may straddle the 8192-byte
  // boundary and would look broken in either half.
  if (!is_valid_utf8(text)) return read_failed("stream did not contain valid UTF-8");
  return text;
}

std::optional<std::string> unknown_settings_warning(const std::vector<std::string>& unknown) {
  if (unknown.empty()) return std::nullopt;
  // One entry gives "Unknown setting risk.max_qty — ignored"; several give "Unknown settings" and
  // the names joined by commas.
  return fmt::format("Unknown setting{} {} — ignored", unknown.size() == 1 ? "" : "s",
                     fmt::join(unknown, ", "));
}

Result<Config> load_config(const fs::path& path, std::vector<std::string>* unknown) {
  const std::string shown = path.string();
  struct stat info {};
  // Tested before opening, so a first start gets the hint about the example file instead of a bare
  // system error.
  if (::stat(path.c_str(), &info) != 0) {
    return fail(Error::config(
        fmt::format("Config file not found: {}. Copy config.example.toml to {}", shown, shown)));
  }

  auto text = read_config_text(path);
  // Passed on unchanged, as this error already names the path; the parser's error does not, so it
  // is wrapped below.
  if (!text) return fail(text.error());

  auto config = parse_config(*text, unknown);
  if (!config) {
    return fail(Error::config(fmt::format("Failed to parse {}: {}", shown, config.error().message)));
  }
  return config;
}

}  // namespace ztx
