/*
 * Flushes a folder to disk by opening it read-only and calling fsync on it, and finds the folder
 * of a path for callers that have only the path.
 */
#include "jobs/durable_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace rt8100::jobs {

bool SyncFolder(const std::string& dir, std::string& error) {
  const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    error = dir + ": " + std::strerror(errno);
    return false;
  }
  const bool ok = ::fsync(fd) == 0;
  if (!ok) error = dir + ": cannot flush the folder: " + std::strerror(errno);
  ::close(fd);
  return ok;
}

bool SyncFolderOf(const std::string& path, std::string& error) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return SyncFolder(".", error);
  // For "/a" the slash is at 0 and the cut would be empty, which SyncFolder opens as the current
  // folder; hence the root by name.
  return SyncFolder(slash == 0 ? "/" : path.substr(0, slash), error);
}

}  // namespace rt8100::jobs
