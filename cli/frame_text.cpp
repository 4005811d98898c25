/*
 * Turns raw frame text into readable trace output: the whole frame is escaped first, then a frame
 * long enough to be cut is split at fixed offsets counted from its '~'.
 */
#include "cli/frame_text.h"

#include <cstdio>
#include <ostream>

#include "cli/cli_command.h"

namespace rt8100::cli {

std::string Printable(std::string_view text) {
  std::string out;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c < 0x20 || c >= 0x7F || c == '\\') {
      // The backslash is escaped too, so a literal one cannot pass for an escape; four characters
      // and the terminator fit in buf.
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string PairSplit(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    if (!out.empty()) out += ' ';
    out += hex.substr(i, 2);
  }
  return out;
}

void PrintFrameFields(std::ostream& out, std::string_view prefix, std::string_view frame,
                      bool reply) {
  const std::string p(prefix);
  PrintValue(out, p, Printable(frame));
  // "~" + 12 header characters + INFO + 4 checksum characters + CR.
  const auto soi = frame.find('~');
  if (soi == std::string_view::npos) return;
  std::string_view f = frame.substr(soi);
  if (!f.empty() && f.back() == '\r') f.remove_suffix(1);
  if (f.size() < 17) return;
  PrintValue(out, p + "-VER", f.substr(1, 2));
  PrintValue(out, p + "-ADR", f.substr(3, 2));
  PrintValue(out, p + "-CID1", f.substr(5, 2));
  PrintValue(out, p + (reply ? "-RTN" : "-CID2"), f.substr(7, 2));
  PrintValue(out, p + "-LENGTH", f.substr(9, 4));
  // 17 is the '~', 12 header characters and 4 checksum characters, so 23 characters without the CR
  // leave 6 of INFO, and 17 leave none.
  PrintValue(out, p + "-INFO", PairSplit(f.substr(13, f.size() - 17)));
  PrintValue(out, p + "-CHKSUM", f.substr(f.size() - 4));
}

}  // namespace rt8100::cli
