/*
 * Keeps a single fixed-length line in a file beside the journal, holding a CollectionMark of two
 * positions and a journal size. Open finds or creates the file, parses its line into found_ or
 * leaves a notice, and keeps the descriptor; Write needs that descriptor and overwrites the same
 * bytes in place, then flushes them.
 */
#include "jobs/records/collection_state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "jobs/durable_files.h"

namespace rt8100::jobs {

namespace {

// "stored S=00000123 L=00000187 J=000000004567\n", 44 bytes, as long as the
// lines of the older one-record form ("reading P=... J=...", "settled ..."),
// so that the first rewrite covers such a line whole.
constexpr std::size_t kLineLength = 44;

}  // namespace

std::string PathBesideJournal(const std::string& journal_path, const std::string& extension) {
  const std::string ext = ".csv";
  // The strict comparison leaves a bare ".csv" unstripped. With ".state", "a/b.csv" becomes
  // "a/b.state" and "log.txt" becomes "log.txt.state".
  if (journal_path.size() > ext.size() &&
      journal_path.compare(journal_path.size() - ext.size(), ext.size(), ext) == 0) {
    return journal_path.substr(0, journal_path.size() - ext.size()) + extension;
  }
  return journal_path + extension;
}

std::string StatePathBeside(const std::string& journal_path) {
  return PathBesideJournal(journal_path, ".state");
}

CollectionState::~CollectionState() {
  if (fd_ >= 0) ::close(fd_);
}

bool CollectionState::Open(const std::string& path, std::string& error) {
  notice_.clear();
  found_.reset();
  // O_NOFOLLOW refuses a symbolic link as the file itself, and O_NONBLOCK keeps the open from
  // waiting on a special file, which the S_ISREG test then turns away.
  constexpr int kFlags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
  bool created = false;
  int fd = -1;
  // If another process creates the file between the two opens, O_EXCL fails with EEXIST and the
  // next try opens that file. It also makes created true only for a file made here.
  for (int tries = 0; fd < 0 && tries < 3; ++tries) {
    fd = ::open(path.c_str(), kFlags);
    if (fd >= 0 || errno != ENOENT) break;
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
    error = path + ": not a regular file";
    ::close(fd);
    return false;
  }
  // The name of a new file lasts only once its folder is flushed.
  if (created && !SyncFolderOf(path, error)) {
    ::close(fd);
    return false;
  }
  char line[kLineLength + 1] = {};
  const ssize_t got = st.st_size > 0 ? ::pread(fd, line, kLineLength, 0) : 0;
  // Holds "reading" or "settled" and the terminator. In that older form, position 41 becomes the
  // mark 41 to 42 when reading and 41 to 41 when settled.
  char word[8] = {};
  int first = 0, second = 0;
  std::int64_t size = 0;
  // Demanding the full length and the line end keeps a cut-off line from passing as a mark with
  // shortened numbers.
  if (got == static_cast<ssize_t>(kLineLength) && line[kLineLength - 1] == '\n' &&
      std::sscanf(line, "stored S=%8d L=%8d J=%12" SCNd64, &first, &second, &size) == 3) {
    found_ = CollectionMark{first, second, size};
  } else if (got == static_cast<ssize_t>(kLineLength) && line[kLineLength - 1] == '\n' &&
             std::sscanf(line, "%7s P=%8d J=%22" SCNd64, word, &first, &size) == 3 &&
             (std::strcmp(word, "reading") == 0 || std::strcmp(word, "settled") == 0)) {
    // One record at a time: an unsettled read is a batch of one.
    found_ = CollectionMark{first, std::strcmp(word, "reading") == 0 ? first + 1 : first, size};
  } else if (got != 0) {
    // This does not fail the Open: found_ just stays empty. An empty file gets no notice.
    notice_ = path + ": not a state line; taken as holding no unfinished read";
  }
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
  path_ = path;
  return true;
}

bool CollectionState::Write(const CollectionMark& mark, std::string& error) {
  char line[kLineLength + 1];
  // The padding gives 8, 8 and 12 digits, which with the labels and line end make exactly 44
  // bytes.
  std::snprintf(line, sizeof line, "stored S=%08d L=%08d J=%012" PRId64 "\n", mark.stored,
                mark.limit, mark.journal_size);
  if (fd_ < 0) {
    error = "the state file is not open";
    return false;
  }
  const ssize_t wrote = ::pwrite(fd_, line, kLineLength, 0);
  if (wrote != static_cast<ssize_t>(kLineLength)) {
    // A short write sets no errno, so it is reported as a full disk.
    error = path_ + ": " + std::strerror(wrote < 0 ? errno : ENOSPC);
    return false;
  }
  if (::fdatasync(fd_) != 0) {
    error = path_ + ": cannot flush: " + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace rt8100::jobs
