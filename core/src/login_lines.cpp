#include "login_lines.hpp"

#include <array>
#include <optional>
#include <vector>

#include <fmt/format.h>
#include <toml++/toml.h>

namespace ztx {

namespace {

constexpr std::array<std::string_view, 2> kLoginKeys = {"username", "password"};

std::string_view trim_left(std::string_view text) {
  const auto start = text.find_first_not_of(" \t");
  return start == std::string_view::npos ? std::string_view{} : text.substr(start);
}

// The table a header line opens ("broker" for "[broker]", "hotkeys" for "[[hotkeys]]"), or
// nothing when the line is not a header.
std::optional<std::string> header_name(std::string_view line) {
  line = trim_left(line);
  if (!line.starts_with('[')) return std::nullopt;
  const bool array = line.starts_with("[[");
  line.remove_prefix(array ? 2 : 1);
  const auto end = line.find(']');
  if (end == std::string_view::npos) return std::nullopt;
  std::string_view name = line.substr(0, end);
  while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
  return std::string(trim_left(name));
}

// The key a "key = value" line sets (bare or quoted), when it is one of the login keys; the value
// text after "=" goes to `value`.
bool sets_login_key(std::string_view line, std::string_view& value) {
  line = trim_left(line);
  for (std::string_view key : kLoginKeys) {
    for (std::string_view quote : {"", "\"", "'"}) {
      const std::string spelled = fmt::format("{}{}{}", quote, key, quote);
      if (!line.starts_with(spelled)) continue;
      const std::string_view rest = trim_left(line.substr(spelled.size()));
      if (!rest.starts_with('=')) continue;
      value = trim_left(rest.substr(1));
      return true;
    }
  }
  return false;
}

// For a value opening a multi-line string ("""…, '''…) that does not close on its own line, the
// delimiter that ends it; empty otherwise.
std::string_view open_multiline(std::string_view value) {
  for (std::string_view delimiter : {"\"\"\"", "'''"}) {
    if (!value.starts_with(delimiter)) continue;
    if (value.find(delimiter, delimiter.size()) == std::string_view::npos) return delimiter;
    return {};
  }
  return {};
}

std::vector<std::string_view> split_lines_keeping_ends(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::size_t length = end == std::string_view::npos ? text.size() : end + 1;
    lines.push_back(text.substr(0, length));
    text.remove_prefix(length);
  }
  return lines;
}

Result<toml::table> parse(std::string_view text, std::string_view which) {
  try {
    return toml::parse(text);
  } catch (const toml::parse_error& e) {
    return fail(Error::config(fmt::format("the {} text does not read as TOML: {}", which, e.description())));
  }
}

}  // namespace

Result<std::string> without_login_lines(std::string_view text) {
  std::string kept;
  kept.reserve(text.size());
  bool in_broker = false;
  std::string_view skipping_until;  // inside a removed multi-line value: its closing delimiter
  for (std::string_view line : split_lines_keeping_ends(text)) {
    if (!skipping_until.empty()) {
      if (line.find(skipping_until) != std::string_view::npos) skipping_until = {};
      continue;
    }
    if (auto name = header_name(line)) in_broker = *name == "broker";
    std::string_view value;
    if (in_broker && sets_login_key(line, value)) {
      skipping_until = open_multiline(value);
      continue;
    }
    kept.append(line);
  }

  // The edit is a guess about the file's shape; the TOML reader is the judge of it.
  auto before = parse(text, "original");
  if (!before) return fail(before.error());
  auto after = parse(kept, "edited");
  if (!after) return fail(after.error());
  if (toml::table* broker = before->get_as<toml::table>("broker")) {
    for (std::string_view key : kLoginKeys) broker->erase(key);
  }
  if (*before != *after) {
    return fail(Error::config("the login is not written as plain `username` and `password` lines of [broker]"));
  }
  return kept;
}

}  // namespace ztx
