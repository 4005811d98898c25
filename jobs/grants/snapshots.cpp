/*
 * Keeps a controller's users in private grant files and lists the files kept. TakeSnapshot reads
 * the users over the link first; only then does WriteSnapshot pick the link's folder, reserve a
 * fresh name in it and fill the file, and a step that fails ends the chain with its reason in
 * `error`. Address, time and sequence live in the file name, so ListSnapshots gets them by parsing
 * names and opens a snapshot only to count its users. The code that builds names and the code that
 * parses them must therefore change together.
 */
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
#include "link/controller_identity.h"

namespace rt8100::jobs {

namespace {

bool MakeFolder(const std::string& folder, std::string& error) {
  // Parents are made as mkdir -p makes them; only the snapshot folder itself
  // is taken to 0700, as the parents may be the operator's own.
  for (std::size_t at = 1; at <= folder.size(); ++at) {
    // A part ends at a "/" or at the end of the path: "/a/b" is made as "/a", then "/a/b".
    // Starting at 1 keeps the leading "/" from giving an empty first part.
    if (at != folder.size() && folder[at] != '/') continue;
    const std::string part = folder.substr(0, at);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
      error = "cannot create " + part + ": " + std::strerror(errno);
      return false;
    }
  }
  // EEXIST passes above even when a plain file holds the name, so the result is checked to be a
  // folder. An empty `folder` skips the loop and fails here.
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    error = folder + " is not a folder";
    return false;
  }
  // Only a mode with group or other bits is changed: 0755 & 0077 leaves 0055 and brings the chmod,
  // 0700 leaves 0 and does not.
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
  // %n is not counted in the result, hence 3. For "controller-0-1-20261216T003052-2.txt", `used`
  // is 30 and the rest "-2.txt" gives sequence 2; without a "-N" the sequence stays 1, as for the
  // first file of a second.
  if (std::sscanf(name.c_str(), "controller-%u-%u-%15[0-9T]%n", &group, &id, stamp, &used) != 3) {
    return false;
  }
  const std::string s = stamp;
  // The scan set takes digits and T in any order and may stop short of 15 characters, so the
  // length and the place of the T are checked before the stamp is cut up.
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

// A file that cannot be read counts as 0 users, so it still appears in the listing.
int CountUserLines(const std::string& path) {
  std::vector<std::string> lines;
  std::string error;
  if (!ReadGrantFile(path, lines, error)) return 0;
  return static_cast<int>(std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
    return ClassifyGrantLine(TrimGrantLine(l)) == GrantLineKind::kUser;
  }));
}

constexpr const char* kLinkNameFile = ".link";

std::string LinkOfFolder(const std::string& folder) {
  std::string name;
  if (FILE* f = std::fopen((folder + "/" + kLinkNameFile).c_str(), "re")) {
    char buffer[512] = {};
    if (std::fgets(buffer, sizeof buffer, f) != nullptr) name = buffer;
    std::fclose(f);
  }
  while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
  return name;
}

