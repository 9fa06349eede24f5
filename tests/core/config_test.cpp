/*
 * Tests how the configuration is read from TOML, checked and written back. The parse tests feed
 * text straight to parse_config and compare values or whole error messages; the save and load
 * tests work on real files in a TempDir, looking at permissions, symlinks and leftovers besides
 * the content. full_config supplies settings that are awkward to write, so that a round trip
 * exercises escaping and number formats. Tests that depend on the home directory change HOME
 * through HomeOverride, which puts it back.
 */
#include "config.hpp"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <limits>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

namespace ztx {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// What the trader sees for a configuration error with this text.
std::string config_error(std::string_view text) { return "config error: " + std::string(text); }

// A fresh directory for one test, deleted with everything in it when the object goes out of scope.
class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the X characters in place, so it needs a writable string of our own.
    std::string pattern = (fs::temp_directory_path() / "ztx-config-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  // Two owners of one path would each delete it, the first while the other is still using it.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    // With an error code remove_all reports failures without throwing, which matters in a
    // destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Sets (or with nullptr unsets) HOME for one test and puts the old value back.
class HomeOverride {
 public:
  explicit HomeOverride(const char* value) {
    // Copied into a string before HOME changes, because the pointer from getenv may not survive
    // setenv or unsetenv.
    if (const char* old = std::getenv("HOME")) old_ = old;
    if (value != nullptr) {
      ::setenv("HOME", value, 1);
    } else {
      ::unsetenv("HOME");
    }
  }
  HomeOverride(const HomeOverride&) = delete;
  HomeOverride& operator=(const HomeOverride&) = delete;
  ~HomeOverride() {
    if (old_) {
      ::setenv("HOME", old_->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
  }

 private:
  // Empty when HOME was not set, in which case the destructor unsets it again.
  std::optional<std::string> old_;
};

std::string read_file(const fs::path& path) {
  // Binary mode keeps the bytes as they are on disk, so comparisons see exactly what was saved.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

unsigned permission_bits(const fs::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  // Masks out the file type, which shares st_mode with the permissions: a regular file of mode
  // 0100640 gives 0640.
  return info.st_mode & 07777;
}

// Fills every section, with values picked to be hard to write: quotes, a tab, a backslash, a
// non-ASCII letter, a negative id, and very large and very small floats.
Config full_config() {
  Config config;
  config.broker.broker_type = BrokerType::Ibkr;
  config.broker.base_url = "https://demo.example.test/";
  config.broker.gateway_address = "127.0.0.1:4002";
  config.broker.client_id = -7;
  config.account.id = "DU12345";
  config.account.allow_live = true;
  config.tui.refresh_ms = 250;
  config.tui.debug_log = "~/logs/ztx \"debug\".log";
  config.tui.bell = false;
  config.theme = "dark\tblue \\ é";
  // The 0 is a float setting, so it has to come out as 0.0 in the text; the key order test looks
  // for that.
  config.risk = {.max_order_quantity = 25.5, .max_order_value = 0, .max_price_deviation_pct = 2.5,
                 .hotkey_repeat_ms = 750, .max_send_delay_ms = 1500};
  // Two bindings carry both numbers and the third neither, so optional keys are tested present and
  // absent.
  config.hotkeys = {
      {"Shift+!", "limit_buy", 0.1, -0.05},
      {"Alt+9", "limit_sell", 1e20, 1e-7},
      {"F5", "close_position", std::nullopt, std::nullopt},
  };
  return config;
}

// base_url is the one setting given. Comparing with a default-built Config covers all the fields,
// and the lines after it pin some defaults to fixed values, which that comparison alone could not
// do.
TEST(ConfigParse, MinimalFileTakesEveryDefault) {
  auto config = parse_config("[broker]\nbase_url = \"https://trade.example.test\"\n");
  ASSERT_TRUE(config) << config.error().message;

  Config expected;
  expected.broker.base_url = "https://trade.example.test";
  EXPECT_EQ(*config, expected);
  EXPECT_EQ(config->broker.broker_type, BrokerType::Dxtrade);
  EXPECT_FALSE(config->account.allow_live);
  EXPECT_EQ(config->tui.refresh_ms, 100u);
  EXPECT_EQ(config->hotkeys, default_hotkeys());
}

// An empty array differs from a missing key: a missing one brings in the default hotkeys, as the
// test above shows.
TEST(ConfigParse, EmptyHotkeysArrayMeansNoHotkeys) {
  auto config = parse_config("hotkeys = []\n[broker]\nbase_url = \"\"\n");
  ASSERT_TRUE(config) << config.error().message;
  EXPECT_TRUE(config->hotkeys.empty());
}

// Integers such as `quantity = 2` are accepted for float settings. client_id and refresh_ms sit at
// the edges of what they can hold, and the unknown keys at the top and under [broker] do not make
// parsing fail.
TEST(ConfigParse, ReadsEveryKeyAndTakesIntegersAsFloats) {
  auto config = parse_config(R"(theme = "solar"
unknown_top = 1
[broker]
broker_type = "ibkr"
base_url = ""
gateway_address = "127.0.0.1:7497"
client_id = -2147483648
username = "alice"
password = "hunter2"
extra = "ignored"
[account]
id = "DU1"
allow_live = true
[tui]
refresh_ms = 9223372036854775807
debug_log = "/tmp/ztx.log"
[risk]
max_order_quantity = 10
max_order_value = 2500.5
max_price_deviation_pct = 0
hotkey_repeat_ms = 0
[[hotkeys]]
key = "Alt+3"
action = "limit_sell"
quantity = 2
price_offset = -1
)");
  ASSERT_TRUE(config) << config.error().message;
  EXPECT_EQ(config->broker.broker_type, BrokerType::Ibkr);
  EXPECT_EQ(config->broker.gateway_address, "127.0.0.1:7497");
  EXPECT_EQ(config->broker.client_id, std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(config->broker.username, "alice");
  EXPECT_EQ(config->broker.password, "hunter2");
  EXPECT_EQ(config->account, (AccountConfig{"DU1", true}));
  // Members left out of the braces take their defaults, so this also checks that `bell`, absent
  // from the text, kept its default; max_send_delay_ms in the next check works the same way.
  EXPECT_EQ(config->tui, (TuiConfig{9223372036854775807u, "/tmp/ztx.log"}));
  EXPECT_EQ(config->risk, (RiskConfig{10.0, 2500.5, 0.0, 0}));
  EXPECT_EQ(config->theme, "solar");
  ASSERT_EQ(config->hotkeys.size(), 1u);
  EXPECT_EQ(config->hotkeys[0], (HotkeyBinding{"Alt+3", "limit_sell", 2.0, -1.0}));
}

// Compares whole messages. A value of the wrong TOML type is an invalid type, while a right type
// outside the allowed range is an invalid value; both name the dotted path and the place.
TEST(ConfigParse, RejectsFilesThatBreakTheSchema) {
  struct Case {
    const char* text;
    const char* error;
  };
  // Columns count from 1 and point at the value, not the key: in `base_url = 5` the 5 is at column
  // 12. Array indexes count from 0, so the second hotkey is hotkeys[1]. 2147483648 is one more
  // than a signed 32-bit integer can hold. Missing fields have no value to point at, so their
  // messages carry no position.
  const Case cases[] = {
      {"[tui]\nrefresh_ms = 5\n", "missing field `broker`"},
      {"[broker]\nbroker_type = \"ibkr\"\n", "missing field `base_url`"},
      {"[broker]\nbroker_type = \"IBKR\"\nbase_url = \"\"\n",
       "unknown variant `IBKR`, expected `dxtrade` or `ibkr`"},
      {"[broker]\nbase_url = \"\"\n[[hotkeys]]\nkey = \"F1\"\n", "missing field `action`"},
      {"[broker]\nbase_url = 5\n",
       "invalid type for `broker.base_url` at line 2, column 12: expected a string, found an integer"},
      {"broker = \"x\"\n",
       "invalid type for `broker` at line 1, column 10: expected a table, found a string"},
      {"[broker]\nbase_url = \"\"\n[account]\nallow_live = \"yes\"\n",
       "invalid type for `account.allow_live` at line 4, column 14: expected a boolean, found a string"},
      {"[broker]\nbase_url = \"\"\n[tui]\nrefresh_ms = 1.5\n",
       "invalid type for `tui.refresh_ms` at line 4, column 14: expected an unsigned 64-bit integer, "
       "found a float"},
      {"[broker]\nbase_url = \"\"\n[tui]\nrefresh_ms = -1\n",
       "invalid value for `tui.refresh_ms` at line 4, column 14: expected an unsigned 64-bit integer, "
       "found -1"},
      {"[broker]\nbase_url = \"\"\nclient_id = 2147483648\n",
       "invalid value for `broker.client_id` at line 3, column 13: expected a signed 32-bit integer, "
       "found 2147483648"},
      {"[broker]\nbase_url = \"\"\n[[hotkeys]]\nkey = \"F1\"\naction = \"limit_buy\"\n"
       "[[hotkeys]]\nkey = \"F2\"\naction = \"limit_buy\"\nquantity = \"two\"\n",
       "invalid type for `hotkeys[1].quantity` at line 9, column 12: expected a float, found a string"},
      {"hotkeys = [1]\n[broker]\nbase_url = \"\"\n",
       "invalid type for `hotkeys[0]` at line 1, column 12: expected a table, found an integer"},
      {"[broker]\nbase_url = \"\"\n[risk]\nmax_order_value = -1\n",
       "invalid value for `risk.max_order_value` at line 4, column 19: expected a number of 0 or "
       "more, found -1"},
      {"[broker]\nbase_url = \"\"\n[risk]\nmax_price_deviation_pct = nan\n",
       "invalid value for `risk.max_price_deviation_pct` at line 4, column 27: expected a number "
       "of 0 or more, found nan"},
      {"[broker]\nbase_url = \"\"\n[risk]\nmax_order_quantity = \"lots\"\n",
       "invalid type for `risk.max_order_quantity` at line 4, column 22: expected a float, found a "
       "string"},
      {"[broker]\nbase_url = \"\"\n[risk]\nhotkey_repeat_ms = -5\n",
       "invalid value for `risk.hotkey_repeat_ms` at line 4, column 20: expected an unsigned 64-bit "
       "integer, found -5"},
  };
  for (const Case& c : cases) {
    auto config = parse_config(c.text);
    ASSERT_FALSE(config) << c.text;
    // display() is the text with the prefix that config_error adds, whereas `message` is used
    // where the prefix does not matter.
    EXPECT_EQ(config.error().display(), config_error(c.error)) << c.text;
  }
}

// Covers text that fails before the schema matters: a repeated key, a repeated table, an unclosed
// string and an integer beyond 64 bits. Just the position is checked, which leaves the rest of the
// wording free to change.
TEST(ConfigParse, TheReaderReportsSyntaxAndDuplicateKeysWithTheirPosition) {
  struct Case {
    const char* text;
    const char* position;
  };
  const Case cases[] = {
      {"[broker]\nbase_url = \"a\"\nbase_url = \"b\"\n", "at line 3, column"},
      {"[broker]\nbase_url = \"a\"\n[broker]\n", "at line 3, column"},
      {"[broker]\nbase_url = \"a\n", "at line 2, column"},
      {"[broker]\nbase_url = \"\"\n[tui]\nrefresh_ms = 99999999999999999999\n", "at line 4, column"},
  };
  for (const Case& c : cases) {
    auto config = parse_config(c.text);
    ASSERT_FALSE(config) << c.text;
    EXPECT_THAT(config.error().message, HasSubstr(c.position)) << c.text;
  }
}

// The round trip runs for a nearly empty, a full and a hotkey-free configuration.
TEST(ConfigSave, WhatIsSavedLoadsBackEqual) {
  Config minimal;
  minimal.broker.base_url = "https://trade.example.test";
  Config no_hotkeys_with_theme = minimal;
  // The empty list has to be written out explicitly; if the key were left out, loading would bring
  // the default hotkeys back.
  no_hotkeys_with_theme.hotkeys.clear();
  no_hotkeys_with_theme.theme = "light";

  TempDir dir;
  const fs::path path = dir.path() / "config.toml";
  // All three go to the same path, so the second and third save also replace an existing file with
  // different content.
  for (const Config& config : {minimal, full_config(), no_hotkeys_with_theme}) {
    ASSERT_TRUE(config.save(path));
    auto loaded = load_config(path);
    ASSERT_TRUE(loaded) << loaded.error().message << "\n" << read_file(path);
    EXPECT_EQ(*loaded, config) << read_file(path);
  }
}

// The theme has to come before the first table, because in TOML a plain key after a table header
// belongs to that table.
TEST(ConfigSave, WritesKeysInSchemaOrderWithThemeAheadOfTheTables) {
  auto text = serialize_config(full_config());
  ASSERT_TRUE(text);
  const std::vector<std::string_view> in_order = {
      "theme =",  "[broker]",   "broker_type =", "base_url =",   "gateway_address =",
      "client_id =", "[account]", "id =",          "allow_live =", "[tui]",
      "refresh_ms =", "debug_log =", "bell = false", "[risk]", "max_order_quantity = 25.5",
      "max_order_value = 0.0", "max_price_deviation_pct = 2.5", "hotkey_repeat_ms = 750",
      "max_send_delay_ms = 1500",
      "[[hotkeys]]", "key =",        "action =",
      "quantity = 0.1", "price_offset = -0.05"};
  std::size_t at = 0;
  for (std::string_view key : in_order) {
    // Searching from the previous match is what enforces the order. It also keeps short keys
    // apart: `id =` occurs inside `client_id =` too, but by then the search has moved on to
    // [account].
    const std::size_t found = text->find(key, at);
    ASSERT_NE(found, std::string::npos) << key << " after offset " << at << " in\n" << *text;
    at = found;
  }
}

// A login read from a file is not written back, so after saving and loading it is gone.
TEST(ConfigSave, LeavesOutAbsentKeysAndNeverWritesTheLogin) {
  auto config = parse_config(
      "[broker]\nbase_url = \"https://x.test\"\nusername = \"alice\"\npassword = \"hunter2\"\n");
  ASSERT_TRUE(config);
  TempDir dir;
  const fs::path path = dir.path() / "config.toml";
  ASSERT_TRUE(config->save(path));

  const std::string text = read_file(path);
  // Looks for the login's values as well as its key names, so a password stored under another key
  // would be noticed. The remaining entries are settings this file did not give, which must not
  // appear as empty keys.
  for (const char* absent : {"username", "password", "alice", "hunter2", "theme", "debug_log",
                             "gateway_address", "client_id", "id ="}) {
    EXPECT_THAT(text, ::testing::Not(HasSubstr(absent))) << text;
  }
  auto loaded = load_config(path);
  ASSERT_TRUE(loaded);
  EXPECT_FALSE(loaded->broker.username);
  EXPECT_FALSE(loaded->broker.password);
}

// Two directory levels are missing here, and save has to create both.
TEST(ConfigSave, CreatesMissingDirectoriesAndANewFileOnlyForItsOwner) {
  TempDir dir;
  const fs::path path = dir.path() / "a" / "b" / "config.toml";
  Config config;
  ASSERT_TRUE(config.save(path));
  EXPECT_TRUE(load_config(path));
  // Owner read and write, nothing for group or others.
  EXPECT_EQ(permission_bits(path), 0600u);
}

// The old file is given mode 0640, which differs from the 0600 of a newly created one, so the
// check can tell whether the mode was carried over.
TEST(ConfigSave, ReplacesAnExistingFileKeepingItsPermissionsAndNoLeftovers) {
  TempDir dir;
  const fs::path path = dir.path() / "config.toml";
  write_file(path, "# hand written\n");
  ::chmod(path.c_str(), 0640);

  ASSERT_TRUE(full_config().save(path));
  EXPECT_EQ(permission_bits(path), 0640u);
  EXPECT_EQ(*load_config(path), full_config());
  // One entry means that just the configuration is left, with no temporary file beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

// Covers a configuration kept elsewhere and linked into place. Replacing the link with a regular
// file would leave the target with its old content.
TEST(ConfigSave, WritesThroughASymlinkToItsTarget) {
  TempDir dir;
  const fs::path target = dir.path() / "dotfiles.toml";
  const fs::path link = dir.path() / "config.toml";
  write_file(target, "");
  fs::create_symlink(target, link);

  ASSERT_TRUE(full_config().save(link));
  EXPECT_TRUE(fs::is_symlink(link));
  // Loads from the target directly, so the content is known to have arrived there and not merely
  // at the link's path.
  EXPECT_EQ(*load_config(target), full_config());
}

// Three ways to fail: a parent path that is a file, a value TOML cannot hold, and a destination
// that is a directory.
TEST(ConfigSave, ReportsEachFailureAndLeavesTheOldFileAlone) {
  TempDir dir;
  const fs::path blocker = dir.path() / "not-a-dir";
  write_file(blocker, "x");
  const fs::path existing = dir.path() / "config.toml";
  write_file(existing, "[broker]\nbase_url = \"kept\"\n");
  const fs::path directory = dir.path() / "a-directory";
  fs::create_directory(directory);
  Config too_slow;
  // TOML integers are signed 64-bit, so the largest unsigned value cannot be written; the
  // setting's own type allows it, which is why the error appears at saving.
  too_slow.tui.refresh_ms = std::numeric_limits<std::uint64_t>::max();

  struct Case {
    Config config;
    fs::path path;
    std::string error;
  };
  const Case cases[] = {
      {Config{}, blocker / "config.toml",
       fmt::format("Failed to create config directory {}: Not a directory", blocker.string())},
      {too_slow, existing,
       "Failed to serialize config: `tui.refresh_ms` = 18446744073709551615 is out of range for a "
       "TOML integer (largest is 9223372036854775807)"},
      {Config{}, directory, fmt::format("Failed to write {}: Is a directory", directory.string())},
  };
  for (const Case& c : cases) {
    auto saved = c.config.save(c.path);
    ASSERT_FALSE(saved) << c.path;
    EXPECT_EQ(saved.error().display(), config_error(c.error));
  }
  // The out-of-range case aimed at this file, so its old bytes show that the failure left it
  // untouched.
  EXPECT_EQ(read_file(existing), "[broker]\nbase_url = \"kept\"\n");
  // The blocker, the existing file and the directory: a fourth entry would be a leftover from a
  // failed save.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 3);
}

// Leaving the path out and passing an empty one both select the default path.
TEST(ConfigSave, WithoutAPathWritesToTheHomeConfig) {
  TempDir dir;
  // Declared after `dir`, so it is destroyed first and HOME is back before the directory is
  // deleted.
  HomeOverride home(dir.path().c_str());
  const fs::path expected = dir.path() / ".config" / "ztx" / "config.toml";
  EXPECT_EQ(default_config_path(), expected);

  Config config;
  config.theme = "default path";
  ASSERT_TRUE(config.save());
  ASSERT_TRUE(config.save(fs::path()));
  EXPECT_EQ(*load_config(expected), config);
}

// HOME is unset in the first round and not valid UTF-8 in the second; finding the path and saving
// without one give the same error.
TEST(ConfigPath, NeedsAHomeThatIsText) {
  // The cast gives both list elements the same type; a bare nullptr next to a string literal would
  // not compile here.
  for (const char* value : {static_cast<const char*>(nullptr), "/home/\xff"}) {
    HomeOverride home(value);
    EXPECT_EQ(default_config_path().error().display(), config_error("Cannot determine home directory"));
    EXPECT_EQ(Config{}.save().error().display(), config_error("Cannot determine home directory"));
  }
}

// Checks the complete message for each way loading can fail, including the path it names.
TEST(ConfigLoad, ReportsEachStartUpFailure) {
  TempDir dir;
  const fs::path missing = dir.path() / "missing.toml";
  const fs::path not_utf8 = dir.path() / "latin1.toml";
  // The byte e9 is an accented letter in Latin-1, but in UTF-8 it opens a longer sequence, and the
  // quote after it cannot continue one.
  write_file(not_utf8, "[broker]\nbase_url = \"caf\xe9\"\n");
  const fs::path bad = dir.path() / "bad.toml";
  // Well-formed TOML without the required [broker] table, so the error comes from the schema and
  // is wrapped with the file's path.
  write_file(bad, "[tui]\n");

  struct Case {
    fs::path path;
    std::string error;
  };
  const std::string m = missing.string();
  const Case cases[] = {
      {missing, fmt::format("Config file not found: {}. Copy config.example.toml to {}", m, m)},
      {dir.path(), fmt::format("Failed to read {}: Is a directory", dir.path().string())},
      {not_utf8, fmt::format("Failed to read {}: stream did not contain valid UTF-8", not_utf8.string())},
      {bad, fmt::format("Failed to parse {}: missing field `broker`", bad.string())},
  };
  for (const Case& c : cases) {
    auto config = load_config(c.path);
    ASSERT_FALSE(config) << c.path;
    EXPECT_EQ(config.error().display(), config_error(c.error));
  }
}

// The example spells out the built-in bindings, so it documents them and pins them down.
TEST(ConfigLoad, TheShippedExampleLoadsWithTheBuiltInHotkeys) {
  // Climbs from this source file through tests/core and tests to the directory above, so the test
  // does not depend on where it is started.
  const fs::path example = fs::path(__FILE__).parent_path().parent_path().parent_path() / "config.example.toml";
  auto config = load_config(example);
  ASSERT_TRUE(config) << config.error().message;
  EXPECT_EQ(config->hotkeys, default_hotkeys());
  EXPECT_EQ(config->hotkeys.size(), 6u);
  // The fourth member, the price offset, is absent and the fifth holds the offset in ticks.
  EXPECT_EQ(config->hotkeys[2], (HotkeyBinding{"Alt+1", "limit_sell", 1.0, std::nullopt, 5}))
      << "five ticks of the instrument, not a price";
}

// Misspelt keys must not stop the program, but they are collected so it can warn about them. A
// wholly unknown table is reported once by its name, as `extra`, and not key by key.
TEST(ConfigFile, UnknownTablesAndKeysAreNamedAndIgnored) {
  std::vector<std::string> unknown;
  auto config = parse_config(R"(colour = "blue"
[broker]
base_url = "https://trade.example.com"
[tui]
bel = false
[risk]
max_order_valu = 10
max_order_quantity = 5
[[hotkeys]]
key = "F5"
action = "limit_buy"
ofset_ticks = 2
[extra]
x = 1
)",
                             &unknown);
  ASSERT_TRUE(config) << config.error().display();
  // The misspelt limit has no effect, so this setting keeps its default while the correctly spelt
  // one beside it is taken.
  EXPECT_EQ(config->risk.max_order_value, RiskConfig{}.max_order_value) << "the default stays";
  EXPECT_EQ(config->risk.max_order_quantity, 5.0);
  // Sorted, so the test does not depend on the order in which the names are collected.
  std::sort(unknown.begin(), unknown.end());
  EXPECT_EQ(unknown, (std::vector<std::string>{"colour", "extra", "hotkeys[0].ofset_ticks",
                                               "risk.max_order_valu", "tui.bel"}));
  // One name gives the singular wording, several are joined by commas in the order given, and an
  // empty list gives no warning.
  EXPECT_EQ(unknown_settings_warning({"risk.max_order_valu"}),
            "Unknown setting risk.max_order_valu — ignored");
  EXPECT_EQ(unknown_settings_warning({"tui.bel", "colour"}),
            "Unknown settings tui.bel, colour — ignored");
  EXPECT_EQ(unknown_settings_warning({}), std::nullopt);

  // The list still holds the names from the first parse, which would make the check below fail.
  unknown.clear();
  ASSERT_TRUE(parse_config(*serialize_config(*config), &unknown));
  EXPECT_TRUE(unknown.empty()) << "what the program writes, it reads";
}

}  // namespace
}  // namespace ztx
