/*
 * Appends event records as CSV rows to one file per controller and tracks how much of that file
 * has reached the disk. DefaultJournalPath picks the place from the environment; Open makes or
 * checks the folder, cuts off a torn last row, writes the header into an empty file and flushes.
 * Take and Append then turn a record into a row with JournalRow and hand it to AppendLine, Flush
 * settles the batch, and Abandon and CutBack truncate to an earlier size. They share fd_,
 * durable_size_ and written_end_, so rows can be added only after Open has succeeded.
 */
#include "jobs/records/record_journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "jobs/durable_files.h"
#include "jobs/records/record_text.h"
#include "link/codec.h"

namespace rt8100::jobs {

namespace {

// A field as CSV: quoted when it holds a separator, a quote or a line end.
std::string CsvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string out = "\"";
  for (char c : text) {
    // Quotes inside a quoted field are doubled: a"b,c becomes "a""b,c".
    if (c == '"') out += '"';
    out += c;
  }
  return out + '"';
}

std::string Trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(' ');
  // Text of blanks alone comes out empty, which is how the title " " of an unlisted kind turns
  // into an empty column.
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

}  // namespace

bool MakePrivateFolders(const std::string& dir, std::string& error) {
  // Starts at 1 so that a leading slash is not taken for a folder of its own: "/a/b" makes "/a",
  // then "/a/b".
  for (std::size_t pos = 1; pos <= dir.size(); ++pos) {
    if (pos != dir.size() && dir[pos] != '/') continue;
    const std::string part = dir.substr(0, pos);
    // A folder that already exists keeps its mode; only one made here is flushed into its parent.
    if (::mkdir(part.c_str(), 0700) == 0) {
      if (!SyncFolderOf(part, error)) return false;
    } else if (errno != EEXIST) {
      error = part + ": " + std::strerror(errno);
      return false;
    }
  }
  return true;
}

std::string DataFolder(const std::string& kind) {
  const char* data_home = std::getenv("XDG_DATA_HOME");
  // A relative or empty value is passed over and HOME is tried next, under the same condition.
  if (data_home != nullptr && data_home[0] == '/')
    return std::string(data_home) + "/rt8100/" + kind;
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    return std::string(home) + "/.local/share/rt8100/" + kind;
  }
  return {};
}

std::string DefaultJournalPath(const ControllerIdentity& identity) {
  const std::string base = DataFolder("records");
  if (base.empty()) return {};
  const std::string folder =
      identity.link.empty() ? base : base + "/" + LinkFolderName(identity.link);
  return folder + "/controller-" + std::to_string(identity.address.group) + "-" +
         std::to_string(identity.address.id) + ".csv";
}

