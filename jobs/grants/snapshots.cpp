#include "jobs/grants/snapshots.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "jobs/grants/grant_file.h"
#include "link/codec.h"

namespace rt8100::jobs {

namespace {

bool MakeFolder(const std::string& folder, std::string& error) {
  // Parents are made as mkdir -p makes them; only the snapshot folder itself
  // is taken to 0700, as the parents may be the operator's own.
  for (std::size_t at = 1; at <= folder.size(); ++at) {
    if (at != folder.size() && folder[at] != '/') continue;
    const std::string part = folder.substr(0, at);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
      error = "cannot create " + part + ": " + std::strerror(errno);
      return false;
    }
  }
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    error = folder + " is not a folder";
    return false;
  }
  if ((st.st_mode & 0077) != 0 && ::chmod(folder.c_str(), 0700) != 0) {
    error = "cannot make " + folder + " private: " + std::strerror(errno);
    return false;
  }
  return true;
}

// "controller-G-ID-YYYYMMDDTHHMMSS" with an optional "-N", then ".txt".
bool ParseSnapshotName(const std::string& name, ControllerAddress& address, std::string& taken,
                       int& sequence) {
  unsigned group = 0, id = 0;
  char stamp[16] = {};
  int used = 0;
  if (std::sscanf(name.c_str(), "controller-%u-%u-%15[0-9T]%n", &group, &id, stamp, &used) != 3) {
    return false;
  }
  const std::string s = stamp;
  if (s.size() != 15 || s[8] != 'T' || group > 255 || id > 255) return false;
  std::string rest = name.substr(static_cast<std::size_t>(used));
  sequence = 1;
  if (rest.size() > 5 && rest[0] == '-' &&
      std::all_of(rest.begin() + 1, rest.end() - 4, [](char c) { return c >= '0' && c <= '9'; })) {
    sequence = std::atoi(rest.c_str() + 1);
    rest = rest.substr(rest.size() - 4);
  }
  if (rest != ".txt") return false;
  address = {static_cast<int>(group), static_cast<int>(id)};
  taken = s.substr(0, 4) + "-" + s.substr(4, 2) + "-" + s.substr(6, 2) + " " + s.substr(9, 2) +
          ":" + s.substr(11, 2) + ":" + s.substr(13, 2);
  return true;
}

int CountUserLines(const std::string& path) {
  std::vector<std::string> lines;
  std::string error;
  if (!ReadGrantFile(path, lines, error)) return 0;
  return static_cast<int>(std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
    return ClassifyGrantLine(TrimGrantLine(l)) == GrantLineKind::kUser;
  }));
}

bool WriteLines(const std::string& path, const std::vector<std::string>& lines,
                std::string& error) {
  GrantFileWriter file;
  // The name was reserved 0600; opening it again keeps that mode.
  bool ok = file.Create(path);
  for (std::size_t i = 0; ok && i < lines.size(); ++i) ok = file.WriteLine(lines[i]);
  ok = file.Close() && ok;
  if (!ok) error = "cannot write " + path + ": " + file.error();
  return ok;
}

}  // namespace

std::string SnapshotFolder() {
  const char* data = std::getenv("XDG_DATA_HOME");
  std::string base;
  if (data != nullptr && data[0] == '/') {
    base = data;
  } else {
    const char* home = std::getenv("HOME");
    base = std::string(home != nullptr ? home : "") + "/.local/share";
  }
  return base + "/rt8100/snapshots";
}

std::string SnapshotFileName(ControllerAddress address, const Date& date, const TimeOfDay& time) {
  return "controller-" + std::to_string(address.group) + "-" + std::to_string(address.id) + "-" +
         ZeroPadded(date.year, 4) + ZeroPadded(date.month, 2) + ZeroPadded(date.day, 2) + "T" +
         ZeroPadded(time.hour, 2) + ZeroPadded(time.minute, 2) + ZeroPadded(time.second, 2) +
         ".txt";
}

bool ReserveSnapshotFile(const std::string& folder, const std::string& name, std::string& path,
                         std::string& error) {
  if (!MakeFolder(folder, error)) return false;
  const std::string stem = name.substr(0, name.size() - 4);
  for (int n = 1; n < 1000; ++n) {
    path = folder + "/" + (n == 1 ? name : stem + "-" + std::to_string(n) + ".txt");
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
      return true;
    }
    if (errno != EEXIST) {
      error = "cannot create " + path + ": " + std::strerror(errno);
      return false;
    }
  }
  error = "too many snapshots named " + name;
  return false;
}

bool WriteSnapshot(JobHost& host, const std::vector<StoredGrant>& users, const SnapshotPlace& place,
                   std::string& path, std::string& error) {
  Date date;
  TimeOfDay time;
  CurrentDateTime(date, time);
  const std::string folder = place.folder.empty() ? SnapshotFolder() : place.folder;
  if (!ReserveSnapshotFile(folder, SnapshotFileName(host.Address(), date, time), path, error)) {
    return false;
  }
  std::vector<std::string> lines{GrantHeaderLine1(host.Address(), date, time), GrantHeaderLine2(),
                                 GrantHeaderLine3()};
  for (const StoredGrant& u : users) lines.push_back(GrantUserLine(u.user));
  return WriteLines(path, lines, error);
}

bool TakeSnapshot(Link& link, JobHost& host, const SnapshotPlace& place, Snapshot& snapshot) {
  std::string error;
  snapshot = {};
  const bool ok =
      ReadStoredGrants(link, host, place.passwords, place.limits, snapshot.users, error) &&
      WriteSnapshot(host, snapshot.users, place, snapshot.path, error);
  if (!ok) {
    host.AddErrorLine("  保存快照失败：" + error);
    return false;
  }
  host.AddLine("  已保存快照（" + std::to_string(snapshot.users.size()) + " 个用户）：" +
               snapshot.path);
  return true;
}

bool WriteBesideSnapshot(const std::string& snapshot_path, const std::string& suffix,
                         const std::vector<std::string>& lines, std::string& path,
                         std::string& error) {
  path = snapshot_path.substr(0, snapshot_path.size() - 4) + "-" + suffix + ".txt";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = "cannot create " + path + ": " + std::strerror(errno);
    return false;
  }
  ::close(fd);
  return WriteLines(path, lines, error);
}

std::vector<SnapshotEntry> ListSnapshots(const std::string& folder,
                                         std::optional<ControllerAddress> only) {
  std::vector<std::pair<int, SnapshotEntry>> found;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return {};
  while (const dirent* e = ::readdir(dir)) {
    SnapshotEntry entry;
    int sequence = 1;
    if (!ParseSnapshotName(e->d_name, entry.address, entry.taken, sequence)) continue;
    if (only && !(only->group == entry.address.group && only->id == entry.address.id)) continue;
    entry.path = folder + "/" + e->d_name;
    found.emplace_back(sequence, std::move(entry));
  }
  ::closedir(dir);
  // Within one second the numbered names follow the first in the order taken.
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    if (a.second.taken != b.second.taken) return a.second.taken < b.second.taken;
    if (a.first != b.first) return a.first < b.first;
    return a.second.path < b.second.path;
  });
  std::vector<SnapshotEntry> entries;
  for (auto& [sequence, entry] : found) {
    entry.users = CountUserLines(entry.path);
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace rt8100::jobs
