// A capture file's bytes through capture-show's reading: every line parsed,
// the whole shown for a person, and any frame in it through the redaction.
// What is shown holds no control character but its line ends, whatever the
// file holds; reading stops at an overlong line; a redacted frame keeps its
// length, reads as a frame with a CHKSUM that fits, and redacts to itself.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "link/capture.h"
#include "link/safe_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace rt8100;
  const std::string bytes(reinterpret_cast<const char*>(data), size);

  std::istringstream in(bytes);
  std::ostringstream shown;
  const int bad = ShowCapture(in, shown);
  FUZZ_CHECK(bad >= 0);
  for (char ch : shown.str()) {
    const auto c = static_cast<unsigned char>(ch);
    FUZZ_CHECK(c == '\n' || (c >= 0x20 && c != 0x7F));
  }

  std::size_t start = 0;
  while (start <= bytes.size()) {
    auto nl = bytes.find('\n', start);
    if (nl == std::string::npos) nl = bytes.size();
    const std::string line = bytes.substr(start, nl - start);
    start = nl + 1;
    CaptureLine parsed;
    if (ParseCaptureLine(line, parsed)) {
      FUZZ_CHECK(parsed.direction.size() == 2);
      FUZZ_CHECK(parsed.fields.find('\t') == std::string::npos);
    }
    const std::string frame = UnescapeFrame(line);
    const std::string redacted = RedactedFrame(frame);
    if (redacted.empty()) continue;
    FUZZ_CHECK(redacted.size() == frame.size());
    FUZZ_CHECK(RedactedFrame(redacted) == redacted);
    // CHKSUM: the four characters before the frame's last one.
    const auto soi = redacted.find('~');
    const std::size_t n = redacted.size();
    const unsigned written = HexPairToByte(redacted[n - 5], redacted[n - 4]) * 256u +
                             HexPairToByte(redacted[n - 3], redacted[n - 2]);
    FUZZ_CHECK(FrameChecksum(std::string_view(redacted).substr(soi + 1, n - 6 - soi)) == written);
    const std::string escaped = EscapeFrame(redacted);
    FUZZ_CHECK(UnescapeFrame(escaped) == redacted);
    const std::string safe = SafeText(line);
    for (char ch : safe) FUZZ_CHECK(static_cast<unsigned char>(ch) >= 0x20 && ch != 0x7F);
  }
  return 0;
}
