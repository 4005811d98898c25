#include "link/capture.h"

#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <istream>
#include <ostream>

#include "link/link.h"

namespace rt8100 {

namespace {

std::int64_t NowMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string Pairs(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    if (!out.empty()) out += ' ';
    out += hex.substr(i, 2);
  }
  if (hex.size() % 2 != 0) out += (out.empty() ? "" : " ") + hex.substr(hex.size() - 1);
  return out;
}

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
  if (f.size() < 18) return false;
  head = f.substr(0, 13);
  info = f.substr(13, f.size() - 18);
  return true;
}

std::string Address(const std::string& head) {
  const int id_hi = HexValue(head[3]), id_lo = HexValue(head[4]), group = HexValue(head[6]);
  if (id_hi < 0 || id_lo < 0 || group < 0) return "?";
  return std::to_string(group) + "-" + std::to_string(id_hi * 16 + id_lo);
}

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

}  // namespace

std::string EscapeFrame(const std::string& frame) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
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
      out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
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
  return "cid2=" + code + " group=" + info.substr(0, 2) + " type=" +
         (info.size() >= 4 ? info.substr(2, 2) : std::string()) +
         " data=" + (info.size() > 4 ? Pairs(info.substr(4)) : std::string());
}

// ------------------------------------------------------------- writing ---

FrameCapture::~FrameCapture() { Close(); }

bool FrameCapture::Open(const std::string& path) {
  std::lock_guard lock(mu_);
  if (file_ != nullptr) std::fclose(file_);
  file_ = std::fopen(path.c_str(), "a");
  if (file_ == nullptr) {
    error_ = std::strerror(errno);
    return false;
  }
  error_.clear();
  if (std::ftell(file_) == 0) {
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
  for (char& c : link_name_) {
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  }
}

void FrameCapture::Write(const char* direction, const std::string& frame,
                         const std::string& fields) {
  const std::int64_t micros = clock_ ? clock_() : NowMicros();
  std::lock_guard lock(mu_);
  if (file_ == nullptr) return;
  const std::string line = std::to_string(micros) + "\t" + direction + "\t" + link_name_ + "\t" +
                           EscapeFrame(frame) + "\t" + fields + "\n";
  std::fputs(line.c_str(), file_);
  // Flushed a line at a time: a capture is most wanted after something broke.
  std::fflush(file_);
}

void FrameCapture::TraceStart() {}

void FrameCapture::TraceRequest(const std::string&, const std::string&, const std::string&,
                                const std::string&, const std::string& frame) {
  Write("TX", frame, CaptureFields(frame, true));
}

void FrameCapture::TraceRawReply(const std::string& reply) {
  Write("RX", reply, CaptureFields(reply, false));
}

void FrameCapture::TraceReply(const std::string&, const std::string&) {}

void FrameCapture::TraceEcho(const std::string& frame) {
  Write("EC", frame, CaptureFields(frame, true));
}

void FrameCapture::TraceNoReply() { Write("NR", "", ""); }

// ------------------------------------------------------------- reading ---

bool ParseCaptureLine(const std::string& line, CaptureLine& out) {
  if (line.empty() || line[0] == '#') return false;
  std::string parts[5];
  std::size_t at = 0;
  for (int i = 0; i < 5; ++i) {
    const auto tab = i < 4 ? line.find('\t', at) : std::string::npos;
    if (i < 4 && tab == std::string::npos) return false;
    parts[i] = line.substr(at, i < 4 ? tab - at : std::string::npos);
    at = tab + 1;
  }
  if (parts[0].empty() || parts[0].size() > 18) return false;
  std::int64_t micros = 0;
  for (char c : parts[0]) {
    if (c < '0' || c > '9') return false;
    micros = micros * 10 + (c - '0');
  }
  if (parts[1] != "TX" && parts[1] != "RX" && parts[1] != "EC" && parts[1] != "NR") return false;
  out.micros = micros;
  out.direction = parts[1];
  out.link = parts[2];
  out.frame = UnescapeFrame(parts[3]);
  out.fields = parts[4];
  if (!out.fields.empty() && out.fields.back() == '\r') out.fields.pop_back();
  return true;
}

int ShowCapture(std::istream& in, std::ostream& out) {
  int bad = 0;
  int number = 0;
  std::string line;
  while (std::getline(in, line)) {
    ++number;
    if (line.empty() || line[0] == '#') continue;
    CaptureLine c;
    if (!ParseCaptureLine(line, c)) {
      out << "line " << number << ": not a capture line, skipped\n";
      ++bad;
      continue;
    }
    std::string head, info;
    const bool split = SplitFrame(c.frame, head, info);
    out << Utc(c.micros) << "  " << c.link << "  ";
    if (c.direction == "NR") {
      out << "no reply: time-out or link failure (result -1)\n";
      continue;
    }
    if (c.direction == "TX" || c.direction == "EC") {
      out << (c.direction == "TX" ? "request to " : "echo of our request from the line, read past, ")
          << (split ? Address(head) : "?") << ": ";
      if (split) {
        out << "CID2 " << head.substr(7, 2) << ", group " << info.substr(0, 2) << ", type "
            << (info.size() >= 4 ? info.substr(2, 2) : "") << ", data "
            << (info.size() > 4 ? Pairs(info.substr(4)) : "(none)");
      } else {
        out << "(too short to split)";
      }
    } else {
      // Checked as the link checks a reply, so the words match the result.
      Link checker;
      checker.SetReplyText(c.frame);
      const int result = checker.ParseReply();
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
  return bad;
}

}  // namespace rt8100
