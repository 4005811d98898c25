/*
 * Creates a raw pseudo-terminal and writes card lines to its master side, so that a program
 * opening the slave device reads them as from a serial port. Cards given as bytes, typed text or a
 * card number all become one text line first, and PresentLine is the one place that writes it.
 * List mode keeps its lines ready made, and Poll sends one when its due time has come. Open has to
 * succeed before anything can be presented; Close ends the list as well and takes back the
 * symbolic link.
 */
#include "sim/issuer_emulator.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace rt8100::sim {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

void AppendHex(std::string& text, std::uint8_t byte) {
  text += kHexDigits[byte >> 4];
  text += kHexDigits[byte & 0x0F];
}

// Returns 0 to 15, or -1 for a character that is no hex digit. The cast to unsigned char is needed
// because toupper is undefined for negative values, which a plain char above 0x7F can have.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Hex digits of text with blanks and one leading "~" dropped; false on any
// other character or an odd digit count.
bool BytesOfText(std::string_view text, std::vector<std::uint8_t>& bytes) {
  std::string digits;
  bool seen_tilde = false;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    // Only a tilde before the first digit is skipped. A second or later one falls through to
    // HexValue, which gives -1 for it, and the text is refused.
    if (c == '~' && !seen_tilde && digits.empty()) {
      seen_tilde = true;
      continue;
    }
    if (HexValue(c) < 0) return false;
    digits += c;
  }
  if (digits.size() % 2 != 0) return false;
  // The output is touched only from here on, after every check has passed, so a refused text
  // leaves the caller's vector as it was.
  bytes.clear();
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(HexValue(digits[i]) * 16 + HexValue(digits[i + 1])));
  }
  return true;
}

std::string Errno(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

}  // namespace

IssuerEmulator::~IssuerEmulator() {
  Close();
}

bool IssuerEmulator::Open(const std::string& link_path, std::string& error) {
  Close();
  // O_NOCTTY keeps the new terminal from becoming the process's controlling terminal, and
  // O_CLOEXEC keeps the descriptor from passing to a program started with exec.
  int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) {
    error = Errno("posix_openpt");
    return false;
  }
  char name[128];
  if (::grantpt(master) != 0 || ::unlockpt(master) != 0 ||
      ::ptsname_r(master, name, sizeof name) != 0) {
    // The message is built before close runs, since close may overwrite errno.
    error = Errno("pseudo-terminal");
    ::close(master);
    return false;
  }
  int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios tio{};
  if (slave < 0 || ::tcgetattr(slave, &tio) != 0) {
    error = Errno(name);
    if (slave >= 0) ::close(slave);
    ::close(master);
    return false;
  }
  // Raw, so that carriage return and line feed reach the reader as sent and
  // nothing is echoed back.
  ::cfmakeraw(&tio);
  int flags = ::fcntl(master, F_GETFL);
  if (::tcsetattr(slave, TCSANOW, &tio) != 0 || flags < 0 ||
      ::fcntl(master, F_SETFL, flags | O_NONBLOCK) != 0) {
    error = Errno(name);
    ::close(slave);
    ::close(master);
    return false;
  }
  if (!link_path.empty()) {
    struct stat st {};
    // lstat looks at the link itself, so a link whose device is gone is still found here and
    // replaced; stat would report it as missing and symlink would then fail.
    if (::lstat(link_path.c_str(), &st) == 0) {
      if (!S_ISLNK(st.st_mode)) {
        error = link_path + ": exists and is not a symbolic link";
        ::close(slave);
        ::close(master);
        return false;
      }
      ::unlink(link_path.c_str());
    }
    if (::symlink(name, link_path.c_str()) != 0) {
      error = Errno(link_path.c_str());
      ::close(slave);
      ::close(master);
      return false;
    }
  }
  // The members are set only when every step has succeeded. Each earlier return closes its own
  // descriptors, so a failed Open leaves the object closed.
  master_ = master;
  slave_ = slave;
  device_path_ = name;
  link_path_ = link_path;
  lines_presented_ = 0;
  return true;
}

void IssuerEmulator::Close() {
  StopList();
  if (!link_path_.empty()) {
    char target[256];
    // readlink adds no terminating zero, so the comparison below goes by the returned length, and
    // a result of -1 counts as no link.
    ssize_t n = ::readlink(link_path_.c_str(), target, sizeof target - 1);
    // Someone may have pointed the link elsewhere meanwhile; that one is theirs.
    if (n > 0 && std::string_view(target, static_cast<std::size_t>(n)) == device_path_) {
      ::unlink(link_path_.c_str());
    }
  }
  if (slave_ >= 0) ::close(slave_);
  if (master_ >= 0) ::close(master_);
  slave_ = master_ = -1;
  device_path_.clear();
  link_path_.clear();
}

// The check byte is the XOR of the type and the five data bytes. For type 30 and data 00 01 23 45
// 64 it runs 30, 30, 31, 12, 57, 33, and the line is "~30000123456433" with CR LF.
std::string IssuerEmulator::CardLine(std::uint8_t type, const std::array<std::uint8_t, 5>& data) {
  std::string line = "~";
  std::uint8_t check = type;
  AppendHex(line, type);
  for (std::uint8_t byte : data) {
    AppendHex(line, byte);
    check ^= byte;
  }
  AppendHex(line, check);
  return line + "\r\n";
}

