// Frame capture: a listener that writes every frame of the link to a file, one
// line a frame, and the reader that shows such a file to a person.
//
// A line holds five fields separated by tabs:
//
//   microseconds since 1970-01-01 UTC
//   direction: TX request, RX reply, EC our request handed back by the line
//              (an echo, read past), NR no reply (time-out or link failure)
//   link: kind and address, "serial:/dev/ttyS0" or "tcp:192.0.2.7:2001"
//   the raw frame, with carriage return, tab, backslash and bytes outside
//              printable ASCII escaped as \r, \t, \\ and \xHH
//   its fields as the direct-command tab splits them: "cid2=4A group=F2
//              type=E0 data=00 01" for a request, "rtn=00 data=20 24" for a
//              reply, empty when the frame is too short to hold them; what
//              came from the line is escaped as SafeText does
//
// and, after a sixth tab, "redacted" on a line whose passwords were taken
// out (readers of the five fields take it as part of the fifth).
//
// Lines beginning with "#" are comments. A capture is what a technician sends
// to support, so it holds frames only: never a password typed in a window.
// The log-on and password-changing commands carry passwords in their
// frames, adding a user carries the user's PIN, and a user read is answered
// with it; unless the capture is told to keep them, those bytes are written
// as 00, the CHKSUM recomputed so that the frame still reads as a frame, and
// the line marked "redacted". The file is created private to the user
// (0600).
//
// Reading: a capture is read line by line; a line longer than
// kMaxCaptureLine (longer than any frame the link handles could make it)
// ends the reading as not a capture, and only a regular file is read.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <mutex>
#include <string>

#include "link/frame_trace.h"

namespace rt8100 {

inline constexpr std::size_t kMaxCaptureLine = 64 * 1024;

// A request frame of the log-on (F0 E0) or password-changing (F0 E2)
// command with every byte after its command type written as 00, or of the
// add-user command (F1 E3) with the user's PIN written as 0000, and CHKSUM
// recomputed; empty when the frame carries no password.
std::string RedactedFrame(const std::string& frame);
// A reply frame to the request of `group` and `type` with the PIN it holds
// (a user read, F2 E6, in the 32-character layout) written as 0000 and CHKSUM
// recomputed; empty when it holds none.
std::string RedactedReplyFrame(const std::string& group, const std::string& type,
                               const std::string& frame);
// The argument text of such a request with its password digits 0 (for
// traces that print the arguments apart); other arguments unchanged.
std::string RedactedArgs(const std::string& group, const std::string& type,
                         const std::string& args);
// The same for a reply's INFO text.
std::string RedactedReplyData(const std::string& group, const std::string& type,
                              const std::string& data);

class FrameCapture final : public FrameTrace {
 public:
  // Clock in microseconds since the epoch; tests pass a fixed one.
  using Clock = std::function<std::int64_t()>;

  FrameCapture() = default;
  explicit FrameCapture(Clock clock) : clock_(std::move(clock)) {}
  ~FrameCapture() override;

  // Appends to path (created when missing). False, with errno's text in
  // error(), when it cannot be opened.
  bool Open(const std::string& path);
  void Close();
  bool IsOpen() const;
  const std::string& error() const { return error_; }
  // "serial:PORT" or "tcp:HOST:PORT", written on every line from now on.
  void SetLinkName(const std::string& name);
  // Keep passwords in clear (the operator asked for it); off by default.
  void KeepSecrets(bool keep);

  void TraceStart() override;
  void TraceRequest(const std::string& cid2, const std::string& group, const std::string& type,
                    const std::string& args, const std::string& frame) override;
  void TraceRawReply(const std::string& reply) override;
  void TraceReply(const std::string& rtn, const std::string& data) override;
  void TraceEcho(const std::string& frame) override;
  void TraceNoReply() override;

 private:
  void Write(const char* direction, const std::string& frame, bool request);

  Clock clock_;
  mutable std::mutex mu_;
  std::FILE* file_ = nullptr;
  std::string link_name_ = "none";
  std::string error_;
  bool keep_secrets_ = false;
  // Group and type of the last request written: what its reply answers.
  std::string last_group_;
  std::string last_type_;
};

// One line of a capture, read back.
struct CaptureLine {
  std::int64_t micros = 0;
  std::string direction;
  std::string link;
  std::string frame;  // unescaped
  std::string fields;
  bool redacted = false;
};

// Fields of a frame as a capture line writes them ("cid2=.. group=.."); the
// request form when request is true.
std::string CaptureFields(const std::string& frame, bool request);
std::string EscapeFrame(const std::string& frame);
std::string UnescapeFrame(const std::string& text);
// False on a line that is not a capture line (comments included).
bool ParseCaptureLine(const std::string& line, CaptureLine& out);
// Prints a capture for a person: time, what happened, the frame's fields and,
// for replies, what the result means, and at the end how many frames had
// their passwords redacted. Returns the number of lines that were not
// capture lines (they are reported and skipped); a line longer than
// kMaxCaptureLine is reported and ends the reading.
int ShowCapture(std::istream& in, std::ostream& out);

// ShowCapture of a file: false, with the reason, when it is not a regular
// file or cannot be read; `bad` gets ShowCapture's count.
bool ShowCaptureFile(const std::string& path, std::ostream& out, int& bad, std::string& error);

}  // namespace rt8100
