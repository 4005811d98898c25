/*
 * Converts text between UTF-8 and GB2312 through iconv and measures it in GB2312 bytes. Convert
 * does the work for both directions: strict mode rejects bad input, the other mode replaces it.
 * Padding measures one character at a time through the same conversion, so widths agree with the
 * bytes Utf8ToGb2312 produces.
 */
#include "link/gb2312.h"

#include <iconv.h>

#include <cerrno>

namespace rt8100 {

namespace {

// Converts as much as iconv can; replacement for bytes it cannot take.
// Returns nullopt on invalid input when strict.
std::optional<std::string> Convert(const char* to, const char* from, std::string_view in,
                                   bool strict) {
  iconv_t cd = ::iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out;
  out.resize(in.size() * 4 + 8);
  char* src = const_cast<char*>(in.data());
  std::size_t src_left = in.size();
  char* dst = out.data();
  std::size_t dst_left = out.size();
  bool ok = true;
  while (src_left > 0) {
    const std::size_t rc = ::iconv(cd, &src, &src_left, &dst, &dst_left);
    if (rc != static_cast<std::size_t>(-1)) break;
    // Growing the string may move its buffer, so dst is set again from the count of bytes already
    // written; src stays where iconv stopped.
    if (errno == E2BIG) {
      const std::size_t used = out.size() - dst_left;
      out.resize(out.size() * 2);
      dst = out.data() + used;
      dst_left = out.size() - used;
      continue;
    }
    if (strict) {
      ok = false;
      break;
    }
    // Skip one whole UTF-8 character and put '?' in its place.
    std::size_t skip = 1;
    // The lead byte gives the length: 0xE4 starts a three-byte character, so one '?' replaces all
    // three bytes.
    const unsigned char lead = static_cast<unsigned char>(*src);
    if (lead >= 0xF0)
      skip = 4;
    else if (lead >= 0xE0)
      skip = 3;
    else if (lead >= 0xC0)
      skip = 2;
    // A character cut off at the end of the input must not carry src past it.
    if (skip > src_left) skip = src_left;
    src += skip;
    src_left -= skip;
    if (dst_left == 0) {
      const std::size_t used = out.size();
      out.resize(out.size() * 2);
      dst = out.data() + used;
      dst_left = out.size() - used;
    }
    *dst++ = '?';
    --dst_left;
  }
  ::iconv_close(cd);
  if (!ok) return std::nullopt;
  out.resize(out.size() - dst_left);
  return out;
}

}  // namespace

std::string Utf8ToGb2312(std::string_view utf8) {
  // Without strict, nullopt comes only from a failed iconv_open; the result is then empty.
  auto out = Convert("GB2312", "UTF-8", utf8, false);
  return out ? *out : std::string();
}

std::optional<std::string> Gb2312ToUtf8(std::string_view gb) {
  return Convert("UTF-8", "GB2312", gb, true);
}

// Tries the whole text first, then goes byte by byte. The bytes 41 D6 D0 D6 give "A中?". After a
// bad pair only one byte is passed over, since the second may begin a valid character.
std::string Gb2312ToUtf8Lenient(std::string_view gb) {
  if (auto whole = Gb2312ToUtf8(gb)) return *whole;
  std::string out;
  std::size_t i = 0;
  while (i < gb.size()) {
    if (static_cast<unsigned char>(gb[i]) < 0x80) {
      out += gb[i++];
      continue;
    }
    if (i + 1 < gb.size()) {
      if (auto pair = Gb2312ToUtf8(gb.substr(i, 2))) {
        out += *pair;
        i += 2;
        continue;
      }
    }
    out += '?';
    ++i;
  }
  return out;
}

std::size_t Gb2312Width(std::string_view utf8) {
  return Utf8ToGb2312(utf8).size();
}

std::string PadToGb2312Width(std::string_view utf8, std::size_t width) {
  std::string out;
  std::size_t used = 0;
  std::size_t i = 0;
  while (i < utf8.size()) {
    std::size_t len = 1;
    const unsigned char lead = static_cast<unsigned char>(utf8[i]);
    if (lead >= 0xF0)
      len = 4;
    else if (lead >= 0xE0)
      len = 3;
    else if (lead >= 0xC0)
      len = 2;
    const std::string_view ch = utf8.substr(i, len);
    const std::size_t w = Gb2312Width(ch);
    // For width 5 and three Chinese characters, two fit (4 bytes), the third would make 6, and one
    // space fills the rest.
    if (used + w > width) break;
    out += ch;
    used += w;
    i += len;
  }
  out.append(width - used, ' ');
  return out;
}

}  // namespace rt8100
