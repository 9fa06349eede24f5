/*
 * Builds push messages as strings: the JSON builders make the content and the framing puts a
 * length before each part, so one channel message is an envelope passed through the framing.
 * Nothing is kept between calls.
 */
#include "dxtrade_server/frames.hpp"

#include <cstdio>

namespace ztx::sim {

std::string envelope(std::string_view type, const nlohmann::json& account_id,
                     const nlohmann::json& body) {
  nlohmann::json env = nlohmann::json::object();
  env["type"] = type;
  env["accountId"] = account_id;
  env["body"] = body;
  return env.dump();
}

// Atmosphere's JavaScript side counts a message in UTF-16 code units, so the server does too.
std::size_t utf16_length(std::string_view text) {
  std::size_t units = 0;
  for (unsigned char c : text) {
    // Continuation bytes count nothing and a four-byte lead counts two, for its surrogate pair:
    // "é" gives 1, an emoji such as U+1F600 gives 2.
    if ((c & 0xC0) != 0x80) units += c >= 0xF0 ? 2 : 1;
  }
  return units;
}

std::string atmosphere_frame(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& part : parts) {
    if (!out.empty()) out += '|';
    out += std::to_string(utf16_length(part));
    out += '|';
    out += part;
  }
  return out;
}

std::string tracking_id(int n) {
  char tail[13];
  std::snprintf(tail, sizeof tail, "%012x", static_cast<unsigned>(n));
  return std::string("0b5c9d2e-7f41-4a3b-9c8d-") + tail;
}

nlohmann::json accounts_body(const std::vector<std::pair<std::string, bool>>& accounts,
                             std::string_view current_id) {
  nlohmann::json list = nlohmann::json::array();
  nlohmann::json current = nullptr;
  for (const auto& [id, paper] : accounts) {
    nlohmann::json account = {{"id", id}, {"accountCode", id}, {"paperMoney", paper},
                              {"currency", "USD"}};
    // Copied before the move below empties `account`; when no id matches, `currentAccount` stays
    // null.
    if (id == current_id) current = account;
    list.push_back(std::move(account));
  }
  return {{"currentAccount", current}, {"availableAccounts", list}};
}

}  // namespace ztx::sim
