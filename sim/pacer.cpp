/*
 * Tracks the moment the serial line falls free: Allowance turns it into a byte count for now, and
 * Sent moves it on by what was written.
 */
#include "sim/pacer.h"

#include <algorithm>

namespace rt8100::sim {

std::int64_t LinePacer::WireMs(std::size_t bytes) const {
  return paced() ? static_cast<std::int64_t>(bytes) * 10000 / baud_ : 0;
}

std::size_t LinePacer::Allowance(std::int64_t now_us, bool chunk_starts, std::size_t want) {
  if (!paced()) return want;
  if (chunk_starts && line_free_us_ < now_us) line_free_us_ = now_us;
  if (line_free_us_ > now_us) return 0;
  // At 9600 baud a byte takes 1041 us, so 3000 us after line_free_us_ 3 bytes may go.
  const auto allowed = static_cast<std::size_t>((now_us - line_free_us_) / ByteUs() + 1);
  return std::min(want, allowed);
}

void LinePacer::Sent(std::size_t n) {
  if (paced()) line_free_us_ += static_cast<std::int64_t>(n) * ByteUs();
}

std::int64_t LinePacer::NextByteUs(std::int64_t now_us) const {
  return std::max(line_free_us_, now_us);
}

}  // namespace rt8100::sim
