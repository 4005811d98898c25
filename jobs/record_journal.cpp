/*
 * Writes event records to a CSV file that only grows, flushing each row. RecordJournal::Open
 * creates the folders and the file and gives an empty file its header; Append then builds a row
 * with JournalRow, stamped by CollectedAtNow, and has nothing to write to until an Open has
 * succeeded. DefaultJournalPath works out a path from the environment and the address and creates
 * nothing.
 */
#include "jobs/record_journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "jobs/record_text.h"

namespace rt8100::jobs {

namespace {

std::string HexByteText(std::uint8_t value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  return {kDigits[value >> 4], kDigits[value & 0x0F]};
}

// A field as CSV: quoted when it holds a separator, a quote or a line end.
std::string CsvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string out = "\"";
  for (char c : text) {
    // A quote inside the field is doubled: a"b is written as "a""b".
    if (c == '"') out += '"';
    out += c;
  }
  return out + '"';
}

std::string Trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(' ');
  // Text of blanks alone must leave here, since substr throws when it is given npos as its start.
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// mkdir -p, new directories private to the user.
bool MakeDirectories(const std::string& dir, std::string& error) {
  // Starting at 1 keeps a leading slash from counting as an empty folder name: "/a/b" makes "/a",
  // then "/a/b".
  for (std::size_t pos = 1; pos <= dir.size(); ++pos) {
    if (pos != dir.size() && dir[pos] != '/') continue;
    const std::string part = dir.substr(0, pos);
    // EEXIST also covers a plain file of that name; the next mkdir or the open of the journal then
    // fails instead.
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
      error = part + ": " + std::strerror(errno);
      return false;
    }
  }
  return true;
}

}  // namespace

std::string DefaultJournalPath(ControllerAddress address) {
  std::string base;
  const char* data_home = std::getenv("XDG_DATA_HOME");
  if (data_home != nullptr && data_home[0] == '/') {
    base = data_home;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    base = std::string(home) + "/.local/share";
  } else {
    return {};
  }
  return base + "/rt8100/records/controller-" + std::to_string(address.group) + "-" +
         std::to_string(address.id) + ".csv";
}

std::string JournalRow(const std::string& collected_at, ControllerAddress address,
                       const EventRecord& record) {
  // Bit 7 is dropped for the kind and title only: a Remark of 0x85 gives kind 5, while the remark
  // column still shows 85.
  const int kind = record.Remark & 0x7F;
  const std::string fields[] = {
      collected_at,
      std::to_string(address.group),
      std::to_string(address.id),
      record.Source,
      FormatDate(record.EventDate),
      FormatTime(record.EventTime),
      HexByteText(record.Status),
      HexByteText(record.Remark),
      std::to_string(kind),
      Trimmed(RecordTitle(kind)),
  };
  std::string row;
  for (std::size_t i = 0; i < std::size(fields); ++i) {
    if (i != 0) row += ',';
    row += CsvField(fields[i]);
  }
  return row;
}

std::string CollectedAtNow() {
  Date date;
  TimeOfDay time;
  CurrentDateTime(date, time);
  return FormatDate(date) + " " + FormatTime(time);
}

RecordJournal::~RecordJournal() {
  if (file_ != nullptr) std::fclose(file_);
}

bool RecordJournal::Open(const std::string& path, std::string& error) {
  if (path.empty()) {
    error = "no place for the journal (neither XDG_DATA_HOME nor HOME is set)";
    return false;
  }
  if (const auto slash = path.rfind('/'); slash != std::string::npos && slash > 0) {
    if (!MakeDirectories(path.substr(0, slash), error)) return false;
  }
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  // Once fdopen succeeds the stream owns fd, so later failures use fclose; until then fd has to be
  // closed directly.
  std::FILE* file = ::fstat(fd, &st) == 0 ? ::fdopen(fd, "a") : nullptr;
  if (file == nullptr) {
    error = path + ": " + std::strerror(errno);
    ::close(fd);
    return false;
  }
  if (st.st_size == 0 &&
      (std::fprintf(file, "%s\n", kJournalHeader) < 0 || std::fflush(file) != 0)) {
    error = path + ": " + std::strerror(errno);
    std::fclose(file);
    return false;
  }
  // The earlier file is closed only now, so a failed Open leaves a journal that was already open
  // in use.
  if (file_ != nullptr) std::fclose(file_);
  file_ = file;
  path_ = path;
  return true;
}

bool RecordJournal::Append(ControllerAddress address, const EventRecord& record) {
  if (file_ == nullptr) return false;
  const std::string row = JournalRow(CollectedAtNow(), address, record) + "\n";
  // The flush hands the row to the system at once, so it outlives the process; it does not force
  // it onto the disk.
  return std::fwrite(row.data(), 1, row.size(), file_) == row.size() && std::fflush(file_) == 0;
}

}  // namespace rt8100::jobs