bool IssuerEmulator::LineFromText(std::string_view text, std::string& line, std::string& error) {
  std::vector<std::uint8_t> bytes;
  if (!BytesOfText(text, bytes) || (bytes.size() != 6 && bytes.size() != 7)) {
    error =
        "not a card: give the type byte and D1..D5 (\"30 00 01 23 45 64\"), "
        "or the 14 hex characters of an issuer line";
    return false;
  }
  if (bytes.size() == 6) {
    line = CardLine(bytes[0], {bytes[1], bytes[2], bytes[3], bytes[4], bytes[5]});
  } else {
    line = "~";
    for (std::uint8_t byte : bytes) AppendHex(line, byte);
    line += "\r\n";
  }
  return true;
}

bool IssuerEmulator::CardNumberLine(std::string_view number, int card_type, std::uint8_t type,
                                    std::string& line, std::string& error) {
  std::vector<std::uint8_t> bytes;
  // The length test alone is not enough, because BytesOfText skips blanks: ten characters with
  // blanks among them give fewer than five bytes and are refused by the last test.
  if (number.size() != 10 || !BytesOfText(number, bytes) || bytes.size() != 5) {
    error = "a card number is 10 hex characters";
    return false;
  }
  static constexpr int kCarriedBytes[4] = {3, 4, 5, 4};
  if (card_type < 0 || card_type > 3) {
    error = "reader output format must be 0..3";
    return false;
  }
  std::array<std::uint8_t, 5> data{};
  // Copies the low bytes to the same places and leaves the high ones 0. With format 0 and number
  // 0123456789, i starts at 2 and the data becomes 00 00 45 67 89.
  for (int i = 5 - kCarriedBytes[card_type]; i < 5; ++i) data[i] = bytes[i];
  line = CardLine(type, data);
  return true;
}

// Repeats the write until all bytes are taken, since a write may accept only some of them. The
// master is non-blocking, so a full buffer gives an error at once and the result is false; the
// start of the line may have gone out by then.
bool IssuerEmulator::PresentLine(std::string_view bytes) {
  if (master_ < 0) return false;
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return false;
    }
  }
  ++lines_presented_;
  return true;
}

bool IssuerEmulator::PresentCard(std::uint8_t type, const std::array<std::uint8_t, 5>& data) {
  return PresentLine(CardLine(type, data));
}

bool IssuerEmulator::PresentText(std::string_view text, std::string& error) {
  std::string line;
  if (!LineFromText(text, line, error)) return false;
  if (!PresentLine(line)) {
    error = "the issuer port took no more input";
    return false;
  }
  return true;
}

bool IssuerEmulator::PresentCardNumber(std::string_view number, int card_type, std::string& error,
                                       std::uint8_t type) {
  std::string line;
  if (!CardNumberLine(number, card_type, type, line, error)) return false;
  if (!PresentLine(line)) {
    error = "the issuer port took no more input";
    return false;
  }
  return true;
}

bool IssuerEmulator::StartList(const std::vector<std::string>& texts,
                               std::chrono::milliseconds interval, Clock::time_point now,
                               bool repeat, std::string& error) {
  if (interval.count() <= 0) {
    error = "the interval must be positive";
    return false;
  }
  // The lines are gathered in a local vector, so a bad text returns before the running list or its
  // timing is changed.
  std::vector<std::string> lines;
  for (const std::string& text : texts) {
    std::string line;
    if (!LineFromText(text, line, error)) {
      error = "\"" + text + "\": " + error;
      return false;
    }
    lines.push_back(std::move(line));
  }
  // With no texts the list is empty here, which means that no list runs although the call returns
  // true.
  list_ = std::move(lines);
  list_next_ = 0;
  list_interval_ = interval;
  list_due_ = now + interval;
  list_repeat_ = repeat;
  return true;
}

void IssuerEmulator::StopList() {
  list_.clear();
  list_next_ = 0;
}

int IssuerEmulator::Poll(Clock::time_point now) {
  if (list_.empty() || now < list_due_) return 0;
  // A card that did not fit is dropped like one presented to an unread port.
  PresentLine(list_[list_next_]);
  // After the last line the list either ends or wraps to index 0, so list_next_ stays a valid
  // index for as long as list_ has entries.
  if (++list_next_ == list_.size()) {
    if (!list_repeat_) {
      StopList();
      return 1;
    }
    list_next_ = 0;
  }
  list_due_ += list_interval_;
  // Due times normally advance from the previous due time, so small delays do not add up. With a 5
  // s interval and a card due at 10 s, a call at 12 s sets 15 s; a call at 27 s finds 15 s already
  // past and sets 32 s.
  if (list_due_ <= now) list_due_ = now + list_interval_;
  return 1;
}

std::optional<IssuerEmulator::Clock::time_point> IssuerEmulator::NextDue() const {
  if (list_.empty()) return std::nullopt;
  return list_due_;
}

std::size_t IssuerEmulator::DrainInput() {
  if (master_ < 0) return 0;
  std::size_t total = 0;
  char buf[256];
  for (;;) {
    // The loop ends when the non-blocking master has nothing left and read returns an error other
    // than EINTR; on a blocking descriptor it would hang here.
    ssize_t n = ::read(master_, buf, sizeof buf);
    if (n > 0) {
      total += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return total;
    }
  }
}

}  // namespace rt8100::sim
