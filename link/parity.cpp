/*
 * Maps a parity to its words and number through one table, whose order must match the enum's
 * values and kParities.
 */
#include "link/parity.h"

#include <iterator>

namespace rt8100 {

namespace {

struct ParityWords {
  const char* name;
  const char* chinese;
};

// Indexed by the parity's number.
constexpr ParityWords kParityWords[] = {{"none", "无校验"},
                                        {"odd", "奇校验"},
                                        {"even", "偶校验"},
                                        {"mark", "标记校验"},
                                        {"space", "空格校验"}};

}  // namespace

const char* ParityName(Parity parity) {
  // The index is not range-checked: the parity must be one of the enumerators.
  return kParityWords[ParityNumber(parity)].name;
}

const char* ParityChinese(Parity parity) {
  return kParityWords[ParityNumber(parity)].chinese;
}

std::optional<Parity> ParseParity(std::string_view name) {
  // Searches through ParityName, so parsing accepts just what printing gives; "Even" or an empty
  // name yields nullopt.
  for (Parity p : kParities) {
    if (ParityName(p) == name) return p;
  }
  return std::nullopt;
}

int ParityNumber(Parity parity) {
  return static_cast<int>(parity);
}

std::optional<Parity> ParityFromNumber(int number) {
  // Checked before indexing: -1 and 5 give nullopt, 4 gives kSpace.
  if (number < 0 || number >= static_cast<int>(std::size(kParities))) return std::nullopt;
  return kParities[number];
}

}  // namespace rt8100
