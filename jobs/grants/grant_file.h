// The grant file: the text file into which a controller's users are exported
// and from which they are imported into the same or another controller.
//
// On disk it is GB2312 with CR LF line ends. Lines that begin with "$" are
// header lines; every other line holds one user in fixed columns:
//
//   positions 1-8 user ID, 10-19 card number, 21-24 password, 26-27 user type
//   (the type byte as two hex digits), 29-38 expiry date YYYY-MM-DD
//
// separated by single spaces. Widths count GB2312 bytes, so a Chinese
// character of a header counts 2. Everything here is plain C++: texts handed
// in and out are UTF-8 unless a comment says bytes.
//
// Reading has limits, so that a device or a stray file cannot exhaust the
// memory: only a regular file is read, of at most kMaxGrantFileBytes
// (16 MB, some 300,000 users), with no line longer than kMaxGrantLineBytes
// (4 KB; a user line is 38 bytes). A file saved as UTF-16, or as UTF-8 with
// a byte order mark, is refused by name: its user lines would not read.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "commands/datetime.h"
#include "commands/users.h"
#include "link/link.h"

namespace rt8100::jobs {

// The name the file dialogs propose: "Grant" + (group * 254 + ID) written
// with at least three digits + ".txt" (0:1 Grant001.txt, 15:254 Grant4064.txt).
std::string ProposedGrantFileName(ControllerAddress address);

// The dialogs' extension rule: a name whose extension is not ".txt" (in any
// case) gets ".txt" appended, so users.dat becomes users.dat.txt.
std::string WithTxtExtension(const std::string& name);

// The five columns "%-8s %-10s %-4s %-2s %-10s": each text left-aligned and
// filled with spaces to its width in GB2312 bytes; a longer text stays whole.
std::string GrantColumns(std::string_view user_id, std::string_view card_number,
                         std::string_view password, std::string_view user_type,
                         std::string_view expiry);

// The three header lines. Line 1 carries the export moment with the day
// before the month ("yyyy-dd-mm hh:nn:ss"), whatever the operator's formats.
std::string GrantHeaderLine1(ControllerAddress address, const Date& date, const TimeOfDay& time);
std::string GrantHeaderLine2();
std::string GrantHeaderLine3();

// The header line that ends an export that did not reach the controller's
// last user: "$导出未完成：已导出 3/34 个用户" (total -1 when the count is
// not known: "已导出 3 个用户"). A "$" line, so that an import that does not
// know it takes it for a header, never for a user.
std::string GrantPartialLine(int exported, int total);
// The file line (from 1) of such a line among a file's lines (GB2312 bytes,
// as ReadGrantFile gives them); 0 when there is none.
int FindGrantPartialLine(const std::vector<std::string>& lines);

// One user line from a user as read (fields empty in a short-layout read
// become blanks of their widths).
std::string GrantUserLine(const UserGrant& user);

// Writes a grant file line by line. Every line reaches the system as it is
// written, so a stopped or failed export leaves a valid file of what was read.
class GrantFileWriter {
 public:
  GrantFileWriter() = default;
  ~GrantFileWriter();
  GrantFileWriter(const GrantFileWriter&) = delete;
  GrantFileWriter& operator=(const GrantFileWriter&) = delete;

  // Creates the file, replacing one of that name. False: error() says why.
  bool Create(const std::string& path);
  // Appends one UTF-8 line as GB2312 followed by CR LF. False: error().
  bool WriteLine(std::string_view utf8);
  // False when the system reports a failure on closing (data not kept).
  bool Close();
  // The system's reason of the last failure.
  const std::string& error() const { return error_; }

 private:
  int fd_ = -1;
  std::string error_;
};

inline constexpr std::size_t kMaxGrantFileBytes = 16 * 1024 * 1024;
inline constexpr std::size_t kMaxGrantLineBytes = 4096;

// All lines of a grant file as GB2312 bytes, line ends (CR LF, LF or a lone
// CR) removed; a last line without an end is kept. False: error says why
// (the limits and encodings above included).
bool ReadGrantFile(const std::string& path, std::vector<std::string>& lines, std::string& error);
std::vector<std::string> SplitGrantLines(std::string_view bytes);
// Why bytes read from a file are not a grant file (the limits and
// encodings above); empty when they may be one.
std::string GrantBytesRefusal(std::string_view bytes);

// Spaces and control characters (bytes up to 0x20) removed at both ends.
std::string_view TrimGrantLine(std::string_view line);

enum class GrantLineKind { kHeader, kEmpty, kUser };
// Of a trimmed line.
GrantLineKind ClassifyGrantLine(std::string_view trimmed);

// The expiry date given to a user line whose date does not read or does not
// exist.
inline constexpr Date kGrantDefaultExpiry{2099, 12, 31};

// The fields of a trimmed user line, cut by position as the import takes
// them. Texts are the line's own bytes (the export writes ASCII there).
struct GrantFields {
  std::string user_id;                // positions 1-8, as they stand
  std::string card_number;            // 10-19, as they stand
  std::string password;               // 21-24, blanks and control characters at both ends removed
  std::string type_text;              // 26-27, as they stand
  std::uint8_t user_type = 0xFF;      // the type text as a byte; 0xFF when it is empty
  std::string expiry_text;            // 29-38, as they stand
  Date expiry = kGrantDefaultExpiry;  // the date read, or the default
};
GrantFields CutGrantFields(std::string_view trimmed);

// Empty when AddUser would send the fields; otherwise why they are refused
// before sending (the import reports these as result -3).
std::string GrantRefusal(const GrantFields& fields);

// A user ID or card number an earlier user line already has: the
// controller would refuse the later one (230/231), so it is refused before
// sending, naming the first. Fed in file order with the lines GrantRefusal
// lets through.
class GrantRepeats {
 public:
  // Empty, or why the line is refused; a line not refused is remembered.
  std::string Check(int line_number, const GrantFields& fields);

 private:
  std::unordered_map<std::string, int> ids_;
  std::unordered_map<std::string, int> cards_;
};

// A field of the file's bytes as UTF-8 for a log line: bytes that are not
// GB2312 text become '?', control characters are escaped (SafeText).
std::string GrantFieldText(std::string_view bytes);

}  // namespace rt8100::jobs
