// Runs the real `ztx-tui journal …` and keeps what it printed; parses CSV back (RFC 4180). Test
// code only.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace ztx::book_test {

// Runs the program through the shell with its output sent to files, reads them back into one
// result, and splits CSV text into rows so that tests can compare fields.
struct CliRun {
  int status = -1;
  std::string out;
  std::string err;
};

// Binary mode keeps the CRLFs that parse_csv insists on. A file that cannot be opened reads as
// empty text.
inline std::string slurp(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Makes one shell word of any text: a single quote closes the quoting, is escaped and opens it
// again, so it's becomes 'it'\''s'.
inline std::string quoted(const std::string& arg) {
  std::string out = "'";
  for (const char c : arg) {
    if (c == '\'') out += "'\\''";
    else out.push_back(c);
  }
  return out + "'";
}

// `ztx-tui journal <args>`, with `scratch` for its output files.
inline CliRun journal(const std::filesystem::path& scratch, const std::vector<std::string>& args) {
  std::string command = quoted(ZTX_TUI) + " journal";
  for (const auto& arg : args) command += " " + quoted(arg);
  // The names are fixed, so two runs at the same time need separate scratch directories.
  const auto out = scratch / "stdout", err = scratch / "stderr";
  command += " >" + quoted(out.string()) + " 2>" + quoted(err.string()) + " </dev/null";
  const int raw = std::system(command.c_str());
  CliRun run;
  // Stays -1 when the shell could not be started or was itself ended by a signal.
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  run.out = slurp(out);
  run.err = slurp(err);
  std::filesystem::remove(out);
  std::filesystem::remove(err);
  return run;
}

using CsvRow = std::vector<std::string>;

// RFC 4180: CRLF between records, quoted fields with doubled quotes. Throws on a malformed text.
inline std::vector<CsvRow> parse_csv(const std::string& text) {
  std::vector<CsvRow> rows;
  CsvRow row;
  std::string field;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '"') {
      ++i;
      for (;;) {
        if (i >= text.size()) throw std::runtime_error("unterminated quote");
        if (text[i] == '"') {
          // A doubled quote stands for one: "a""b" gives a"b. A single one ends the quoted part.
          if (i + 1 < text.size() && text[i + 1] == '"') {
            field.push_back('"');
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        field.push_back(text[i++]);
      }
    }
    while (i < text.size() && text[i] != ',' && text[i] != '\r') {
      if (text[i] == '"' || text[i] == '\n') throw std::runtime_error("stray quote or LF");
      field.push_back(text[i++]);
    }
    if (i < text.size() && text[i] == ',') {
      row.push_back(std::move(field));
      field.clear();
      ++i;
      continue;
    }
    // Also reached at the end of the text, so a last record without CRLF throws.
    if (text.compare(i, 2, "\r\n") != 0) throw std::runtime_error("record without CRLF");
    row.push_back(std::move(field));
    // A moved-from string has no guaranteed content, so it is cleared before reuse; likewise the
    // row.
    field.clear();
    rows.push_back(std::move(row));
    row.clear();
    i += 2;
  }
  return rows;
}

}  // namespace ztx::book_test
