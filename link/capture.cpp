/*
 * Records the frames of a link as tab-separated text lines, and turns such lines back into a
 * report for a person. On the way out Write decides under the mutex what to hide, escapes the
 * frame and flushes the line; the group and type it kept from the last request tell it what the
 * next reply may hold, so a request has to be traced before its reply. On the way back ShowCapture
 * reads lines of bounded length, parses and unescapes them, and prints each by its direction. Both
 * ways cut a frame with SplitFrame, so its fixed offsets must suit writer and reader alike.
 */
#include "link/capture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ext/stdio_filebuf.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <istream>
#include <optional>
#include <ostream>
#include <sstream>

#include "link/codec.h"
#include "link/link.h"
#include "link/safe_text.h"

namespace rt8100 {

namespace {

std::int64_t NowMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Sets a space between pairs and keeps an odd last character on its own: "00010" becomes "00 01
// 0".
std::string Pairs(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    if (!out.empty()) out += ' ';
    out += hex.substr(i, 2);
  }
  if (hex.size() % 2 != 0) out += (out.empty() ? "" : " ") + hex.substr(hex.size() - 1);
  return out;
}

// Gives -1 for a character that is no hexadecimal digit, so callers can test and convert with one
// function; HexDigitValue of the codec accepts any character and cannot serve for that.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The frame from its "~" through its last character, and INFO by position
// (the length field is not trusted: the frame may be one that failed).
bool SplitFrame(const std::string& frame, std::string& head, std::string& info) {
  const auto soi = frame.find('~');
  if (soi == std::string::npos) return false;
  const std::string f = frame.substr(soi);
  // The head takes 13 characters, from "~" through the length field, and the tail 5: four of
  // CHKSUM and the closing character. What lies between is INFO, so a frame of 18 characters has
  // an empty INFO and one of 24 has 6 characters.
  if (f.size() < 18) return false;
  head = f.substr(0, 13);
  info = f.substr(13, f.size() - 18);
  return true;
}

// Expects the 13-character head of a successful SplitFrame, since it indexes without checking the
// size. The ID is two hexadecimal digits and the group one: ID "0A" in group "1" gives "1-10".
std::string Address(const std::string& head) {
  const int id_hi = HexValue(head[3]), id_lo = HexValue(head[4]), group = HexValue(head[6]);
  if (id_hi < 0 || id_lo < 0 || group < 0) return "?";
  return std::to_string(group) + "-" + std::to_string(id_hi * 16 + id_lo);
}

// Splits the time into whole seconds and a six-digit remainder: 1500000 gives "1970-01-01
// 00:00:01.500000Z". Times read from a capture consist of digits only, so the remainder is not
// negative there.
std::string Utc(std::int64_t micros) {
  const std::time_t seconds = static_cast<std::time_t>(micros / 1000000);
  std::tm tm{};
  ::gmtime_r(&seconds, &tm);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%06lldZ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                static_cast<long long>(micros % 1000000));
  return text;
}

// Where a frame's secrets lie, in hexadecimal characters: from `from` to
// `to` (npos: the end) of a request's arguments (after group and type), or of
// a reply's INFO.
struct SecretSpan {
  std::size_t from = 0;
  std::size_t to = std::string::npos;
};

// The log-on and password-changing commands carry passwords in all their
// arguments; adding a user carries the user's PIN after the card number (10)
// and the user ID (8).
std::optional<SecretSpan> RequestSecrets(const std::string& group, const std::string& type) {
  if (group == "F0" && (type == "E0" || type == "E2")) return SecretSpan{};
  // The span counts from the start of the arguments: 10 + 8 puts the PIN at 18, and the end 22 is
  // exclusive, which covers four digits.
  if (group == "F1" && type == "E3") return SecretSpan{18, 22};
  return std::nullopt;
}

// A user read (F2 E6) answered in the 32-character layout: the full layout
// holds the PIN at 18..21. The named readers send the same request and get a
// reply of the same length that holds part of the name there; a capture
// cannot tell them apart and keeps the PIN out of both.
std::optional<SecretSpan> ReplySecrets(const std::string& group, const std::string& type,
                                       std::size_t info_size) {
  if (group == "F2" && type == "E6" && info_size == 32) return SecretSpan{18, 22};
  return std::nullopt;
}

