/*
 * Copies text while escaping what a terminal could act on or could not decode. SafeText walks the
 * bytes, handles ASCII itself and has Utf8Sequence measure and validate the rest.
 */
#include "link/safe_text.h"

#include <cstdint>

namespace rt8100 {

namespace {

// The byte is unsigned so that the shift yields 0..15, a valid index into the digits: 0x1B becomes
// \x1B.
void Escape(std::string& out, unsigned char byte) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += "\\x";
  out += kHex[byte >> 4];
  out += kHex[byte & 0x0F];
}

// The length of the valid UTF-8 sequence at `at` and its code point, or 0.
std::size_t Utf8Sequence(std::string_view text, std::size_t at, std::uint32_t& code) {
  const auto lead = static_cast<unsigned char>(text[at]);
  std::size_t length = 0;
  std::uint32_t min = 0;
  // C0 and C1 could only start overlong forms of ASCII, so two-byte leads begin at C2.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, code = lead & 0x1F, min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, code = lead & 0x0F, min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, code = lead & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: E4 B8 AD goes 4, 0x138, 0x4E2D, which is 中.
    code = code << 6 | (next & 0x3F);
  }
  // Refuses overlong forms (E0 80 80 decodes to 0, below 0x800), surrogates and values past
  // Unicode's end.
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

}  // namespace

std::string SafeText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      // Line feed and tab are escaped too, so the result stays on one line.
      if (byte < 0x20 || byte == 0x7F)
        Escape(out, byte);
      else
        out += static_cast<char>(byte);
      ++i;
      continue;
    }
    std::uint32_t code = 0;
    const std::size_t length = Utf8Sequence(text, i, code);
    if (length == 0) {
      // Only the one byte is escaped and decoding resumes at the next, so a character after a
      // broken sequence survives: E4 41 gives \xE4 and then A.
      Escape(out, byte);
      ++i;
    } else if (code < 0xA0) {
      // C1 controls: 0x9B alone starts an escape sequence on some terminals.
      for (std::size_t k = 0; k < length; ++k) Escape(out, static_cast<unsigned char>(text[i + k]));
      i += length;
    } else {
      out.append(text.substr(i, length));
      i += length;
    }
  }
  return out;
}

}  // namespace rt8100
