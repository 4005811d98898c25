// Bytes on a serial line take time: at a baud rate each byte is ten bit times
// (start bit, 8 data bits, stop bit), so a client reading the simulator's
// pseudo-terminal sees replies arrive as slowly as from a real controller.
// Times are handed in, never read here.
#pragma once

#include <cstddef>
#include <cstdint>

namespace rt8100::sim {

class LinePacer {
 public:
  // 0: no pacing, every byte may go at once.
  explicit LinePacer(int baud) : baud_(baud) {}

  bool paced() const { return baud_ > 0; }
  // What n bytes take on the wire, in whole milliseconds (0 unpaced).
  std::int64_t WireMs(std::size_t bytes) const;

  // How many of the `want` bytes of a chunk may be written at now_us: 0 while
  // the line still carries earlier bytes. A chunk that starts on an idle line
  // may go at once; within a chunk each byte waits for the wire time of the
  // one before, so a late wake-up sends what has fallen due in one write.
  std::size_t Allowance(std::int64_t now_us, bool chunk_starts, std::size_t want);
  // n bytes were written: the line is busy for their wire time.
  void Sent(std::size_t n);
  // When the next byte may go (now_us when it may go at once).
  std::int64_t NextByteUs(std::int64_t now_us) const;

 private:
  std::int64_t ByteUs() const { return 10000000LL / baud_; }

  int baud_;
  std::int64_t line_free_us_ = 0;
};

}  // namespace rt8100::sim
