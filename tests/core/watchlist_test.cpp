// The watchlist file: what is watched, what is kept, what a rewrite leaves as it was.
#include "watchlist.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace ztx {
namespace {

namespace fs = std::filesystem;

// One parse: the text, the symbols it must yield in order, and the one-based numbers of the lines
// rejected. Blank lines and comments do not count as skipped.
struct ParseCase {
  const char* name;
  std::string text;
  std::vector<std::string> symbols;
  std::vector<std::size_t> skipped;
};

TEST(Watchlist, ParsesSymbolsKeepingCommentsAndSkippingBadLines) {
  // These two sit on either side of the length limit, so one byte over is skipped while exactly
  // the maximum is kept.
  const std::string long_symbol(kMaxWatchSymbolBytes + 1, 'A');
  const std::string longest(kMaxWatchSymbolBytes, 'B');
  const std::vector<ParseCase> cases = {
      {"empty file", "", {}, {}},
      {"one a line", "AAPL\nMSFT\n", {"AAPL", "MSFT"}, {}},
      {"no final line break", "AAPL\nMSFT", {"AAPL", "MSFT"}, {}},
      {"comments and blanks", "# tech\n\nAAPL\n  # indented\n\nEURUSD\n", {"AAPL", "EURUSD"}, {}},
      {"stray blanks and CRLF", "  AAPL \r\nMSFT\r\n", {"AAPL", "MSFT"}, {}},
      {"duplicates once, first place", "AAPL\nMSFT\nAAPL\n", {"AAPL", "MSFT"}, {}},
      {"control character", "AAPL\nMS\x01FT\nTSLA\n", {"AAPL", "TSLA"}, {2}},
      {"escape sequence", "\x1b[31mRED\nAAPL\n", {"AAPL"}, {1}},
      {"too long", long_symbol + "\n" + longest + "\n", {longest}, {1}},
      {"inner blank", "BRK B\nBRK.B\n", {"BRK.B"}, {1}},
      {"invalid UTF-8", "\xff\xfe\nAAPL\n", {"AAPL"}, {1}},
      {"symbols with punctuation", "BRK.B\nEUR/USD\nES-2027\n", {"BRK.B", "EUR/USD", "ES-2027"}, {}},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Watchlist list = Watchlist::parse(c.text);
    EXPECT_EQ(list.symbols(), c.symbols);
    EXPECT_EQ(list.skipped(), c.skipped);
  }
}

// The additions run before the removals, and after is the exact file text expected, comments and
// blank lines included.
struct EditCase {
  const char* name;
  std::string before;
  std::vector<std::string> add;
  std::vector<std::string> remove;
  std::string after;
  std::vector<std::string> symbols;
};

TEST(Watchlist, EditsKeepCommentsBlanksAndOrder) {
  const std::vector<EditCase> cases = {
      {"add to an empty file", "", {"AAPL"}, {}, "AAPL\n", {"AAPL"}},
      {"add after comments", "# mine\nAAPL\n\n# fx\nEURUSD\n", {"TSLA"}, {},
       "# mine\nAAPL\n\n# fx\nEURUSD\nTSLA\n", {"AAPL", "EURUSD", "TSLA"}},
      {"add one watched already", "AAPL\n", {"AAPL"}, {}, "AAPL\n", {"AAPL"}},
      {"add a bad symbol", "AAPL\n", {"BAD\tONE", std::string(40, 'X')}, {}, "AAPL\n", {"AAPL"}},
      {"remove in the middle", "# a\nAAPL\n# b\nMSFT\n# c\nTSLA\n", {}, {"MSFT"},
       "# a\nAAPL\n# b\n# c\nTSLA\n", {"AAPL", "TSLA"}},
      {"remove every copy", "AAPL\nMSFT\nAAPL\n", {}, {"AAPL"}, "MSFT\n", {"MSFT"}},
      {"remove keeps a bad line", "MS\x01FT\nAAPL\n", {}, {"AAPL"}, "MS\x01FT\n", {}},
      {"remove not watched", "AAPL\n", {}, {"MSFT"}, "AAPL\n", {"AAPL"}},
      {"remove leaves a comment of that name", "# AAPL\nAAPL\n", {}, {"AAPL"}, "# AAPL\n", {}},
      {"add then remove", "# keep\n", {"AAPL", "MSFT"}, {"AAPL"}, "# keep\nMSFT\n", {"MSFT"}},
  };
  for (const EditCase& c : cases) {
    SCOPED_TRACE(c.name);
    Watchlist list = Watchlist::parse(c.before);
    // The results are dropped because some cases add a bad or already watched symbol on purpose;
    // what counts is the text afterwards.
    for (const auto& symbol : c.add) (void)list.add(symbol);
    for (const auto& symbol : c.remove) (void)list.remove(symbol);
    EXPECT_EQ(list.text(), c.after);
    EXPECT_EQ(list.symbols(), c.symbols);
    // Reading the rewritten text again must give the same symbols, so a save followed by a load
    // loses nothing.
    EXPECT_EQ(Watchlist::parse(list.text()).symbols(), c.symbols);
  }
}

// One message covers all the skipped lines, with a singular and a plural wording, and a list
// without bad lines gives no message.
TEST(Watchlist, WarnsOnceForTheSkippedLines) {
  EXPECT_EQ(watchlist_warning(Watchlist::parse("AAPL\n")), std::nullopt);
  EXPECT_EQ(watchlist_warning(Watchlist::parse("A\x01\nAAPL\n")),
            "Watchlist line 1 is not a symbol — skipped");
  EXPECT_EQ(watchlist_warning(Watchlist::parse("A\x01\nAAPL\n\x7f\n")),
            "Watchlist lines 1, 3 are not symbols — skipped");
}

// Gives each test its own directory holding a config file of mode 0640, against which the mode of
// a saved watchlist is compared.
class WatchlistFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep runs in parallel from sharing a directory.
    dir_ = fs::temp_directory_path() /
           ("ztx-watchlist-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    config_ = dir_ / "config.toml";
    // The temporary stream closes at the end of this statement, so the file exists when its mode
    // is set.
    std::ofstream(config_) << "[broker]\n";
    ::chmod(config_.c_str(), 0640);
  }
  void TearDown() override { fs::remove_all(dir_); }

  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  fs::path dir_;
  fs::path config_;
};

