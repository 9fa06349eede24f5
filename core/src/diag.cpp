/*
 * Builds diagnostic lines in memory, writes them straight to standard error, and renders values as
 * the text shown in them. The optional and list forms go through the string and double forms, so
 * escaping and number style stay the same. diag_line does not consult the switch, so a caller
 * wanting silence must test debug_enabled() first.
 */
#include "diag.hpp"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

#include "utf8.hpp"

namespace ztx {

void diag_line(std::string_view line) {
  // Text and newline share one buffer so that a single write can carry both.
  std::string buffer;
  buffer.reserve(line.size() + 1);
  buffer.append(line);
  buffer.push_back('\n');
  const char* data = buffer.data();
  std::size_t left = buffer.size();
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, data, left);
    if (n < 0) {
      // A signal before any byte went out means retry; any other error drops the rest silently.
      if (errno == EINTR) continue;
      return;
    }
    data += n;
    left -= static_cast<std::size_t>(n);
  }
}

bool debug_enabled() {
  static const bool on = [] {
    const char* value = std::getenv("ZTX_DEBUG");
    return value != nullptr && is_valid_utf8(value);
  }();
  return on;
}

std::string debug_str(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(c));
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
  return out;
}

std::string debug_f64(double value) {
  // Handled before formatting, since "nan" and "inf" would otherwise gain ".0" below.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  std::string text = fmt::format("{}", value);
  // 3.0 formats as "3" and becomes "3.0"; "1e+30" stays as it is.
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

std::string debug_opt(const std::optional<std::string>& value) {
  return value ? "Some(" + debug_str(*value) + ")" : "None";
}

std::string debug_opt(const std::optional<double>& value) {
  return value ? "Some(" + debug_f64(*value) + ")" : "None";
}

std::string debug_opt(const std::optional<bool>& value) {
  return value ? (*value ? "Some(true)" : "Some(false)") : "None";
}

std::string debug_list(const std::vector<std::string>& values) {
  std::string out = "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) out += ", ";
    out += debug_str(values[i]);
  }
  out += "]";
  return out;
}

}  // namespace ztx
