// Pieces the fuzz targets share: a check that stops the run with its reason
// (libFuzzer and the replay driver both keep the input that broke it), and
// the frame helpers the targets build valid replies with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "link/codec.h"

// A broken contract is a finding like a crash: abort, so that libFuzzer saves
// the input and the replay driver prints it.
#define FUZZ_CHECK(cond)                                                 \
  do {                                                                   \
    if (!(cond)) ::rt8100::fuzz::CheckFailed(#cond, __FILE__, __LINE__); \
  } while (0)

namespace rt8100::fuzz {

[[noreturn]] inline void CheckFailed(const char* what, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: contract broken: %s\n", file, line, what);
  std::abort();
}

inline bool IsUpperHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

inline bool IsUpperHexText(std::string_view text) {
  for (char c : text) {
    if (!IsUpperHex(c)) return false;
  }
  return true;
}

// "~" + text + CHKSUM + carriage return, text being VER .. INFO.
inline std::string Framed(const std::string& text) {
  const std::uint16_t sum = FrameChecksum(text);
  return "~" + text + HexByte(sum >> 8) + HexByte(sum & 0xFF) + "\r";
}

// A reply frame from controller 0:1 with the given RTN and INFO text.
inline std::string ReplyFrame(int rtn, const std::string& info) {
  return Framed(HexByte(0x10) + HexByte(0x01) + HexByte(0x80) + HexByte(rtn) +
                LengthField(static_cast<int>(info.size())) + info);
}

// Well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF):
// every text the program shows or stores must be.
inline bool IsValidUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t len = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      len = 2, cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3, cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4, cp = c & 0x07;
    } else {
      return false;
    }
    if (i + len > text.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      const auto t = static_cast<unsigned char>(text[i + k]);
      if ((t & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (t & 0x3F);
    }
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += len;
  }
  return true;
}

}  // namespace rt8100::fuzz
