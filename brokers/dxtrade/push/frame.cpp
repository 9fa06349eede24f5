// Atmosphere frames: splitting at "|", length prefixes, the tracking id, and reading each JSON
// part as an envelope (with the keys given twice noted for the record decoders).
#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <span>

#include "utf8.hpp"
#include "json_reading.hpp"
#include "dxtrade/push/internals.hpp"

namespace ztx::dxtrade {
namespace detail {
namespace {

// Follows the parser's events to find the objects that name a key twice, and where they sit.
// Only objects up to four levels under the root are noted (the body and three levels in it):
// no record lies deeper. The texts of a path are written down once each and shared by every
// object noted under them, so memory stays linear in the text.
class DuplicateTracker {
 public:
  void on_event(Json::parse_event_t event, const Json& parsed) {
    std::optional<std::string> repeated = keys_.on_event(event, parsed);
    switch (event) {
      case Json::parse_event_t::object_start: stack_.push_back({true, {}, 0, kUnwritten}); break;
      case Json::parse_event_t::array_start: stack_.push_back({false, {}, 0, kUnwritten}); break;
      case Json::parse_event_t::key:
        if (stack_.size() <= kNotedLevels) {
          stack_.back().key = parsed.get<std::string>();
          stack_.back().token = kUnwritten;
        }
        break;
      case Json::parse_event_t::object_end:
        if (repeated) note(std::move(*repeated));
        stack_.pop_back();
        next_element();
        break;
      case Json::parse_event_t::array_end:
        stack_.pop_back();
        next_element();
        break;
      case Json::parse_event_t::value: next_element(); break;
    }
  }

  // The key given twice in the root object itself, if any.
  const std::string* in_root() const {
    for (const auto& dup : found_) {
      if (dup.levels == 0) return &dup.key;
    }
    return nullptr;
  }

  // The first key given twice in an object under the root's `member` whose path there
  // `is_record(path)` accepts.
  template <class IsRecord>
  std::optional<std::string> first_under(std::string_view member, IsRecord is_record) && {
    for (auto& dup : found_) {
      if (dup.levels == 0 || tokens_[dup.path[0]] != member) continue;
      std::array<std::string_view, kNotedLevels> path;
      for (std::size_t i = 1; i < dup.levels; ++i) path[i - 1] = tokens_[dup.path[i]];
      if (is_record(std::span<const std::string_view>(path.data(), dup.levels - 1))) {
        return std::move(dup.key);
      }
    }
    return std::nullopt;
  }

 private:
  static constexpr std::size_t kNotedLevels = 4;
  static constexpr std::size_t kUnwritten = static_cast<std::size_t>(-1);

  struct Level {
    bool is_object;
    std::string key;    // object: the current key (kept only on the noted levels)
    std::size_t index;  // array: position of the element being read
    std::size_t token;  // where `tokens_` holds this level's current key or position
  };
  struct Found {
    std::array<std::size_t, kNotedLevels> path;  // into `tokens_`, from the root
    std::size_t levels;                          // how many of `path` are in use
    std::string key;
  };

  void next_element() {
    if (!stack_.empty() && !stack_.back().is_object) {
      ++stack_.back().index;
      stack_.back().token = kUnwritten;
    }
  }

  void note(std::string key) {
    const std::size_t levels = stack_.size() - 1;  // the levels around the object that closes
    if (levels > kNotedLevels) return;
    Found dup{{}, levels, std::move(key)};
    for (std::size_t i = 0; i < levels; ++i) {
      Level& level = stack_[i];
      if (level.token == kUnwritten) {
        level.token = tokens_.size();
        tokens_.push_back(level.is_object ? level.key : std::to_string(level.index));
      }
      dup.path[i] = level.token;
    }
    found_.push_back(std::move(dup));
  }