// `text` with the hexadecimal digits of [from, to) written as 0.
std::string ZeroDigits(std::string text, std::size_t from, std::size_t to) {
  // The end is clamped to the text, and characters that are no hexadecimal digits stay, so the
  // length and all later offsets remain as they were.
  for (std::size_t i = from; i < std::min(to, text.size()); ++i) {
    if (HexValue(text[i]) >= 0) text[i] = '0';
  }
  return text;
}

// The frame with INFO characters [from, to) zeroed and CHKSUM recomputed.
std::string ZeroInfo(const std::string& frame, std::size_t info_size, std::size_t from,
                     std::size_t to) {
  // The frame must have passed SplitFrame, with info_size taken from it: the "~" is then known to
  // exist and four characters of CHKSUM to follow INFO.
  const auto soi = frame.find('~');
  const std::size_t info_at = soi + 13;
  std::string out = ZeroDigits(frame, info_at + from, info_at + std::min(to, info_size));
  // The length field is left as sent.
  const std::size_t sum_at = info_at + info_size;
  // Summed over the text already zeroed, from after the "~" up to CHKSUM. With 6 characters of
  // INFO that is 12 + 6 = 18 characters.
  const std::uint16_t sum = FrameChecksum(std::string_view(out).substr(soi + 1, sum_at - soi - 1));
  out.replace(sum_at, 4, HexByte(sum >> 8) + HexByte(sum & 0xFF));
  return out;
}

// One line of at most `max` characters, without its line feed; false at the
// end of the input or (with `too_long` set) on a longer line.
bool BoundedLine(std::istream& in, std::string& line, std::size_t max, bool& too_long) {
  line.clear();
  too_long = false;
  // The character is held as an int so that the end of input stays distinct from a byte 0xFF.
  for (int c; (c = in.get()) != std::char_traits<char>::eof();) {
    if (c == '\n') return true;
    // Tested before the append, so no more than max characters are ever held, and a line of
    // exactly max still passes when its line feed comes next.
    if (line.size() >= max) {
      too_long = true;
      return false;
    }
    line += static_cast<char>(c);
  }
  // A last line without a line feed still counts as a line; with nothing read, this is the end of
  // the input.
  return !line.empty();
}

}  // namespace

std::string RedactedFrame(const std::string& frame) {
  std::string head, info;
  if (!SplitFrame(frame, head, info)) return {};
  // The group and type are only looked up for these two CID2 codes. An empty result tells Write to
  // use the frame as it came.
  if (head.substr(7, 2) != "48" && head.substr(7, 2) != "49") return {};
  if (info.size() <= 4) return {};
  const auto span = RequestSecrets(info.substr(0, 2), info.substr(2, 2));
  // The spans count from the arguments, while INFO begins with four characters of group and type.
  // Adding 4 moves the PIN from 18..21 to 22..25, and an INFO that ends before the span starts has
  // nothing to zero.
  if (!span || span->from + 4 >= info.size()) return {};
  const std::size_t to = span->to == std::string::npos ? info.size() : span->to + 4;
  return ZeroInfo(frame, info.size(), span->from + 4, to);
}

// A reply does not name the command it answers, so the caller supplies group and type. Reply spans
// count from the start of INFO and need no shift.
std::string RedactedReplyFrame(const std::string& group, const std::string& type,
                               const std::string& frame) {
  std::string head, info;
  if (!SplitFrame(frame, head, info)) return {};
  const auto span = ReplySecrets(group, type, info.size());
  if (!span) return {};
  return ZeroInfo(frame, info.size(), span->from, span->to);
}

std::string RedactedArgs(const std::string& group, const std::string& type,
                         const std::string& args) {
  const auto span = RequestSecrets(group, type);
  // Returns the text itself when there is nothing to hide, where the frame functions return an
  // empty string.
  if (!span) return args;
  return ZeroDigits(args, span->from, span->to);
}

