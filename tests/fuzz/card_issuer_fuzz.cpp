// Text arriving from the desktop card issuer: lines cut out of it as the
// console's reads do, each decoded with every reader format and card-number
// method (and a few values outside them). The same bytes also go through the
// simulator's emulated issuer as a typed card, whose line must then decode.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "cardissuer/card_number.h"
#include "fuzz_support.h"
#include "sim/issuer_emulator.h"

namespace {

using rt8100::fuzz::IsUpperHexText;

// One read of the issuer port takes at most this much.
constexpr std::size_t kReadBytes = 500;

// The ten characters D1..D5 of a line that parsed, as sent.
std::string DataCharacters(std::string_view line) {
  const auto tilde = line.find('~');
  const std::string_view text = tilde == std::string_view::npos ? line : line.substr(tilde + 1);
  return std::string(text.substr(2, 10));
}

void DecodeEveryWay(std::string_view line) {
  rt8100::IssuerData parsed;
  const bool parses = rt8100::ParseIssuerLine(line, parsed);
  for (int card_type = -1; card_type <= rt8100::kCardTypeCount; ++card_type) {
    for (int code_type = -1; code_type <= rt8100::kCodeTypeCount; ++code_type) {
      std::string number = "untouched";
      const int result = rt8100::DecodeIssuerLine(line, card_type, code_type, number);
      const bool in_range = card_type >= 0 && card_type < rt8100::kCardTypeCount &&
                            code_type >= 0 && code_type < rt8100::kCodeTypeCount;
      if (!parses || !in_range) {
        FUZZ_CHECK(result == -1 && number == "untouched");
        continue;
      }
      FUZZ_CHECK(result == 0);
      FUZZ_CHECK(number.size() == rt8100::kCardNumberLength && IsUpperHexText(number));
      // Every method keeps at least D4 D5 as the low bytes, except method 0
      // short of 44 bits, which rebuilds the Wiegand frame with its parity.
      const std::string d = DataCharacters(line);
      if (code_type != 0) FUZZ_CHECK(number.substr(6) == d.substr(6));
      if (card_type == rt8100::kCardType44Bit && (code_type == 0 || code_type == 1)) {
        FUZZ_CHECK(number == d);
      }
    }
  }
}

// The emulator turns typed text into the line an issuer sends; the console
// must cut that line whole and decode it whenever the emulator worked out the
// check byte itself.
void TypedCard(std::string_view text) {
  std::string line, error;
  if (!rt8100::sim::IssuerEmulator::LineFromText(text, line, error)) {
    FUZZ_CHECK(!error.empty());
    return;
  }
  std::string stream = line, cut;
  FUZZ_CHECK(rt8100::CutIssuerLine(stream, cut));
  FUZZ_CHECK(stream.empty() && cut + "\n" == line);
  rt8100::IssuerData data;
  const bool parses = rt8100::ParseIssuerLine(cut, data);
  std::size_t digits = 0;
  for (char c : text) digits += std::isxdigit(static_cast<unsigned char>(c)) ? 1 : 0;
  if (digits == 12) FUZZ_CHECK(parses);
  DecodeEveryWay(cut);
}

// A card number presented in a reader format comes back whole with method 1
// wherever that method keeps every byte the format carries.
void PresentedNumber(std::string_view text) {
  const std::string_view number = text.substr(0, 10);
  for (int card_type = 0; card_type < rt8100::kCardTypeCount; ++card_type) {
    std::string line, error;
    if (!rt8100::sim::IssuerEmulator::CardNumberLine(number, card_type, 0x30, line, error)) {
      FUZZ_CHECK(!error.empty());
      continue;
    }
    std::string decoded;
    FUZZ_CHECK(rt8100::DecodeIssuerLine(line, card_type, 1, decoded) == 0);
    std::string upper(number);
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    static constexpr std::size_t kCarried[] = {3, 4, 5, 4};
    const std::size_t keep = card_type == rt8100::kCardType36Bit ? 3 : kCarried[card_type];
    FUZZ_CHECK(decoded.substr(10 - 2 * keep) == upper.substr(10 - 2 * keep));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  // The port's reads: each appends what arrived and cuts at most one line.
  std::string carry_over;
  std::size_t at = 0;
  while (at < input.size() || !carry_over.empty()) {
    const std::size_t n = std::min(kReadBytes, input.size() - at);
    carry_over.append(input.substr(at, n));
    at += n;
    const std::string before = carry_over;
    std::string line = "untouched";
    if (!rt8100::CutIssuerLine(carry_over, line)) {
      FUZZ_CHECK(carry_over == before && line == "untouched");
      if (n == 0) break;
      continue;
    }
    // The line ends at a CR LF standing at position 15 or later, and the LF
    // is the only byte dropped.
    FUZZ_CHECK(line.size() >= 15 && line.back() == '\r');
    FUZZ_CHECK(before == line + "\n" + carry_over);
    FUZZ_CHECK(line.find("\r\n", 14) == std::string::npos);
    DecodeEveryWay(line);
  }
  DecodeEveryWay(input);
  TypedCard(input);
  PresentedNumber(input);
  return 0;
}
