// Start-up before the terminal: moving a login out of the configuration file into the key store
// (a private session keyring), choosing the debug log, and the debug log's line rule.
#include <fcntl.h>
#include <keyutils.h>
#include <unistd.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "debug_log.hpp"
#include "home.hpp"
#include "startup.hpp"
#include "stderr_redirect.hpp"
#include "support/private_keyring.hpp"
#include "tui_support.hpp"

namespace ztx {
namespace {

using namespace tui_test;

// Reads the bytes unchanged, so files can be compared exactly. A file that cannot be opened reads
// as empty text.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces what the file held. The stream is a temporary that closes at the end of the statement,
// so the text can be read back as soon as this returns.
void write_file(const fs::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

constexpr std::string_view kWithLogin =
    "[broker]\nbroker_type = \"dxtrade\"\nbase_url = \"https://t.example\"\n"
    "username = \"trader\"\npassword = \"s3cret\"\n";

// Gives each test a new keyring and a new directory, so no login carries over from one test to the
// next. The keyring is declared before the key store, which means it is set up first and outlives
// it.
class LoginMove : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so no login is written when the private
  // keyring could not be joined.
  void SetUp() override { ASSERT_TRUE(keyring_.joined()); }

  // Goes through the real loader, so the configuration and the file at path_ agree when a test
  // starts. A load error is reported, and the test then goes on with an empty configuration.
  Config load(std::string_view text) {
    write_file(path_, text);
    auto config = load_config(path_);
    EXPECT_TRUE(config) << config.error().display();
    return config.value_or(Config{});
  }

  test::PrivateSessionKeyring keyring_;
  KeyStore store_{KeyringTarget::SessionOnly};
  TempDir dir_;
  fs::path path_ = dir_.path() / "config.toml";
};

// A result of nullopt means there is nothing to warn about. The move has three effects that belong
// together: the login leaves the configuration in memory, arrives in the key store and disappears
// from the file, while the other settings remain.
TEST_F(LoginMove, ALoginInTheFileMovesIntoTheKeyStoreAndLeavesTheFile) {
  Config config = load(kWithLogin);
  EXPECT_EQ(move_login_to_key_store(config, path_, store_), std::nullopt);
  EXPECT_FALSE(config.broker.username);
  EXPECT_FALSE(config.broker.password);
  auto stored = store_.load_credentials();
  ASSERT_TRUE(stored) << stored.error().display();
  EXPECT_EQ(stored->username, "trader");
  EXPECT_EQ(stored->password, "s3cret");
  const std::string text = read_file(path_);
  EXPECT_EQ(text.find("username"), std::string::npos) << text;
  EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
  EXPECT_NE(text.find("https://t.example"), std::string::npos);
}

// Compares the whole file byte for byte. Parsing and writing it out again would lose the comments
// and odd spacing in these cases, so the login lines have to be cut from the text itself,
// including a comment that follows on the same line.
TEST_F(LoginMove, OnlyTheTwoLoginLinesLeaveTheTradersFile) {
  struct Case {
    const char* name;
    std::string before;
    std::string after;
  };
  const std::string tail =
      "\n# My desk: buy one on F5.\n[[hotkeys]]\nkey = \"F5\"   # the big key\naction = \"limit_buy\"\n";
  const std::vector<Case> cases = {
      {"comments, order and spacing stay",
       "# Zentrox at work\n\n[broker]\n  # which server\nbase_url   = \"https://t.example\"\n"
       "username = \"trader\"   # mine\n\tpassword=\"s3cret\"\nbroker_type = \"dxtrade\"\n" + tail,
       "# Zentrox at work\n\n[broker]\n  # which server\nbase_url   = \"https://t.example\"\n"
       "broker_type = \"dxtrade\"\n" + tail},
      {"quoted keys and a multi-line password",
       "[broker]\nbase_url = \"https://t.example\"\n\"username\" = 'trader'\n"
       "password = \"\"\"\ns3cret\n\"\"\"\n[tui]\nrefresh_ms = 50 # fast\n",
       "[broker]\nbase_url = \"https://t.example\"\n[tui]\nrefresh_ms = 50 # fast\n"},
      {"a username elsewhere is not the login",
       "[broker]\nbase_url = \"https://t.example\"\nusername = \"trader\"\npassword = \"s3cret\"\n"
       "[account]\nid = \"username = x\"\n",
       "[broker]\nbase_url = \"https://t.example\"\n[account]\nid = \"username = x\"\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Config config = load(c.before);
    EXPECT_EQ(move_login_to_key_store(config, path_, store_), std::nullopt);
    EXPECT_EQ(read_file(path_), c.after);
    auto stored = store_.load_credentials();
    ASSERT_TRUE(stored) << stored.error().display();
    // Only the beginning is compared because the multi-line password keeps the line break before
    // its closing quotes: TOML drops the first one and yields "s3cret" plus a newline.
    EXPECT_EQ(stored->password.find("s3cret"), 0u);
  }
}

// In an inline table the login shares its line with the server address, so removing lines would
// destroy other settings. The file stays as it was, and the warning asks for a manual edit without
// repeating the password.
TEST_F(LoginMove, ALoginNotWrittenAsTwoLinesIsLeftForTheTraderWithAWarning) {
  const std::string inline_table =
      "broker = { base_url = \"https://t.example\", username = \"trader\", password = \"s3cret\" }\n";
  Config config = load(inline_table);
  const auto warning = move_login_to_key_store(config, path_, store_);
  ASSERT_TRUE(warning);
  EXPECT_NE(warning->find("remove username and password from it by hand"), std::string::npos) << *warning;
  EXPECT_EQ(warning->find("s3cret"), std::string::npos) << *warning;
  EXPECT_EQ(read_file(path_), inline_table);
}

// An incomplete login is no reason for a warning. It is dropped from memory alone, and neither the
// key store nor the file changes.
TEST_F(LoginMove, AnIncompleteLoginIsDroppedAndTheFileKept) {
  const std::string original =
      "[broker]\nbroker_type = \"dxtrade\"\nbase_url = \"https://t.example\"\n"
      "username = \"trader\"\npassword = \"\"\n";
  Config config = load(original);
  EXPECT_EQ(move_login_to_key_store(config, path_, store_), std::nullopt);
  EXPECT_FALSE(config.broker.username);
  EXPECT_FALSE(store_.load_credentials()) << "the key store was not touched";
  EXPECT_EQ(read_file(path_), original);
}

TEST_F(LoginMove, AFileThatCannotBeRewrittenIsToldWithoutTheSecret) {
  Config config = load(kWithLogin);
  write_file(dir_.path() / "plain-file", "");
  // A path below a regular file cannot be created by anyone, root included, so the rewrite fails
  // reliably. The login was loaded from path_, which shows that the move writes to the path it is
  // given.
  const fs::path unwritable = dir_.path() / "plain-file" / "config.toml";
  const auto warning = move_login_to_key_store(config, unwritable, store_);
  ASSERT_TRUE(warning);
  EXPECT_NE(warning->find(unwritable.string()), std::string::npos) << *warning;
  EXPECT_EQ(warning->find("s3cret"), std::string::npos) << *warning;
  EXPECT_TRUE(store_.load_credentials()) << "the key store holds the login all the same";
}

// The temporary HOME lets the last check look for a default configuration file without touching
// the real one. A file written there would mean that the odd path had been silently swapped for
// the default.
TEST_F(LoginMove, APathThatIsNotUtf8IsNeverRewrittenNorReplacedByTheDefault) {
  TempHome home;
  const fs::path odd = dir_.path() / "conf\xff.toml";
  write_file(odd, kWithLogin);
  auto config = load_config(odd);
  if (!config) GTEST_SKIP() << "this file system refuses such names";
  const auto warning = move_login_to_key_store(*config, odd, store_);
  ASSERT_TRUE(warning);
  EXPECT_NE(warning->find("not valid UTF-8"), std::string::npos) << *warning;
  EXPECT_EQ(read_file(odd), kWithLogin);
  EXPECT_FALSE(fs::exists(home.path() / ".config" / "ztx" / "config.toml"));
}

TEST_F(LoginMove, AKeyStoreRefusalIsToldAndTheFileKept) {
  // A revoked session keyring takes no keys.
  Config config = load(kWithLogin);
  // Revoked after the fixture has checked the keyring and the file has been loaded, so storing the
  // login is the step that fails. With nowhere to put it, the file must keep its login, or it
  // would be lost.
  ASSERT_EQ(keyctl_revoke(keyring_.id()), 0);
  const auto warning = move_login_to_key_store(config, path_, store_);
  ASSERT_TRUE(warning);
  EXPECT_NE(warning->find("could not be moved into the key store"), std::string::npos) << *warning;
  EXPECT_EQ(warning->find("s3cret"), std::string::npos);
  EXPECT_EQ(read_file(path_), kWithLogin);
}

// The chosen path is returned as written, with its tilde; expanding it is left to init_debug_log.
TEST(DebugLogChoice, TheCommandLineWinsOverTheConfiguration) {
  Config config;
  config.tui.debug_log = "~/from-config.log";
  EXPECT_EQ(chosen_debug_log(std::string("/tmp/cli.log"), config), "/tmp/cli.log");
  EXPECT_EQ(chosen_debug_log(std::nullopt, config), "~/from-config.log");
  config.tui.debug_log.reset();
  EXPECT_EQ(chosen_debug_log(std::nullopt, config), std::nullopt);
}

// Only a leading "~/" is expanded. A bare tilde and another user's home stay as they are, and a
// HOME that is unset or not valid UTF-8 is replaced by the current directory.
TEST(DebugLog, TildeExpandsToHomeOrDotAndLinesAreAppendedWhole) {
  TempHome home;
  EXPECT_EQ(expand_home("~/logs/ztx.log"), home.path().string() + "/logs/ztx.log");
  EXPECT_EQ(expand_home("~user/x"), "~user/x");
  EXPECT_EQ(expand_home("~"), "~");
  {
    // The inner blocks limit each override, so HOME points to the temporary directory again before
    // the log is opened below.
    EnvOverride unset("HOME", std::nullopt);
    EXPECT_EQ(expand_home("~/logs/ztx.log"), "./logs/ztx.log");
  }
  {
    EnvOverride bad("HOME", std::string("/tmp/\xff"));
    EXPECT_EQ(expand_home("~/x"), "./x");
  }

  const fs::path log = home.path() / "logs" / "ztx.log";
  write_file(home.path() / "keep", "");
  fs::create_directories(log.parent_path());
  write_file(log, "earlier\n");
  // Opening must append: the line already in the file has to survive. The whole numbers show
  // plain_number at work, 1.0 giving "1" and 1.5 giving "1.5", while prices keep two decimals.
  init_debug_log("~/logs/ztx.log");
  debug_log("hotkey limit_buy {} x{} @ {:.2f}", "AAPL", plain_number(1.0), 10.5);
  debug_log("hotkey close_half {} x{} @ {:.2f}", "AAPL", plain_number(1.5), 10.0);
  EXPECT_EQ(read_file(log), "earlier\nhotkey limit_buy AAPL x1 @ 10.50\nhotkey close_half AAPL x1.5 @ 10.00\n");

  init_debug_log("~/keep/x.log");  // under a regular file: cannot be opened
  debug_line("still here");
  EXPECT_TRUE(read_file(log).ends_with("still here\n")) << "a failed open keeps the old log";

  // The missing parent directories are created along the way. The mode must be exactly read and
  // write for the owner, with no bits for group or others.
  init_debug_log((home.path() / "new" / "dir" / "second.log").string());
  debug_line("moved");
  EXPECT_EQ(read_file(home.path() / "new" / "dir" / "second.log"), "moved\n");
  EXPECT_EQ(fs::status(home.path() / "new" / "dir" / "second.log").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write)
      << "a new log is its owner's alone";
}

// The shortest digits that read back as the same value are used, so 0.1 does not show its binary
// remainder, and 1e20 is written out in full.
TEST(PlainNumber, ShortestDigitsWithoutExponent) {
  EXPECT_EQ(plain_number(1.0), "1");
  EXPECT_EQ(plain_number(1.5), "1.5");
  EXPECT_EQ(plain_number(0.1), "0.1");
  EXPECT_EQ(plain_number(1e20), "100000000000000000000");
  EXPECT_EQ(plain_number(-2.25), "-2.25");
}

// Two descriptors count as the same when both are open on one terminal. The two ends of a pipe
// belong together but are no terminal, and a second pseudo-terminal is a different one.
TEST(StderrRedirect, OnlyTheScreensOwnTerminalCounts) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  EXPECT_FALSE(same_terminal(pipe_fds[0], pipe_fds[1]));
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
  // O_NOCTTY keeps the pseudo-terminal from becoming the test process's controlling terminal.
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  // ptsname may return a static buffer that the next call overwrites, so its result is passed to
  // open at once and not kept.
  const int a = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  const int b = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(a, 0);
  EXPECT_TRUE(same_terminal(a, b));
  const int other = ::posix_openpt(O_RDWR | O_NOCTTY);
  ::grantpt(other);
  ::unlockpt(other);
  const int c = ::open(::ptsname(other), O_RDWR | O_NOCTTY);
  EXPECT_FALSE(same_terminal(a, c));
  for (int fd : {a, b, c, master, other}) ::close(fd);
}

}  // namespace
}  // namespace ztx
