// `ztx-tui journal days|orders|summary`: the order journal read back on the command line. Adds
// the subcommands to the program's command line; once it is parsed, `run` reads the journal
// (read-only: nothing is written anywhere) and prints the book. Used on the main thread, before
// the configuration is loaded.
#pragma once

#include <CLI/CLI.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "book_format.hpp"

namespace ztx {

class JournalCommand {
 public:
  // Registers `journal` and its subcommands on `cli`, which must outlive this object.
  explicit JournalCommand(CLI::App& cli);
  JournalCommand(const JournalCommand&) = delete;
  JournalCommand& operator=(const JournalCommand&) = delete;

  // Whether the parsed command line named `journal`.
  bool chosen() const;
  // Prints what was asked for; the exit status: 0, or 1 after one line on `err` (a journal that
  // cannot be read, a bad date or filter). Usage errors (2) are CLI11's, at parsing.
  int run(std::ostream& out, std::ostream& err) const;

 private:
  enum class What : std::uint8_t { Days, Orders, Summary };

  CLI::App* journal_ = nullptr;
  CLI::App* days_ = nullptr;
  CLI::App* orders_ = nullptr;
  CLI::App* summary_ = nullptr;
  std::optional<std::string> path_;
  std::optional<std::string> format_;  // table, csv or json, as CLI11 checked it
  int busy_timeout_ms_ = 5000;
  std::optional<std::string> day_, from_, to_, account_, symbol_, status_;
  bool all_versions_ = false;
};

}  // namespace ztx
