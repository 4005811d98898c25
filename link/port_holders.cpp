/*
 * Finds the processes that keep a serial line busy and words them for the operator. The search
 * goes from firm evidence to circumstantial: a lock file's living PID, then the flock listed in
 * /proc/locks, then a walk over the descriptors under /proc. The first source that answers ends
 * it. The result is a snapshot, as a process may exit or open the line meanwhile.
 */
#include "link/port_holders.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "link/serial_port.h"

namespace rt8100 {

namespace {

// Signal 0 delivers nothing and only tests that the PID exists. EPERM also means alive: the
// process is there but belongs to another user.
bool ProcessAlive(long pid) {
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

// A process that has gone leaves the stream unopened and the name empty, which the texts below
// then omit.
std::string ProgramName(long pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

// Picks the PID entries of /proc and the descriptor entries of fd, passing over "self", "." and
// "..".
bool AllDigits(const char* text) {
  if (*text == '\0') return false;
  for (; *text != '\0'; ++text) {
    if (*text < '0' || *text > '9') return false;
  }
  return true;
}

// The process holding a flock on the device node: /proc/locks names the
// lock's file as MAJOR:MINOR:INODE (hexadecimal device numbers) of the
// file system the node lives on.
long DeviceLockHolder(const struct stat& node) {
  std::ifstream locks("/proc/locks");
  char where[64];
  // st_dev, not st_rdev: the lock belongs to the node as a file. Device 0:5 with inode 300 gives
  // "00:05:300", the inode in decimal.
  std::snprintf(where, sizeof where, "%02x:%02x:%lu", major(node.st_dev), minor(node.st_dev),
                static_cast<unsigned long>(node.st_ino));
  for (std::string line; std::getline(locks, line);) {
    std::istringstream fields(line);
    std::string number, kind, mode, access, file;
    long pid = 0;
    if (!(fields >> number >> kind)) continue;
    // A blocked waiter is listed as "-> FLOCK ..." after its holder.
    if (number == "->" || kind != "FLOCK") continue;
    if (!(fields >> mode >> access >> pid >> file)) continue;
    // Requiring a positive PID keeps 0 free to mean that no holder was found.
    if (file == where && pid > 0) return pid;
  }
  return 0;
}

// Every other process with a descriptor on the character device `rdev`.
std::vector<long> OpenersOf(dev_t rdev) {
  std::vector<long> found;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return found;
  const long self = ::getpid();
  while (const dirent* entry = ::readdir(proc)) {
    if (!AllDigits(entry->d_name)) continue;
    const long pid = std::strtol(entry->d_name, nullptr, 10);
    if (pid == self) continue;
    const std::string fd_dir = std::string("/proc/") + entry->d_name + "/fd";
    DIR* fds = ::opendir(fd_dir.c_str());
    if (fds == nullptr) continue;  // another user's process, or gone
    while (const dirent* fd = ::readdir(fds)) {
      if (!AllDigits(fd->d_name)) continue;
      struct stat st {};
      // stat follows the descriptor's link to the open file, and comparing device numbers finds
      // the line even if it was opened under another name.
      if (::stat((fd_dir + "/" + fd->d_name).c_str(), &st) == 0 && S_ISCHR(st.st_mode) &&
          st.st_rdev == rdev) {
        found.push_back(pid);
        // One match is enough; going on would list a process once for each descriptor it has on
        // the line.
        break;
      }
    }
    ::closedir(fds);
  }
  ::closedir(proc);
  return found;
}

}  // namespace

std::vector<PortHolder> FindPortHolders(const std::string& device) {
  std::vector<PortHolder> holders;
  auto add = [&holders](long pid) { holders.push_back({pid, ProgramName(pid)}); };
  if (const std::string lock = LockFilePath(device); !lock.empty()) {
    const long pid = LockFilePid(lock);
    // A lock file may outlive its program, so its PID counts only while that process exists.
    if (pid > 0 && ProcessAlive(pid)) {
      add(pid);
      return holders;
    }
  }
  struct stat node {};
  if (::stat(device.c_str(), &node) != 0 || !S_ISCHR(node.st_mode)) return holders;
  if (const long pid = DeviceLockHolder(node); pid > 0) {
    add(pid);
    return holders;
  }
  for (long pid : OpenersOf(node.st_rdev)) add(pid);
  return holders;
}

// Each form must begin with "port in use": SerialPort::Fail sets EBUSY by that prefix. Holders 12
// (minicom) and 34 without a name give "port in use by PID 12 (minicom), PID 34".
std::string PortInUseText(const std::vector<PortHolder>& holders) {
  if (holders.empty()) return "port in use by another program";
  std::string text = "port in use by ";
  for (std::size_t i = 0; i < holders.size(); ++i) {
    if (i > 0) text += ", ";
    text += "PID " + std::to_string(holders[i].pid);
    if (!holders[i].program.empty()) text += " (" + holders[i].program + ")";
  }
  return text;
}

std::string PortInUseTextChinese(const std::vector<PortHolder>& holders) {
  if (holders.empty()) return "被其他程序占用";
  std::string text = "被进程 ";
  for (std::size_t i = 0; i < holders.size(); ++i) {
    if (i > 0) text += "、";
    text += std::to_string(holders[i].pid);
    if (!holders[i].program.empty()) text += "（" + holders[i].program + "）";
  }
  return text + "占用";
}

}  // namespace rt8100
