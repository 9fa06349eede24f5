// Builders for what a DXtrade push channel sends: JSON envelopes and Atmosphere frames whose
// parts each carry their length prefix. Used by tests, benchmarks and the simulator to script
// pushes. Pure functions; safe from any thread.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace ztx::sim {

// {"accountId":…,"body":…,"type":…} as compact JSON.
std::string envelope(std::string_view type, const nlohmann::json& account_id,
                     const nlohmann::json& body);

// "len|part|len|part…": every part behind its length in UTF-16 code units, as Atmosphere counts.
std::string atmosphere_frame(const std::vector<std::string>& parts);
std::size_t utf16_length(std::string_view text);

// A fixed, well-formed 36-character tracking id for scripts ("0b5c…"), and a generator of
// distinct ones (suffix n).
std::string tracking_id(int n = 0);

// An ACCOUNTS envelope body: accounts given as (id, paperMoney) with the current one named.
nlohmann::json accounts_body(const std::vector<std::pair<std::string, bool>>& accounts,
                             std::string_view current_id);

}  // namespace ztx::sim
