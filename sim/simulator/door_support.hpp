// Small helpers both doors of ztx-sim share: the request log sink, random tokens and UUIDs,
// and the reading of cookies and URL queries.
// The functions are pure or use their own random device; safe from any thread.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace ztx::sim {

// Receives one line per request a door served (without a trailing newline).
using LogLine = std::function<void(const std::string&)>;

// 32 hexadecimal digits from the system's random source.
std::string random_token();
// A random (version 4) UUID in its lower-case hyphenated form.
std::string random_uuid();

// "a=1; b=2" → {a: 1, b: 2}; later names win.
std::map<std::string, std::string> parse_cookies(std::string_view header);
// "a=1&b=x%20y" → {a: 1, b: "x y"}; "+" reads as a blank.
std::map<std::string, std::string> parse_query(std::string_view query);

}  // namespace ztx::sim
