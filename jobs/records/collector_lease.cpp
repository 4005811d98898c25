/*
 * Takes and releases an exclusive lock on a file beside the journal, and words who holds it. Take
 * opens that file, tries the lock without waiting, and then either writes its own line into it or
 * reads the line of the process that refused it. The line is information only, so failing to write
 * or parse it never changes who holds the lock. A successful Take leaves the descriptor in the
 * object, and the destructor ends the lease by closing it.
 */
#include "jobs/records/collector_lease.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "jobs/records/collection_state.h"
#include "jobs/records/record_journal.h"

namespace rt8100::jobs {

namespace {

std::string ThisHost() {
  // Zero-filled and one byte longer than gethostname may use, so a name cut short still ends in a
  // zero.
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return "this computer";
  return name;
}

// The holder's line: "pid=4242 host=lap-3 since=2026-12-18 10:02:11".
LeaseHolder ReadHolder(int fd) {
  LeaseHolder holder;
  char buffer[512] = {};
  const ssize_t got = ::pread(fd, buffer, sizeof buffer - 1, 0);
  // An empty file means the holder has locked it but not yet written its line; pid stays 0.
  if (got <= 0) return holder;
  const std::string text(buffer, static_cast<std::size_t>(got));
  // Cuts the value between "key=" and " next=": for pid in "pid=4242 host=lap-3" it starts at 4
  // and ends at 8. The last field runs to the newline instead, as its time contains a space. A
  // missing key gives an empty string, which strtol turns into pid 0.
  const auto field = [&text](const std::string& key, const std::string& next) {
    const auto from = text.find(key + "=");
    if (from == std::string::npos) return std::string();
    const auto start = from + key.size() + 1;
    const auto end = next.empty() ? text.find('\n', start) : text.find(" " + next + "=", start);
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
  };
  holder.pid = std::strtol(field("pid", "host").c_str(), nullptr, 10);
  holder.host = field("host", "since");
  holder.since = field("since", "");
  return holder;
}

// "10:02:11" of a holder's start today, the whole time otherwise.
std::string SinceText(const std::string& since) {
  const std::string now = CollectedAtNow();
  // Compares the ten characters of the date; position 11 is the first after the date and its
  // space.
  if (since.size() == 19 && since.compare(0, 10, now, 0, 10) == 0) return since.substr(11);
  return since;
}

std::string AddressText(ControllerAddress address) {
  return std::to_string(address.group) + ":" + std::to_string(address.id);
}

}  // namespace

std::string LeaseHolderText(ControllerAddress address, const LeaseHolder& holder) {
  return LeaseHolderText(AddressText(address), holder);
}

std::string LeaseHolderTextChinese(ControllerAddress address, const LeaseHolder& holder) {
  return LeaseHolderTextChinese(AddressText(address), holder);
}

std::string LeaseHolderText(const std::string& controller, const LeaseHolder& holder) {
  std::string text = "controller " + controller + " is being collected by ";
  if (holder.pid <= 0) return text + "another collector";
  text += "PID " + std::to_string(holder.pid);
  if (!holder.host.empty()) text += " on " + holder.host;
  if (!holder.since.empty()) text += " since " + SinceText(holder.since);
  return text;
}

std::string LeaseHolderTextChinese(const std::string& controller, const LeaseHolder& holder) {
  std::string text = "控制器 " + controller + " 正由";
  if (holder.pid <= 0) return text + "另一个采集程序采集";
  if (!holder.host.empty()) text += " " + holder.host + " 上的";
  text += "进程 " + std::to_string(holder.pid);
  if (!holder.since.empty()) text += " 自 " + SinceText(holder.since) + " 起";
  return text + "采集";
}

std::string LeasePathBeside(const std::string& journal_path) {
  return PathBesideJournal(journal_path, ".lock");
}

CollectorLease::~CollectorLease() {
  if (fd_ < 0) return;
  // Emptied rather than removed: removing it could let a third collector
  // lock a new file while a second still waits on this one.
  if (::ftruncate(fd_, 0) != 0) {
    // The lock goes with the descriptor all the same.
  }
  ::close(fd_);
}

CollectorLease::Outcome CollectorLease::Take(const std::string& journal_path, LeaseHolder& holder,
                                             std::string& error) {
  const std::string path = LeasePathBeside(journal_path);
  if (const auto slash = path.rfind('/'); slash != std::string::npos && slash > 0) {
    if (!MakePrivateFolders(path.substr(0, slash), error)) return Outcome::kFailed;
  }
  // Opened without O_TRUNC, because the lock is not ours yet and truncating would wipe the present
  // holder's line. O_CLOEXEC keeps the lock from living on in a program started by this one.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    error = path + ": " + std::strerror(errno);
    return Outcome::kFailed;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved first, since reading the holder and closing the file can overwrite errno.
    const int why = errno;
    if (why == EWOULDBLOCK) holder = ReadHolder(fd);
    ::close(fd);
    if (why == EWOULDBLOCK) return Outcome::kHeld;
    error = path + ": " + std::strerror(why);
    return Outcome::kFailed;
  }
  std::ostringstream line;
  line << "pid=" << ::getpid() << " host=" << ThisHost() << " since=" << CollectedAtNow() << '\n';
  const std::string text = line.str();
  // What is written only names the holder: the lock is the lease.
  if (::ftruncate(fd, 0) != 0 ||
      ::pwrite(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
    // A holder without its name still holds.
  }
  fd_ = fd;
  return Outcome::kTaken;
}

}  // namespace rt8100::jobs