std::string RedactedReplyData(const std::string& group, const std::string& type,
                              const std::string& data) {
  const auto span = ReplySecrets(group, type, data.size());
  if (!span) return data;
  return ZeroDigits(data, span->from, span->to);
}

std::string EscapeFrame(const std::string& frame) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Taken as unsigned so that bytes from 0x80 up compare above 0x7E and their high half is a valid
  // index. A line feed leaves as "\x0A", which keeps each frame on one line.
  for (unsigned char c : frame) {
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c < 0x20 || c > 0x7E) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string UnescapeFrame(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A backslash that ends the text has nothing to escape and is kept as it is.
    if (text[i] != '\\' || i + 1 >= text.size()) {
      out += text[i];
      continue;
    }
    const char k = text[++i];
    if (k == 'r') {
      out += '\r';
    } else if (k == 't') {
      out += '\t';
    } else if (k == 'x' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
               HexValue(text[i + 2]) >= 0) {
      // "\x7E" gives 7 * 16 + 14 = 126, the "~". The two digits are skipped here, and the loop
      // itself steps past the "x".
      out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      // Any other letter stands for itself. This is also how a doubled backslash becomes one, and
      // an "x" without two hexadecimal digits after it stays an "x".
      out += k;
    }
  }
  return out;
}

std::string CaptureFields(const std::string& frame, bool request) {
  std::string head, info;
  if (!SplitFrame(frame, head, info)) return {};
  const std::string code = head.substr(7, 2);
  if (!request) return "rtn=" + code + " data=" + Pairs(info);
  // Taking characters from position 0 works even on an empty INFO, but a start past the end would
  // throw, so the size is tested before the later positions are used.
  return "cid2=" + code + " group=" + info.substr(0, 2) +
         " type=" + (info.size() >= 4 ? info.substr(2, 2) : std::string()) +
         " data=" + (info.size() > 4 ? Pairs(info.substr(4)) : std::string());
}

// ------------------------------------------------------------- writing ---

FrameCapture::~FrameCapture() {
  Close();
}

bool FrameCapture::Open(const std::string& path) {
  std::lock_guard lock(mu_);
  // An earlier file is closed first, so after a failed Open the capture is closed and Write drops
  // its frames.
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
  // O_NONBLOCK keeps the open from waiting on a FIFO that nobody reads, and O_APPEND puts every
  // write at the end of the file. The mode counts only when the file is created.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0600);
  struct stat st {};
  // The order matters: fdopen runs only on a regular file, and once it succeeds the stream owns
  // the descriptor. The close below is therefore reached only while the descriptor is still held
  // here.
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      (file_ = ::fdopen(fd, "a")) == nullptr) {
    error_ = fd >= 0 && !S_ISREG(st.st_mode) ? "not a regular file" : std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return false;
  }
  error_.clear();
  // Only an empty file gets the heading; appending to an earlier capture adds no second one.
  if (st.st_size == 0) {
    std::fputs("# rt8100 frame capture: time (us since 1970 UTC), direction, link, frame, fields\n",
               file_);
    std::fflush(file_);
  }
  return true;
}

void FrameCapture::Close() {
  std::lock_guard lock(mu_);
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
}

bool FrameCapture::IsOpen() const {
  std::lock_guard lock(mu_);
  return file_ != nullptr;
}

void FrameCapture::SetLinkName(const std::string& name) {
  std::lock_guard lock(mu_);
  link_name_ = name;
  // A tab in the name would shift the fields after it and a line break would cut the line in two,
  // so both become spaces.
  for (char& c : link_name_) {
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  }
}

void FrameCapture::KeepSecrets(bool keep) {
  std::lock_guard lock(mu_);
  keep_secrets_ = keep;
}

