/*
 * Turns users into the fixed-column text of a grant file and back. On the way out, a line is built
 * in UTF-8, padded to its columns, and converted to GB2312 as GrantFileWriter writes it. On the
 * way in, ReadGrantFile checks the raw bytes and splits them into lines that stay GB2312; each
 * line must then be trimmed before it is classified and cut into fields, because the cutting
 * counts bytes from the first one. GrantRefusal and GrantRepeats then judge the fields. The column
 * widths are shared by both directions, but the start positions in CutGrantFields are written out
 * by hand.
 */
#include "jobs/grants/grant_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <cerrno>
#include <cstring>

#include "link/codec.h"
#include "link/gb2312.h"
#include "link/safe_text.h"

namespace rt8100::jobs {

namespace {

constexpr std::size_t kUserIdWidth = 8;
constexpr std::size_t kCardWidth = 10;
constexpr std::size_t kPasswordWidth = 4;
constexpr std::size_t kTypeWidth = 2;
constexpr std::size_t kExpiryWidth = 10;

// Text wider than its column is kept whole and moves the columns after it. The padding counts with
// Gb2312Width because the text is still UTF-8 here, where a Chinese character has another length
// than in the file.
void AppendPadded(std::string& out, std::string_view text, std::size_t width) {
  out += text;
  for (std::size_t used = Gb2312Width(text); used < width; ++used) out += ' ';
}

// Characters `from` (counted from 1) to `from + count - 1` of a line; a part
// beyond its end is shorter or empty.
std::string_view Cut(std::string_view line, std::size_t from, std::size_t count) {
  // string_view::substr throws when the start lies past the end, so a short line has to be caught
  // first.
  if (from - 1 >= line.size()) return {};
  return line.substr(from - 1, count);
}

// The cast matters where char is signed: the bytes of a Chinese character would be negative there
// and be trimmed as blanks.
bool IsBlankOrControl(char c) {
  return static_cast<unsigned char>(c) <= 0x20;
}

// A non-empty run of decimal digits.
bool ReadNumber(std::string_view text, int& value) {
  if (text.empty()) return false;
  int v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    // No overflow check is needed while callers pass few digits; the dates pass four at most.
    v = v * 10 + (c - '0');
  }
  value = v;
  return true;
}

std::string SystemReason(int error) {
  return std::strerror(error);
}

}  // namespace

// Group 1 with ID 5 gives 1 * 254 + 5 = 259 and so Grant259.txt; group 0 with ID 5 gives
// Grant005.txt.
std::string ProposedGrantFileName(ControllerAddress address) {
  return "Grant" + ZeroPadded(address.group * 254 + address.id, 3) + ".txt";
}

// The ending is compared without regard to case, so "A.TXT" stays as it is, while "a.dat" becomes
// "a.dat.txt".
std::string WithTxtExtension(const std::string& name) {
  if (name.size() >= 4) {
    std::string tail = name.substr(name.size() - 4);
    for (char& c : tail) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (tail == ".txt") return name;
  }
  return name + ".txt";
}

// With every field within its width, the columns start at bytes 1, 10, 21, 26 and 29 and the line
// is 38 bytes long. CutGrantFields reads at these same positions, so a changed width or separator
// must be changed there too.
std::string GrantColumns(std::string_view user_id, std::string_view card_number,
                         std::string_view password, std::string_view user_type,
                         std::string_view expiry) {
  std::string line;
  AppendPadded(line, user_id, kUserIdWidth);
  line += ' ';
  AppendPadded(line, card_number, kCardWidth);
  line += ' ';
  AppendPadded(line, password, kPasswordWidth);
  line += ' ';
  AppendPadded(line, user_type, kTypeWidth);
  line += ' ';
  AppendPadded(line, expiry, kExpiryWidth);
  return line;
}

std::string GrantHeaderLine1(ControllerAddress address, const Date& date, const TimeOfDay& time) {
  return "$导出门禁授权，网络分组：" + std::to_string(address.group) + " 设备ID：" +
         std::to_string(address.id) + " 导出时间：" + ZeroPadded(date.year, 4) + "-" +
         ZeroPadded(date.day, 2) + "-" + ZeroPadded(date.month, 2) + " " + FormatTime(time);
}

std::string GrantHeaderLine2() {
  return "$格式：C8_C10_C4_C2_C10";
}

std::string GrantHeaderLine3() {
  return GrantColumns("$用户ID", "卡号", "密码", "权", "结束日期");
}

std::string GrantUserLine(const UserGrant& user) {
  return GrantColumns(user.user_id, user.card_number, user.password, user.user_type, user.expiry);
}

