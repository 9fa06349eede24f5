// How much slower this build of the tests runs than a plain one (several times under a
// sanitizer); bounds on elapsed time are multiplied by it. Set by the build; 1 when it is not.
#pragma once

#ifndef ZTX_TIME_SCALE
#define ZTX_TIME_SCALE 1
#endif

namespace ztx::test {

inline constexpr int kTimeScale = ZTX_TIME_SCALE;

}  // namespace ztx::test