// With no watchlist yet, loading succeeds with an empty list, and saving takes the permission bits
// from the config file.
TEST_F(WatchlistFile, MissingFileIsEmptyAndTheFirstSaveTakesTheConfigsMode) {
  const fs::path path = watchlist_path(config_);
  EXPECT_EQ(path, dir_ / "watchlist");
  auto loaded = load_watchlist(path);
  ASSERT_TRUE(loaded);
  EXPECT_TRUE(loaded->symbols().empty());
  ASSERT_TRUE(loaded->add("AAPL"));
  ASSERT_TRUE(save_watchlist(path, *loaded, config_));
  EXPECT_EQ(read(path), "AAPL\n");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask keeps only the permission bits, since st_mode also holds the file type.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(WatchlistFile, RewriteKeepsCommentsAndTheFilesOwnMode) {
  const fs::path path = watchlist_path(config_);
  // The mode set here, 0600, differs from the config's 0640, so the final check shows which file
  // the mode was taken from.
  std::ofstream(path) << "# morning\nAAPL\n\nMSFT\n";
  ::chmod(path.c_str(), 0600);
  auto loaded = load_watchlist(path);
  ASSERT_TRUE(loaded);
  ASSERT_TRUE(loaded->remove("AAPL"));
  ASSERT_TRUE(loaded->add("TSLA"));
  ASSERT_TRUE(save_watchlist(path, *loaded, config_));
  EXPECT_EQ(read(path), "# morning\n\nMSFT\nTSLA\n");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Nothing of the temporary file is left beside it.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir_)) ++entries;
  // The two entries are config.toml and watchlist.
  EXPECT_EQ(entries, 2u);
}

TEST_F(WatchlistFile, FiveHundredLinesLoad) {
  const fs::path path = watchlist_path(config_);
  {
    std::ofstream out(path);
    // Each symbol is distinct, so duplicates cannot lower the count, and the last, SYM499, shows
    // that the order held to the end.
    for (int i = 0; i < 500; ++i) out << "SYM" << i << "\n";
  }
  auto loaded = load_watchlist(path);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->size(), 500u);
  EXPECT_EQ(loaded->symbols().back(), "SYM499");
}

}  // namespace
}  // namespace ztx