// lstat does not follow symbolic links, so a link to a folder is no folder here and ListSnapshots
// does not descend through it.
bool IsFolder(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The folder of `link` under `base`, made on first use. Then the address's
// snapshots taken before snapshots had a folder per link are moved into it:
// from now on they are this controller's.
bool LinkFolder(const std::string& base, const std::string& link, ControllerAddress address,
                std::string& folder, std::string& error) {
  if (link.empty()) {
    folder = base;
    return MakeFolder(folder, error);
  }
  folder = base + "/" + LinkFolderName(link);
  // Must be asked before MakeFolder, which creates the folder: the name file and the move below
  // belong to the first use only.
  const bool first = !IsFolder(folder);
  if (!MakeFolder(folder, error)) return false;
  if (!first) return true;
  if (FILE* f = std::fopen((folder + "/" + kLinkNameFile).c_str(), "we")) {
    std::fputs((link + "\n").c_str(), f);
    std::fclose(f);
  }
  // The closing "-" keeps address 0:1 from also taking the files of 0:10, whose names begin
  // "controller-0-10-".
  const std::string prefix =
      "controller-" + std::to_string(address.group) + "-" + std::to_string(address.id) + "-";
  if (DIR* dir = ::opendir(base.c_str())) {
    while (const dirent* e = ::readdir(dir)) {
      const std::string name = e->d_name;
      if (!name.starts_with(prefix) || !name.ends_with(".txt")) continue;
      ::rename((base + "/" + name).c_str(), (folder + "/" + name).c_str());
    }
    ::closedir(dir);
  }
  return true;
}

bool WriteLines(const std::string& path, const std::vector<std::string>& lines,
                std::string& error) {
  GrantFileWriter file;
  // The name was reserved 0600; opening it again keeps that mode.
  bool ok = file.Create(path);
  for (std::size_t i = 0; ok && i < lines.size(); ++i) ok = file.WriteLine(lines[i]);
  // Close stands first so that it runs after a failed write too, and its own failure makes the
  // whole file count as failed.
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

// The padding fixes the stamp at 15 characters (8 for the date, the T, 6 for the time), which
// ParseSnapshotName insists on.
std::string SnapshotFileName(ControllerAddress address, const Date& date, const TimeOfDay& time) {
  return "controller-" + std::to_string(address.group) + "-" + std::to_string(address.id) + "-" +
         ZeroPadded(date.year, 4) + ZeroPadded(date.month, 2) + ZeroPadded(date.day, 2) + "T" +
         ZeroPadded(time.hour, 2) + ZeroPadded(time.minute, 2) + ZeroPadded(time.second, 2) +
         ".txt";
}

bool ReserveSnapshotFile(const std::string& folder, const std::string& name, std::string& path,
                         std::string& error) {
  if (!MakeFolder(folder, error)) return false;
  // `name` must end in ".txt": the last four characters are cut off without a look at them.
  const std::string stem = name.substr(0, name.size() - 4);
  for (int n = 1; n < 1000; ++n) {
    path = folder + "/" + (n == 1 ? name : stem + "-" + std::to_string(n) + ".txt");
    // O_EXCL makes the test for a free name and its creation one step, so an existing snapshot is
    // never opened or emptied. EEXIST moves on to the next number, up to "-999"; another error
    // ends the search.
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
  // The clock is read once, so the file's name and its header are given the same moment.
  CurrentDateTime(date, time);
  std::string folder;
  if (!LinkFolder(place.folder.empty() ? SnapshotFolder() : place.folder, place.link,
                  host.Address(), folder, error) ||
      !ReserveSnapshotFile(folder, SnapshotFileName(host.Address(), date, time), path, error)) {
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
  // `place` belongs to the caller, so the link's name is filled in on a copy; a name the caller
  // set is kept.
  SnapshotPlace here = place;
  if (here.link.empty()) here.link = link.name();
  // The read has to succeed before WriteSnapshot runs, so a read that fails or is stopped leaves
  // no file behind.
  const bool ok =
      ReadStoredGrants(link, host, place.passwords, place.limits, snapshot.users, error) &&
      WriteSnapshot(host, snapshot.users, here, snapshot.path, error);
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
  // "controller-0-1-20261216T003052.txt" with suffix "read-all" becomes
  // "controller-0-1-20261216T003052-read-all.txt". ParseSnapshotName rejects that, so the listing
  // skips it; a suffix of digits alone would be listed as a numbered snapshot.
  path = snapshot_path.substr(0, snapshot_path.size() - 4) + "-" + suffix + ".txt";
  // Unlike a snapshot's name, this one is not reserved: an existing file is emptied and written
  // anew.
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
  // The folder itself holds the snapshots of unknown links; each folder in
  // it, one link's.
  std::vector<std::string> links;
  // Adds the snapshots found in `here` to `found`; with `descend` it also collects subfolders in
  // `links`. A folder that cannot be opened adds nothing, so a listing before the first snapshot
  // is empty.
  const auto scan = [&](const std::string& here, const std::string& link, bool descend) {
    DIR* dir = ::opendir(here.c_str());
    if (dir == nullptr) return;
    while (const dirent* e = ::readdir(dir)) {
      const std::string name = e->d_name;
      SnapshotEntry entry;
      int sequence = 1;
      if (!ParseSnapshotName(name, entry.address, entry.taken, sequence)) {
        if (descend && name != "." && name != ".." && IsFolder(here + "/" + name)) {
          links.push_back(here + "/" + name);
        }
        continue;
      }
      if (only && !(only->group == entry.address.group && only->id == entry.address.id)) continue;
      entry.path = here + "/" + name;
      entry.link = link;
      found.emplace_back(sequence, std::move(entry));
    }
    ::closedir(dir);
  };
  scan(folder, "", true);
  // Links' folders are scanned without descending, so the search ends one level down. One whose
  // name file is missing or empty is listed under its folder name.
  for (const std::string& sub : std::vector<std::string>(links)) {
    const std::string link = LinkOfFolder(sub);
    scan(sub, link.empty() ? sub.substr(sub.rfind('/') + 1) : link, false);
  }
  // Within one second the numbered names follow the first in the order taken.
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    // The fields of `taken` have fixed widths, largest unit first, so comparing the text compares
    // the times.
    if (a.second.taken != b.second.taken) return a.second.taken < b.second.taken;
    if (a.second.link != b.second.link) return a.second.link < b.second.link;
    // Compared as numbers: as text, "-10" would come before "-2".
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