void FrameCapture::Write(const char* direction, const std::string& frame, bool request) {
  // Read before the lock is taken, so waiting for another thread does not delay the time stamp;
  // lines of two threads may land slightly out of time order.
  const std::int64_t micros = clock_ ? clock_() : NowMicros();
  std::lock_guard lock(mu_);
  if (file_ == nullptr) return;
  std::string head, info;
  // Echoes pass here too, as TraceEcho writes them as requests. After a request of F2 E6, for
  // instance, a reply with 32 characters of INFO has its PIN zeroed. A frame too short to split
  // leaves the earlier group and type in place.
  if (request && SplitFrame(frame, head, info) && info.size() >= 4) {
    last_group_ = info.substr(0, 2);
    last_type_ = info.substr(2, 2);
  }
  const std::string redacted = keep_secrets_ ? std::string()
                               : request     ? RedactedFrame(frame)
                                             : RedactedReplyFrame(last_group_, last_type_, frame);
  const std::string& written = redacted.empty() ? frame : redacted;
  // The fields are cut from the frame as written, not from the original; otherwise the fifth field
  // would show in clear what the fourth hides.
  std::string line = std::to_string(micros) + "\t" + direction + "\t" + link_name_ + "\t" +
                     EscapeFrame(written) + "\t" +
                     SafeText(frame.empty() ? std::string() : CaptureFields(written, request));
  if (!redacted.empty()) line += "\tredacted";
  line += "\n";
  std::fputs(line.c_str(), file_);
  // Flushed a line at a time: a capture is most wanted after something broke.
  std::fflush(file_);
}

void FrameCapture::TraceStart() {}

void FrameCapture::TraceRequest(const std::string&, const std::string&, const std::string&,
                                const std::string&, const std::string& frame) {
  Write("TX", frame, true);
}

void FrameCapture::TraceRawReply(const std::string& reply) {
  Write("RX", reply, false);
}

void FrameCapture::TraceReply(const std::string&, const std::string&) {}

void FrameCapture::TraceEcho(const std::string& frame) {
  Write("EC", frame, true);
}

void FrameCapture::TraceNoReply() {
  // The empty frame leaves the fourth and fifth fields empty, but their tabs are still written, so
  // the line parses like the others.
  Write("NR", "", false);
}

// ------------------------------------------------------------- reading ---

bool ParseCaptureLine(const std::string& line, CaptureLine& out) {
  if (line.empty() || line[0] == '#') return false;
  std::string parts[5];
  std::size_t at = 0;
  // The first four fields must each end at a tab. The fifth takes the rest of the line, including
  // a "redacted" mark that is split off further down.
  for (int i = 0; i < 5; ++i) {
    const auto tab = i < 4 ? line.find('\t', at) : std::string::npos;
    if (i < 4 && tab == std::string::npos) return false;
    parts[i] = line.substr(at, i < 4 ? tab - at : std::string::npos);
    at = tab + 1;
  }
  // At most 18 digits keep the value below 10^18, so the multiplication below cannot overflow 64
  // bits.
  if (parts[0].empty() || parts[0].size() > 18) return false;
  std::int64_t micros = 0;
  for (char c : parts[0]) {
    if (c < '0' || c > '9') return false;
    micros = micros * 10 + (c - '0');
  }
  if (parts[1] != "TX" && parts[1] != "RX" && parts[1] != "EC" && parts[1] != "NR") return false;
  // Nothing is stored before this point, so a refused line leaves out untouched.
  out.micros = micros;
  out.direction = parts[1];
  out.link = parts[2];
  out.frame = UnescapeFrame(parts[3]);
  out.fields = parts[4];
  // A file with CR LF line ends leaves a carriage return here. It has to go before the mark is
  // compared, or "redacted" would not match.
  if (!out.fields.empty() && out.fields.back() == '\r') out.fields.pop_back();
  out.redacted = false;
  if (const auto tab = out.fields.find('\t'); tab != std::string::npos) {
    out.redacted = out.fields.substr(tab + 1) == "redacted";
    out.fields.resize(tab);
  }
  return true;
}