std::string JournalRow(const std::string& collected_at, ControllerAddress address,
                       const EventRecord& record) {
  // A remark of 0x85 gives kind 5 here, while the remark column still shows the whole byte.
  const int kind = record.Remark & 0x7F;
  // The order must match kJournalHeader. Open writes a header only into an empty file, so a
  // changed column order would not show in files that already have one.
  const std::string fields[] = {
      collected_at,           std::to_string(address.group), std::to_string(address.id),
      record.Source,          FormatDate(record.EventDate),  FormatTime(record.EventTime),
      HexByte(record.Status), HexByte(record.Remark),        std::to_string(kind),
      JournalTitle(record),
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

std::string JournalTitle(const EventRecord& record) {
  return Trimmed(RecordTitle(record.Remark & 0x7F));
}

RecordJournal::~RecordJournal() {
  if (fd_ >= 0) ::close(fd_);
}

bool RecordJournal::Open(const std::string& path, std::string& error, Folders folders) {
  notice_.clear();
  if (path.empty()) {
    error = "no place for the journal (neither XDG_DATA_HOME nor HOME is set)";
    return false;
  }
  // A bare file name, or a file right under the root, has no folder to make or check.
  if (const auto slash = path.rfind('/'); slash != std::string::npos && slash > 0) {
    const std::string dir = path.substr(0, slash);
    if (folders == Folders::kCreate) {
      if (!MakePrivateFolders(dir, error)) return false;
    } else if (struct stat st{}; ::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      error = dir + ": no such folder";
      return false;
    }
  }
  // O_APPEND: a second program writing the same file (a copy file named
  // twice) adds its rows after ours instead of over them.
  constexpr int kFlags = O_RDWR | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
  bool created = false;
  int fd = -1;
  // Another program may make it meanwhile (a copy file named twice).
  for (int tries = 0; fd < 0 && tries < 3; ++tries) {
    fd = ::open(path.c_str(), kFlags);
    if (fd >= 0 || errno != ENOENT) break;
    // O_EXCL tells making the file from finding it, as only the maker has to flush the new name
    // into its folder. EEXIST means another program made it between the two opens, and the next
    // round opens that one.
    fd = ::open(path.c_str(), kFlags | O_CREAT | O_EXCL, 0600);
    created = fd >= 0;
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    error = path + ": " + (S_ISREG(st.st_mode) ? std::strerror(errno) : "not a regular file");
    ::close(fd);
    return false;
  }
  std::int64_t size = st.st_size;
  // Whole rows end in a line feed: whatever follows the last one is the
  // part of a row whose write was cut short.
  std::int64_t end = size;
  char buffer[4096];
  // Searches backwards, a block at a time, for the last line feed. In a file of 10000 bytes with
  // that line feed at offset 5000, the block from 5904 has none, the one from 1808 finds it at
  // 3192, and end becomes 5001. Without any line feed end reaches 0.
  while (end > 0) {
    const std::int64_t from = end > static_cast<std::int64_t>(sizeof buffer)
                                  ? end - static_cast<std::int64_t>(sizeof buffer)
                                  : 0;
    const ssize_t got = ::pread(fd, buffer, static_cast<std::size_t>(end - from), from);
    if (got != end - from) {
      error = path + ": " + (got < 0 ? std::strerror(errno) : "changed while being read");
      ::close(fd);
      return false;
    }
    const void* nl = ::memrchr(buffer, '\n', static_cast<std::size_t>(got));
    if (nl != nullptr) {
      end = from + (static_cast<const char*>(nl) - buffer) + 1;
      break;
    }
    end = from;
  }
  if (end != size) {
    if (::ftruncate(fd, end) != 0) {
      error = path + ": cannot cut off an incomplete last row: " + std::strerror(errno);
      ::close(fd);
      return false;
    }
    notice_ = path + ": the last row was incomplete (" + std::to_string(size - end) +
              " bytes) and has been cut off";
    // When no whole row was left, size is now 0 and the header is written afresh below.
    size = end;
  }
  // The earlier descriptor is closed only here, so a failure above leaves a journal that was
  // already open still open.
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
  path_ = path;
  // What the file holds now goes to the disk, its name with it: the state
  // file's sizes count from here.
  bool ok = size != 0 || AppendLine(std::string(kJournalHeader) + "\n", error);
  if (ok) {
    const SinkResult flushed = Flush();
    if (!flushed) error = flushed.reason;
    ok = flushed.kept && (!created || SyncFolderOf(path, error));
  }
  if (!ok) {
    ::close(fd_);
    fd_ = -1;
  }
  return ok;
}

// Measures the file after the sync, rows of other programs included, and restarts written_end_
// there, so Abandon can work again for the next batch.
SinkResult RecordJournal::Flush() {
  if (fd_ < 0) return SinkResult::Failed("the journal is not open");
  if (::fdatasync(fd_) != 0) {
    return SinkResult::Failed(path_ + ": cannot flush: " + std::strerror(errno));
  }
  durable_size_ = size();
  written_end_ = durable_size_;
  return SinkResult::Kept();
}

// After a flush at 500 bytes and rows up to 620, a file of 620 bytes is cut back to 500. Had
// another program brought it to 660, nothing would be cut.
void RecordJournal::Abandon() {
  if (fd_ < 0 || written_end_ < 0 || size() != written_end_) return;
  if (::ftruncate(fd_, durable_size_) == 0) written_end_ = durable_size_;
}

bool RecordJournal::CutBack(std::int64_t size_wanted, std::string& error) {
  if (fd_ < 0) {
    error = "the journal is not open";
    return false;
  }
  if (size() <= size_wanted) return true;
  if (::ftruncate(fd_, size_wanted) != 0 || ::fdatasync(fd_) != 0) {
    error = path_ + ": cannot cut back to " + std::to_string(size_wanted) +
            " bytes: " + std::strerror(errno);
    return false;
  }
  // Both sizes move only after the shorter file has been flushed, so a failed cut does not change
  // what counts as durable.
  durable_size_ = size_wanted;
  written_end_ = size_wanted;
  return true;
}

bool RecordJournal::AppendLine(const std::string& line, std::string& error) {
  if (fd_ < 0) {
    error = "the journal is not open";
    return false;
  }
  // One write of the whole line: a row is never left half written by a
  // short write followed by a retry that fails. What a full disk let
  // through is cut back off, so the next row starts on its own line.
  const ssize_t wrote = ::write(fd_, line.data(), line.size());
  if (wrote == static_cast<ssize_t>(line.size())) {
    if (written_end_ >= 0) {
      // Still ours alone when the file ends where this row does.
      const std::int64_t now = size();
      // With written_end_ at 500 and a row of 60 bytes, a file ending at 560 is still ours alone.
      // Any other end gives -1, which later rows leave as it is until a Flush or CutBack.
      written_end_ = now == written_end_ + wrote ? now : -1;
    }
    return true;
  }
  // A short write sets no errno, so it is reported as a full disk.
  error = path_ + ": " + (wrote < 0 ? std::strerror(errno) : std::strerror(ENOSPC));
  struct stat st {};
  if (wrote > 0 && ::fstat(fd_, &st) == 0 && st.st_size >= wrote) {
    (void)::ftruncate(fd_, st.st_size - wrote);
  }
  return false;
}

std::int64_t RecordJournal::size() const {
  struct stat st {};
  return fd_ >= 0 && ::fstat(fd_, &st) == 0 ? st.st_size : -1;
}

// Neither `again` nor ring_position is looked at: a repeated record becomes a further row unless
// CutBack has removed the earlier one first.
SinkResult RecordJournal::Take(const CollectedRecord& r) {
  std::string error;
  if (!AppendLine(JournalRow(r.collected_at, r.address, r.record) + "\n", error)) {
    return SinkResult::Failed(error);
  }
  return SinkResult::Kept();
}

// Stamps the row with the present time and drops the reason of a failure. The row counts as
// durable only after a Flush.
bool RecordJournal::Append(ControllerAddress address, const EventRecord& record) {
  std::string error;
  return AppendLine(JournalRow(CollectedAtNow(), address, record) + "\n", error);
}

}  // namespace rt8100::jobs
