// Bytes arriving on a serial line, cut into frames by the link's serial
// reader, each frame then through the reply checks.
//
// The line is a pseudo-terminal: the input is written to its master side and
// the reader works on the slave side exactly as on a port. Every byte is in
// the reader's queue before it starts, so its reads (500 bytes at most each)
// cut the input the same way on every run.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>

#include "fuzz_support.h"
#include "link/link.h"

namespace {

// Well inside what a pseudo-terminal queues on its reading side (4 KiB), so
// that a write never waits for a reader.
constexpr std::size_t kMaxInput = 2048;
// Long enough for the reader to take everything already queued; a read that
// finds no frame end in it costs this much.
constexpr int kReadTimeoutMs = 5;
// A read with nothing queued only waits before cutting what it kept.
constexpr int kLastReadTimeoutMs = 1;
// Every read takes at least one byte or one kept frame, so an input is used
// up within this many reads; the bound only guards against a reader that
// stops making progress.
constexpr std::size_t kMaxReads = kMaxInput + 2;

struct PtyLine {
  PtyLine() {
    master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return;
    const char* name = ::ptsname(master);
    if (name == nullptr) return;
    ok = port.Open(name, 9600);
  }
  ~PtyLine() {
    port.Close();
    if (master >= 0) ::close(master);
  }

  bool WriteAll(const char* data, std::size_t size) {
    while (size > 0) {
      const ssize_t n = ::write(master, data, size);
      if (n <= 0) return false;
      data += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }

  // The terminal hands written bytes to the reading side asynchronously.
  bool WaitQueued(std::size_t size) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
      const int waiting = port.InputWaiting();
      if (waiting < 0) return false;
      if (static_cast<std::size_t>(waiting) >= size) return true;
      std::this_thread::yield();
    }
    return false;
  }

  int master = -1;
  bool ok = false;
  rt8100::SerialPort port;
  rt8100::SerialTransport transport{port};
};

PtyLine& Line() {
  // One terminal for the whole run: opening one per input would cost more
  // than everything else the target does.
  static PtyLine line;
  return line;
}

bool HoldsCompleteFrame(const std::string& text) {
  const auto soi = text.find('~');
  return soi != std::string::npos && text.find('\r', soi + 1) != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kMaxInput) size = kMaxInput;
  PtyLine& line = Line();
  FUZZ_CHECK(line.ok);  // no pseudo-terminal: nothing here can run
  FUZZ_CHECK(line.port.Purge());
  line.transport.BeginTransaction();
  if (size == 0) return 0;
  const std::string input(reinterpret_cast<const char*>(data), size);
  FUZZ_CHECK(line.WriteAll(input.data(), input.size()));
  FUZZ_CHECK(line.WaitQueued(input.size()));

  std::size_t seen_up_to = 0;
  std::size_t reads = 0;
  for (;; ++reads) {
    FUZZ_CHECK(reads < kMaxReads);
    // With nothing queued and nothing kept a read could only wait out its
    // time-out. Something kept (a torn frame at the end) gets one last read,
    // which has to refuse it.
    const bool queued = line.port.InputWaiting() > 0;
    const std::string kept = line.transport.carry_over();
    if (!queued && kept.empty()) break;

    std::string reply;
    const bool cut = line.transport.ReadFrame(reply, queued ? kReadTimeoutMs : kLastReadTimeoutMs);
    if (!queued && !HoldsCompleteFrame(kept)) FUZZ_CHECK(!cut);
    if (!cut) {
      FUZZ_CHECK(reply.empty());
      if (!queued) break;
      continue;
    }
    // Exactly one frame, its bytes as they came and in the order they came.
    FUZZ_CHECK(reply.size() >= 2 && reply.front() == '~' && reply.back() == '\r');
    FUZZ_CHECK(reply.find('\r') == reply.size() - 1);
    const std::size_t at = input.find(reply, seen_up_to);
    FUZZ_CHECK(at != std::string::npos);
    seen_up_to = at + reply.size();

    const rt8100::ParsedReply parsed = rt8100::ParseReplyFrame(reply);
    const int rtn = parsed.result;
    FUZZ_CHECK(rtn == -3 || (rtn >= 0 && rtn <= 255));
    if (rtn >= 0) FUZZ_CHECK(parsed.data.size() + 18 == reply.size());
  }
  return 0;
}
