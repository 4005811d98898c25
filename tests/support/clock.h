// Milliseconds on the monotonic clock, for the bounds the tests wait within
// (never for judging speed: the machine is shared).
#pragma once

#include <chrono>
#include <cstdint>

namespace rt8100::test {

inline std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace rt8100::test