// Everything the frame's fields print comes from the file: each line leaves
// escaped, so no byte of it reaches the terminal as a control.
static void WriteSafeLines(std::ostream& out, const std::string& text) {
  std::size_t start = 0;
  // Cutting at line feeds first keeps the report's own line breaks; only the pieces between them
  // go through SafeText.
  for (auto nl = text.find('\n'); nl != std::string::npos; nl = text.find('\n', start)) {
    out << SafeText(std::string_view(text).substr(start, nl - start)) << '\n';
    start = nl + 1;
  }
  if (start < text.size()) out << SafeText(std::string_view(text).substr(start));
}

int ShowCapture(std::istream& in, std::ostream& sink) {
  int bad = 0;
  int number = 0;
  int redacted = 0;
  std::string line;
  bool too_long = false;
  // BoundedLine returns false both at the end and on an overlong line. The second test lets the
  // overlong line into the body, where it is reported and ends the loop.
  while (BoundedLine(in, line, kMaxCaptureLine, too_long) || too_long) {
    ++number;
    if (too_long) {
      sink << "line " << number << ": longer than " << kMaxCaptureLine
           << " bytes, not a capture; reading stops\n";
      ++bad;
      break;
    }
    if (line.empty() || line[0] == '#') continue;
    CaptureLine c;
    std::ostringstream out;
    // Written when this pass of the loop ends, however it ends.
    struct Flush {
      std::ostream& sink;
      std::ostringstream& text;
      // The flush object is declared after the text it refers to and so is destroyed before it.
      // Every continue below relies on this to get its text printed.
      ~Flush() { WriteSafeLines(sink, text.str()); }
    } flush{sink, out};
    if (!ParseCaptureLine(line, c)) {
      out << "line " << number << ": not a capture line, skipped\n";
      ++bad;
      continue;
    }
    std::string head, info;
    const bool split = SplitFrame(c.frame, head, info);
    if (c.redacted) ++redacted;
    out << Utc(c.micros) << "  " << SafeText(c.link) << "  ";
    if (c.direction == "NR") {
      out << "no reply: time-out or link failure (result -1)\n";
      continue;
    }
    if (c.direction == "TX" || c.direction == "EC") {
      out << (c.direction == "TX" ? "request to "
                                  : "echo of our request from the line, read past, ")
          << (split ? Address(head) : "?") << ": ";
      if (split) {
        out << "CID2 " << head.substr(7, 2) << ", group " << info.substr(0, 2) << ", type "
            << (info.size() >= 4 ? info.substr(2, 2) : "") << ", data "
            << (info.size() > 4 ? Pairs(info.substr(4)) : "(none)");
      } else {
        out << "(too short to split)";
      }
      if (c.redacted) out << " (passwords redacted)";
    } else {
      // Checked as the link checks a reply, so the words match the result.
      const int result = ParseReplyFrame(c.frame).result;
      out << "reply from " << (split ? Address(head) : "?") << ": ";
      if (result < 0) {
        out << "failed its checks (result -3)";
      } else {
        out << "RTN " << head.substr(7, 2)
            << (result == 0 ? " accepted" : " refused" + ResultCodeText(result)) << ", data "
            << (info.empty() ? "(none)" : Pairs(info));
      }
    }
    out << "\n    " << EscapeFrame(c.frame) << '\n';
  }
  if (redacted > 0) {
    sink << "this capture was redacted: the passwords of " << redacted << " frame"
         << (redacted == 1 ? "" : "s") << " are written as 00\n";
  }
  return bad;
}

bool ShowCaptureFile(const std::string& path, std::ostream& out, int& bad, std::string& error) {
  // Not a FIFO or a device: those would hang the reader or never end.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    error = std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    // A directory can be opened for reading without an error, so it is caught here and given the
    // system's own wording.
    error = S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : "not a regular file";
    return false;
  }
  // Read through the descriptor checked, not the name again.
  __gnu_cxx::stdio_filebuf<char> buffer(fd, std::ios::in);
  // The buffer owns the descriptor from here on and closes it when it is destroyed, so no close
  // follows.
  std::istream in(&buffer);
  // Lines that could not be parsed do not make the call fail; they only show in the count.
  bad = ShowCapture(in, out);
  return true;
}

}  // namespace rt8100