  RepeatedKeys keys_;
  std::vector<Level> stack_;
  std::vector<std::string> tokens_;
  std::vector<Found> found_;
};

Result<WsEnvelope> read_envelope(std::string_view text) {
  DuplicateTracker tracker;
  auto root = parse_json_within_limits(
      text, [&tracker](Json::parse_event_t event, const Json& p) { tracker.on_event(event, p); });
  if (!root) return fail(std::move(root.error()));
  if (!root->is_object()) return fail(invalid_type(*root, "struct WsEnvelope"));
  if (const std::string* key = tracker.in_root()) {
    return fail(Error::json(fmt::format("duplicate field `{}`", *key)));
  }

  WsEnvelope envelope;
  auto type = root->find("type");
  if (type == root->end()) return fail(Error::json("missing field `type`"));
  if (!type->is_string()) return fail(invalid_type(*type, "a string"));
  envelope.type = type->get<std::string>();
  envelope.record_duplicate =
      std::move(tracker).first_under("body", [&](std::span<const std::string_view> path) {
        return is_record_path(envelope.type, path);
      });
  if (auto it = root->find("accountId"); it != root->end()) envelope.account_id = std::move(*it);
  if (auto it = root->find("body"); it != root->end()) envelope.body = std::move(*it);
  return envelope;
}

bool is_digits(std::string_view part) {
  if (part.empty()) return false;
  for (char c : part) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool is_tracking_id(std::string_view part) {
  if (part.size() != 36) return false;
  for (char c : part) {
    bool ok = c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!ok) return false;
  }
  return true;
}

// The byte length of the first `units` UTF-16 code units of `text`, if the text holds exactly
// that many units up to a character boundary.
std::optional<std::size_t> utf16_span(std::string_view text, std::size_t units) {
  std::size_t bytes = 0;
  // ASCII, eight bytes at a time: one unit per byte.
  const std::size_t ascii_limit = std::min(units, text.size());
  while (bytes + 8 <= ascii_limit) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + bytes, sizeof word);
    if (word & 0x8080808080808080ULL) break;
    bytes += 8;
  }
  std::size_t counted = bytes;
  while (counted < units) {
    if (bytes >= text.size()) return std::nullopt;
    auto c = static_cast<unsigned char>(text[bytes]);
    if (c < 0x80) {
      bytes += 1, counted += 1;
    } else if ((c >> 5) == 0x6) {
      bytes += 2, counted += 1;
    } else if ((c >> 4) == 0xE) {
      bytes += 3, counted += 1;
    } else if ((c >> 3) == 0x1E) {
      bytes += 4, counted += 2;  // outside the basic plane: a surrogate pair
    } else {
      return std::nullopt;
    }
  }
  if (counted != units || bytes > text.size()) return std::nullopt;
  return bytes;
}

class FrameReader {
 public:
  explicit FrameReader(QuotePath path) : path_(path) {}

  AtmosphereFrame read(std::string_view frame) {
    std::size_t pos = 0;
    while (true) {
      const std::size_t bar = frame.find('|', pos);
      const std::size_t end = bar == std::string_view::npos ? frame.size() : bar;
      const std::string_view part = frame.substr(pos, end - pos);
      if (bar != std::string_view::npos && is_digits(part)) {
        if (auto after = take_announced(frame.substr(bar + 1), part)) {
          pos = bar + 1 + *after;
          // The separator behind the announced text, if any, ends nothing further.
          if (pos < frame.size() && frame[pos] == '|') ++pos;
          continue;
        }
      }
      split_part(part);
      if (bar == std::string_view::npos) break;
      pos = bar + 1;
    }
    return std::move(out_);
  }

 private:
  // Takes the text a length prefix announces when it is exactly one envelope; answers how many
  // bytes it used.
  std::optional<std::size_t> take_announced(std::string_view rest, std::string_view digits) {
    std::size_t units = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), units);
    if (ec != std::errc{} || end != digits.data() + digits.size() || units == 0) return std::nullopt;
    if (units > rest.size()) return std::nullopt;
    auto bytes = utf16_span(rest, units);
    if (!bytes) return std::nullopt;
    const std::string_view text = rest.substr(0, *bytes);
    if (path_ == QuotePath::Fast) {
      if (auto quote = decode_quote_fast(text)) {
        take_quote(std::move(*quote));
        return bytes;
      }
    }
    auto envelope = read_envelope(text);
    if (!envelope) return std::nullopt;
    take_envelope(std::move(*envelope));
    return bytes;
  }

  void split_part(std::string_view part) {
    if (part.empty() || is_digits(part)) return;
    if (!out_.tracking_id && is_tracking_id(part)) {
      out_.tracking_id = std::string(part);
      return;
    }
    if (path_ == QuotePath::Fast) {
      if (auto quote = decode_quote_fast(part)) {
        take_quote(std::move(*quote));
        return;
      }
    }
    auto envelope = read_envelope(part);
    if (envelope) {
      take_envelope(std::move(*envelope));
    } else if (part.front() != '{') {
      ws_line("[ws] Non-JSON frame part ({} chars): {}", part.size(), first_chars(part, 200));
    } else {
      ws_line("[ws] Failed to parse envelope: {} | raw: {}", envelope.error().message,
              first_chars(part, 300));
    }
  }

  void take_quote(FastQuote&& quote) {
    ws_line("[ws] Got message type=QUOTE accountId={}", quote.account_id_json);
    out_.messages.push_back(DxTradeMessage{DxTradeMessage::Quote{std::move(quote.quotes)}});
  }

  void take_envelope(WsEnvelope&& envelope) {
    if (ztx::debug_enabled()) {
      ws_line("[ws] Got message type={} accountId={}", envelope.type, compact(envelope.account_id));
    }
    out_.messages.push_back(std::move(envelope).into_message());
  }

  QuotePath path_;
  AtmosphereFrame out_;
};

}  // namespace

Result<WsEnvelope> decode_envelope(std::string_view text) { return read_envelope(text); }

AtmosphereFrame parse_frame(std::string_view frame, QuotePath path) {
  return FrameReader(path).read(frame);
}

}  // namespace detail

AtmosphereFrame parse_atmosphere_frame(std::string_view frame) {
  return detail::parse_frame(frame, detail::QuotePath::Fast);
}

}  // namespace ztx::dxtrade
