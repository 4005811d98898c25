// Preloaded into a collector by the power-cut test: writes down, in the order
// the process makes them, what reaches the files under one folder and the
// link, so that the test can rebuild what a power cut at any moment could
// have left on the disk.
//
// RT8100_POWERCUT_ROOT names the folder (absolute; only paths under it are
// written down), RT8100_POWERCUT_TRACE the trace file. Each entry is
//   u8 op, u32 path length, path, i64 offset, u64 data length, data
// with the ops:
//   'W' data written at offset      'T' truncated to offset
//   'S' fsync or fdatasync          'R' sync_file_range (no barrier)
//   'C' file created                'M' folder made
//   'N' renamed to the path in data 'U' unlinked
//   'L' bytes written to a socket (the link), path empty
// The trace is written with the raw system call, so that the shim never
// sees its own writes.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int trace_fd = -2;  // -2: not yet opened; -1: not tracing
const char* root = nullptr;
std::size_t root_length = 0;
thread_local bool inside = false;

template <typename F>
F Real(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

void RawWrite(const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const long wrote = syscall(SYS_write, trace_fd, p, size);
    if (wrote <= 0) return;
    p += wrote;
    size -= static_cast<std::size_t>(wrote);
  }
}

bool Tracing() {
  if (trace_fd == -2) {
    const char* path = std::getenv("RT8100_POWERCUT_TRACE");
    root = std::getenv("RT8100_POWERCUT_ROOT");
    trace_fd = -1;
    if (path != nullptr && root != nullptr) {
      root_length = std::strlen(root);
      trace_fd = static_cast<int>(
          syscall(SYS_openat, AT_FDCWD, path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
    }
  }
  return trace_fd >= 0 && !inside;
}

bool UnderRoot(const char* path) {
  return path != nullptr && std::strncmp(path, root, root_length) == 0 &&
         (path[root_length] == '/' || path[root_length] == '\0');
}

void Entry(char op, const char* path, std::int64_t offset, const void* data, std::uint64_t size) {
  const std::uint32_t length = path != nullptr ? static_cast<std::uint32_t>(std::strlen(path)) : 0;
  RawWrite(&op, 1);
  RawWrite(&length, sizeof length);
  RawWrite(path, length);
  RawWrite(&offset, sizeof offset);
  RawWrite(&size, sizeof size);
  if (size > 0) RawWrite(data, size);
}

// The path of an open file, when it lies under the root.
bool PathOf(int fd, char* out, std::size_t size) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t got = ::readlink(link, out, size - 1);
  if (got <= 0) return false;
  out[got] = '\0';
  return UnderRoot(out);
}

bool IsSocket(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

struct Guard {
  Guard() { inside = true; }
  ~Guard() { inside = false; }
};

bool Exists(const char* path) {
  return syscall(SYS_faccessat, AT_FDCWD, path, F_OK, 0) == 0;
}

int OpenTraced(const char* name, const char* path, int flags, mode_t mode, int dirfd, bool at) {
  const bool traced = Tracing() && path != nullptr && path[0] == '/' && UnderRoot(path);
  const bool fresh = traced && (flags & O_CREAT) != 0 && !Exists(path);
  int fd;
  {
    Guard guard;
    if (at) {
      fd = Real<int (*)(int, const char*, int, ...)>(name)(dirfd, path, flags, mode);
    } else {
      fd = Real<int (*)(const char*, int, ...)>(name)(path, flags, mode);
    }
  }
  if (fd >= 0 && fresh) Entry('C', path, 0, nullptr, 0);
  if (fd >= 0 && traced && (flags & O_TRUNC) != 0 && !fresh) Entry('T', path, 0, nullptr, 0);
  return fd;
}

void AfterWrite(int fd, const void* data, ssize_t wrote, std::int64_t offset) {
  if (wrote <= 0) return;
  char path[4096];
  if (PathOf(fd, path, sizeof path)) {
    Guard guard;
    if (offset < 0) offset = ::lseek(fd, 0, SEEK_CUR) - wrote;
    Entry('W', path, offset, data, static_cast<std::uint64_t>(wrote));
  } else if (IsSocket(fd)) {
    Entry('L', nullptr, 0, data, static_cast<std::uint64_t>(wrote));
  }
}

void AfterSync(int fd, char op) {
  char path[4096];
  if (PathOf(fd, path, sizeof path)) Entry(op, path, 0, nullptr, 0);
}

mode_t ModeOf(int flags, va_list args) {
  return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeOf(flags, args);
  va_end(args);
  return OpenTraced("open", path, flags, mode, 0, false);
}

int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeOf(flags, args);
  va_end(args);
  return OpenTraced("open64", path, flags, mode, 0, false);
}

int openat(int dirfd, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeOf(flags, args);
  va_end(args);
  return OpenTraced("openat", path, flags, mode, dirfd, true);
}

int openat64(int dirfd, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeOf(flags, args);
  va_end(args);
  return OpenTraced("openat64", path, flags, mode, dirfd, true);
}

ssize_t write(int fd, const void* data, size_t size) {
  const ssize_t wrote = Real<ssize_t (*)(int, const void*, size_t)>("write")(fd, data, size);
  if (Tracing()) AfterWrite(fd, data, wrote, -1);
  return wrote;
}

ssize_t pwrite(int fd, const void* data, size_t size, off_t offset) {
  const ssize_t wrote =
      Real<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite")(fd, data, size, offset);
  if (Tracing()) AfterWrite(fd, data, wrote, offset);
  return wrote;
}

ssize_t pwrite64(int fd, const void* data, size_t size, off64_t offset) {
  const ssize_t wrote =
      Real<ssize_t (*)(int, const void*, size_t, off64_t)>("pwrite64")(fd, data, size, offset);
  if (Tracing()) AfterWrite(fd, data, wrote, offset);
  return wrote;
}

ssize_t send(int fd, const void* data, size_t size, int flags) {
  const ssize_t sent =
      Real<ssize_t (*)(int, const void*, size_t, int)>("send")(fd, data, size, flags);
  if (Tracing() && sent > 0) Entry('L', nullptr, 0, data, static_cast<std::uint64_t>(sent));
  return sent;
}

int ftruncate(int fd, off_t size) {
  const int r = Real<int (*)(int, off_t)>("ftruncate")(fd, size);
  char path[4096];
  if (r == 0 && Tracing() && PathOf(fd, path, sizeof path)) Entry('T', path, size, nullptr, 0);
  return r;
}

int ftruncate64(int fd, off64_t size) {
  const int r = Real<int (*)(int, off64_t)>("ftruncate64")(fd, size);
  char path[4096];
  if (r == 0 && Tracing() && PathOf(fd, path, sizeof path)) Entry('T', path, size, nullptr, 0);
  return r;
}

int fsync(int fd) {
  const int r = Real<int (*)(int)>("fsync")(fd);
  if (r == 0 && Tracing()) AfterSync(fd, 'S');
  return r;
}

int fdatasync(int fd) {
  const int r = Real<int (*)(int)>("fdatasync")(fd);
  if (r == 0 && Tracing()) AfterSync(fd, 'S');
  return r;
}

int sync_file_range(int fd, off64_t offset, off64_t size, unsigned int flags) {
  const int r = Real<int (*)(int, off64_t, off64_t, unsigned int)>("sync_file_range")(fd, offset,
                                                                                      size, flags);
  if (r == 0 && Tracing()) AfterSync(fd, 'R');
  return r;
}

int unlink(const char* path) {
  const int r = Real<int (*)(const char*)>("unlink")(path);
  if (r == 0 && Tracing() && UnderRoot(path)) Entry('U', path, 0, nullptr, 0);
  return r;
}

int unlinkat(int dirfd, const char* path, int flags) {
  const int r = Real<int (*)(int, const char*, int)>("unlinkat")(dirfd, path, flags);
  if (r == 0 && Tracing() && UnderRoot(path)) Entry('U', path, 0, nullptr, 0);
  return r;
}

int rename(const char* from, const char* to) {
  const int r = Real<int (*)(const char*, const char*)>("rename")(from, to);
  if (r == 0 && Tracing() && UnderRoot(from)) Entry('N', from, 0, to, std::strlen(to));
  return r;
}

int renameat(int fromfd, const char* from, int tofd, const char* to) {
  const int r =
      Real<int (*)(int, const char*, int, const char*)>("renameat")(fromfd, from, tofd, to);
  if (r == 0 && Tracing() && UnderRoot(from)) Entry('N', from, 0, to, std::strlen(to));
  return r;
}

int mkdir(const char* path, mode_t mode) {
  const int r = Real<int (*)(const char*, mode_t)>("mkdir")(path, mode);
  if (r == 0 && Tracing() && UnderRoot(path)) Entry('M', path, 0, nullptr, 0);
  return r;
}

}  // extern "C"