namespace {
constexpr std::string_view kPartialMarkerStart = "$导出未完成";
}  // namespace

// A negative total means that the user count is not known and is left out: 12 of 40 gives "12/40",
// 12 of -1 just "12". The leading '$' makes ClassifyGrantLine take the line for a header, never
// for a user.
std::string GrantPartialLine(int exported, int total) {
  std::string count = std::to_string(exported);
  if (total >= 0) count += "/" + std::to_string(total);
  return std::string(kPartialMarkerStart) + "：已导出 " + count + " 个用户";
}

// Returns the line number counted from 1, or 0 when there is no such line. The marker is converted
// to GB2312 once, since the lines hold the file's own bytes, and only the beginning is compared
// because the counts after it vary.
int FindGrantPartialLine(const std::vector<std::string>& lines) {
  static const std::string marker = Utf8ToGb2312(kPartialMarkerStart);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (TrimGrantLine(lines[i]).substr(0, marker.size()) == marker) return static_cast<int>(i) + 1;
  }
  return 0;
}

// --------------------------------------------------------------- writer ---

GrantFileWriter::~GrantFileWriter() {
  // A failure to close goes unseen here; a caller that must know whether the file was kept calls
  // Close itself.
  if (fd_ >= 0) ::close(fd_);
}

bool GrantFileWriter::Create(const std::string& path) {
  if (fd_ >= 0) Close();
  // The file holds the users' PINs: private to the operator, as a snapshot is.
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd_ < 0) {
    error_ = SystemReason(errno);
    return false;
  }
  return true;
}

bool GrantFileWriter::WriteLine(std::string_view utf8) {
  if (fd_ < 0) {
    error_ = SystemReason(EBADF);
    return false;
  }
  const std::string bytes = Utf8ToGb2312(utf8) + "\r\n";
  // One write per line and no buffer of our own: what was written is in the
  // file even if the program is stopped right after.
  std::size_t done = 0;
  // write may take only part of the bytes, so the loop goes on from where it stopped. After a
  // failure the file can end in the middle of a line.
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      error_ = SystemReason(errno);
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool GrantFileWriter::Close() {
  if (fd_ < 0) return true;
  const int rc = ::close(fd_);
  // Cleared before the result is looked at, so that a failed close is not tried again on a number
  // the system may have given to another file.
  fd_ = -1;
  // After EINTR the descriptor is gone on Linux and the data were handed over.
  if (rc != 0 && errno != EINTR) {
    error_ = SystemReason(errno);
    return false;
  }
  return true;
}

// --------------------------------------------------------------- reader ---

std::vector<std::string> SplitGrantLines(std::string_view bytes) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Empty lines are kept, so that an index plus 1 is the line number in the file. "a\r\n\r\nb"
    // gives "a", "" and "b".
    if (bytes[i] != '\r' && bytes[i] != '\n') continue;
    lines.emplace_back(bytes.substr(start, i - start));
    if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
    start = i + 1;
  }
  // A last line without a line break still counts; a break at the very end adds no empty line.
  if (start < bytes.size()) lines.emplace_back(bytes.substr(start));
  return lines;
}

// Returns the reason for refusing the file, or an empty string when it may be split into lines.
std::string GrantBytesRefusal(std::string_view bytes) {
  if (bytes.size() > kMaxGrantFileBytes) return "the file is larger than 16 MB";
  if (bytes.substr(0, 2) == "\xFF\xFE" || bytes.substr(0, 2) == "\xFE\xFF") {
    return "the file is UTF-16; save it as GB2312";
  }
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") {
    return "the file is UTF-8 (with a byte order mark); save it as GB2312";
  }
  // UTF-16 without a mark: ASCII text with a NUL beside every character.
  const std::size_t head = std::min<std::size_t>(bytes.size(), 64);
  // With 64 bytes at hand, 21 NULs are enough, where ASCII in UTF-16 has 32. Below 3 bytes the
  // threshold would be 0 and met by any text, which the minimum of 4 rules out.
  if (head >= 4 && std::count(bytes.begin(), bytes.begin() + static_cast<long>(head), '\0') >=
                       static_cast<long>(head / 3)) {
    return "the file is UTF-16; save it as GB2312";
  }
  std::size_t line = 1;
  std::size_t start = 0;
  // Runs one step past the last byte so that a final line without a break is measured too. A CR LF
  // pair counts as one break, as in SplitGrantLines, so the line numbers agree.
  for (std::size_t i = 0; i <= bytes.size(); ++i) {
    if (i < bytes.size() && bytes[i] != '\r' && bytes[i] != '\n') continue;
    if (i - start > kMaxGrantLineBytes) {
      return "line " + std::to_string(line) + " is longer than 4096 bytes";
    }
    if (i + 1 < bytes.size() && bytes[i] == '\r' && bytes[i + 1] == '\n') ++i;
    start = i + 1;
    ++line;
  }
  return {};
}

