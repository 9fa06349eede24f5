// The simulated broker's accounts and start time, as the simulator's tests name them.
// Constants only.
#pragma once

#include "simulator/records.hpp"

namespace ztx::sim {

inline constexpr EpochMs kStart = 1'767'000'000'000;  // some day in 2025
inline constexpr const char* kPaper = "DU1234567";
inline constexpr const char* kLive = "U7654321";

}  // namespace ztx::sim
