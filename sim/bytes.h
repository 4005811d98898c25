// Small helpers the command handlers share for argument and reply bytes.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace rt8100::sim {

inline bool IsBcd(std::uint8_t b) {
  return (b >> 4) <= 9 && (b & 0x0F) <= 9;
}
// Reads the high nibble as tens and the low one as units without checking them. 0x1A would give
// 20, so test the byte with IsBcd first.
inline int BcdValue(std::uint8_t b) {
  return (b >> 4) * 10 + (b & 0x0F);
}
// Holds for 0 to 99: 59 becomes 5 * 16 + 9 = 89, which is 0x59.
inline std::uint8_t ToBcd(int n) {
  return static_cast<std::uint8_t>((n / 10) * 16 + n % 10);
}

inline bool AllBcd(std::span<const std::uint8_t> bytes) {
  for (auto b : bytes) {
    if (!IsBcd(b)) return false;
  }
  return true;
}

// Low byte first: 0x34, 0x12 reads as 0x1234. The caller must make sure that at + 1 lies inside
// the span.
inline int Le16(std::span<const std::uint8_t> bytes, std::size_t at) {
  return bytes[at] | (bytes[at + 1] << 8);
}

inline void PutLe16(std::vector<std::uint8_t>& out, int value) {
  out.push_back(static_cast<std::uint8_t>(value & 0xFF));
  out.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
}

// Copies N bytes without a bounds check, so the span must hold at least at + N.
template <std::size_t N>
std::array<std::uint8_t, N> Take(std::span<const std::uint8_t> bytes, std::size_t at) {
  std::array<std::uint8_t, N> out{};
  for (std::size_t i = 0; i < N; ++i) out[i] = bytes[at + i];
  return out;
}

template <std::size_t N>
void Put(std::vector<std::uint8_t>& out, const std::array<std::uint8_t, N>& bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

}  // namespace rt8100::sim