bool ReadGrantFile(const std::string& path, std::vector<std::string>& lines, std::string& error) {
  // Without waiting: a FIFO must not hang the reader before it is refused.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    error = SystemReason(errno);
    return false;
  }
  struct stat st {};
  // Asked of the open descriptor, not the path, so the file that is checked is the one that is
  // read.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    error = "not a regular file";
    ::close(fd);
    return false;
  }
  if (static_cast<std::uint64_t>(st.st_size) > kMaxGrantFileBytes) {
    error = "the file is larger than 16 MB";
    ::close(fd);
    return false;
  }
  std::string bytes;
  char buffer[8192];
  // One byte past the limit tells a file that grew while being read.
  while (bytes.size() <= kMaxGrantFileBytes) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = SystemReason(errno);
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (std::string why = GrantBytesRefusal(bytes); !why.empty()) {
    error = why;
    return false;
  }
  // Set only here: after any failure the caller's lines are unchanged.
  lines = SplitGrantLines(bytes);
  return true;
}

std::string_view TrimGrantLine(std::string_view line) {
  while (!line.empty() && IsBlankOrControl(line.front())) line.remove_prefix(1);
  while (!line.empty() && IsBlankOrControl(line.back())) line.remove_suffix(1);
  return line;
}

GrantLineKind ClassifyGrantLine(std::string_view trimmed) {
  if (trimmed.empty()) return GrantLineKind::kEmpty;
  return trimmed.front() == '$' ? GrantLineKind::kHeader : GrantLineKind::kUser;
}

// Expects a line already trimmed and checks little itself: parts beyond its end come out short or
// empty, for GrantRefusal to judge.
GrantFields CutGrantFields(std::string_view trimmed) {
  GrantFields f;
  f.user_id = Cut(trimmed, 1, kUserIdWidth);
  f.card_number = Cut(trimmed, 10, kCardWidth);
  f.password = TrimGrantLine(Cut(trimmed, 21, kPasswordWidth));
  f.type_text = Cut(trimmed, 26, kTypeWidth);
  if (f.type_text.size() == 2) f.user_type = HexPairToByte(f.type_text[0], f.type_text[1]);
  f.expiry_text = Cut(trimmed, 29, kExpiryWidth);
  const std::string_view date = f.expiry_text;
  Date d;
  // The month and day need two digits each: "2025-1-31" yields "1-" as its month and leaves the
  // expiry unset. The characters between the numbers are not looked at.
  if (ReadNumber(Cut(date, 1, 4), d.year) && ReadNumber(Cut(date, 6, 2), d.month) &&
      ReadNumber(Cut(date, 9, 2), d.day) && IsValidDate(d)) {
    f.expiry = d;
  }
  return f;
}

// Gives the first reason found, or an empty string. A missing type or an expiry that could not be
// read is no reason here.
std::string GrantRefusal(const GrantFields& fields) {
  if (!IsUserIdText(fields.user_id)) return "the user ID is not 8 decimal digits";
  if (!IsCardNumberText(fields.card_number)) {
    return "the card number is not 10 hexadecimal digits (0-9, A-F)";
  }
  if (!IsUserPasswordText(fields.password)) return "the password is not 4 decimal digits";
  // One character cannot say whether it is the kind or the group nibble, and
  // guessing would load an access right the file never gave.
  if (fields.type_text.size() == 1) return "the user type is one character, not two";
  return {};
}

std::string GrantRepeats::Check(int line_number, const GrantFields& fields) {
  if (const auto id = ids_.find(fields.user_id); id != ids_.end()) {
    return "the user ID " + GrantFieldText(fields.user_id) + " is already on line " +
           std::to_string(id->second);
  }
  if (const auto card = cards_.find(fields.card_number); card != cards_.end()) {
    return "the card number " + GrantFieldText(fields.card_number) + " is already on line " +
           std::to_string(card->second);
  }
  ids_.emplace(fields.user_id, line_number);
  cards_.emplace(fields.card_number, line_number);
  return {};
}

// Bytes that are not valid GB2312 still give readable text: ASCII stays and each other byte
// becomes one '?'.
std::string GrantFieldText(std::string_view bytes) {
  if (auto utf8 = Gb2312ToUtf8(bytes)) return SafeText(*utf8);
  std::string text;
  for (char c : bytes) text += static_cast<unsigned char>(c) < 0x80 ? c : '?';
  return SafeText(text);
}

}  // namespace rt8100::jobs
