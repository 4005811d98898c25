// The parity of a serial line, and the only place its names are spelt: the
// words the command line and site files take, the operator's Chinese words,
// and the numbers 0..4 that console.ini and SetSerialParity carry.
#pragma once

#include <optional>
#include <string_view>

namespace rt8100 {

enum class Parity { kNone = 0, kOdd = 1, kEven = 2, kMark = 3, kSpace = 4 };

// Every parity in the order of its number, as the port page lists them.
inline constexpr Parity kParities[] = {Parity::kNone, Parity::kOdd, Parity::kEven, Parity::kMark,
                                       Parity::kSpace};

// "none", "odd", "even", "mark", "space".
const char* ParityName(Parity parity);
// nullopt for anything but one of those names, spelt exactly so.
std::optional<Parity> ParseParity(std::string_view name);
// "无校验", "奇校验", "偶校验", "标记校验", "空格校验".
const char* ParityChinese(Parity parity);

// 0 none, 1 odd, 2 even, 3 mark, 4 space; nullopt outside 0..4.
int ParityNumber(Parity parity);
std::optional<Parity> ParityFromNumber(int number);

}  // namespace rt8100
