#include "jobs/records/collection_state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace rt8100::jobs {

namespace {

// "reading P=000123 J=00000000000000004567\n": both words of seven letters
// and fixed-width numbers, so that every line has the same length.
constexpr const char* kReading = "reading";
constexpr const char* kSettled = "settled";
constexpr std::size_t kLineLength = 7 + 1 + 10 + 1 + 24 + 1;

}  // namespace

std::string PathBesideJournal(const std::string& journal_path, const std::string& extension) {
  const std::string ext = ".csv";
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
  unsettled_.reset();
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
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
  char line[kLineLength + 1] = {};
  const ssize_t got = st.st_size > 0 ? ::pread(fd, line, kLineLength, 0) : 0;
  char word[8] = {};
  int position = 0;
  std::int64_t size = 0;
  if (got == static_cast<ssize_t>(kLineLength) &&
      std::sscanf(line, "%7s P=%8d J=%22" SCNd64, word, &position, &size) == 3) {
    if (std::strcmp(word, kReading) == 0) unsettled_ = ReadIntent{position, size};
  } else if (got != 0) {
    notice_ = path + ": not a state line; taken as holding no unfinished read";
  }
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
  path_ = path;
  return true;
}

bool CollectionState::Write(const char* word, const ReadIntent& intent, std::string& error) {
  char line[kLineLength + 1];
  std::snprintf(line, sizeof line, "%s P=%08d J=%022" PRId64 "\n", word, intent.position,
                intent.journal_size);
  if (fd_ < 0) {
    error = "the state file is not open";
    return false;
  }
  const ssize_t wrote = ::pwrite(fd_, line, kLineLength, 0);
  if (wrote != static_cast<ssize_t>(kLineLength)) {
    error = path_ + ": " + std::strerror(wrote < 0 ? errno : ENOSPC);
    return false;
  }
  return true;
}

bool CollectionState::Intend(const ReadIntent& intent, std::string& error) {
  if (!Write(kReading, intent, error)) return false;
  last_ = intent;
  unsettled_ = intent;
  return true;
}

bool CollectionState::Settle(std::string& error) {
  const ReadIntent intent = unsettled_.value_or(last_);
  if (!Write(kSettled, intent, error)) return false;
  unsettled_.reset();
  return true;
}

}  // namespace rt8100::jobs
