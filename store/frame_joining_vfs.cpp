#include "store/frame_joining_vfs.h"

#include <sqlite3.h>

#include <cstddef>
#include <cstring>
#include <mutex>
#include <vector>

namespace rt8100::store::detail {

namespace {

// A log's header (32 bytes) and a frame's (24) are the writes held back;
// anything larger goes out at once.
constexpr int kLargestHeld = 64;

struct JoiningFile {
  sqlite3_file base;  // its methods are kMethods
  sqlite3_file* real;
  bool is_log;
  int held_bytes;
  sqlite3_int64 held_at;
  unsigned char held[kLargestHeld];
  // A failed write of held bytes noticed where SQLite takes no answer (the
  // barrier before it publishes a commit): returned by the next call that
  // can carry it.
  int deferred_error;
  std::vector<unsigned char>* joined;  // header and page, written as one
};

sqlite3_vfs* RealVfs(sqlite3_vfs* vfs) {
  return static_cast<sqlite3_vfs*>(vfs->pAppData);
}
JoiningFile* Of(sqlite3_file* file) {
  return reinterpret_cast<JoiningFile*>(file);
}

// Writes what is held.
int Release(JoiningFile* f) {
  if (f->held_bytes == 0) return SQLITE_OK;
  const int n = f->held_bytes;
  f->held_bytes = 0;
  return f->real->pMethods->xWrite(f->real, f->held, n, f->held_at);
}

int ReleaseOrDeferred(JoiningFile* f) {
  const int rc = Release(f);
  if (rc != SQLITE_OK) return rc;
  const int deferred = f->deferred_error;
  f->deferred_error = SQLITE_OK;
  return deferred;
}

int Close(sqlite3_file* file) {
  JoiningFile* f = Of(file);
  const int released = ReleaseOrDeferred(f);
  const int rc = f->real->pMethods->xClose(f->real);
  delete f->joined;
  f->joined = nullptr;
  return released != SQLITE_OK ? released : rc;
}

int Write(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
  JoiningFile* f = Of(file);
  if (f->deferred_error != SQLITE_OK) return ReleaseOrDeferred(f);
  if (!f->is_log) return f->real->pMethods->xWrite(f->real, data, amount, offset);
  const bool follows = f->held_bytes > 0 && offset == f->held_at + f->held_bytes;
  if (f->held_bytes > 0 && !follows) {
    if (const int rc = Release(f); rc != SQLITE_OK) return rc;
  }
  if (amount <= kLargestHeld - f->held_bytes) {
    if (f->held_bytes == 0) f->held_at = offset;
    std::memcpy(f->held + f->held_bytes, data, static_cast<std::size_t>(amount));
    f->held_bytes += amount;
    return SQLITE_OK;
  }
  if (f->held_bytes == 0) return f->real->pMethods->xWrite(f->real, data, amount, offset);
  // The page after its header: one write.
  std::vector<unsigned char>& joined = *f->joined;
  joined.resize(static_cast<std::size_t>(f->held_bytes + amount));
  std::memcpy(joined.data(), f->held, static_cast<std::size_t>(f->held_bytes));
  std::memcpy(joined.data() + f->held_bytes, data, static_cast<std::size_t>(amount));
  const sqlite3_int64 at = f->held_at;
  f->held_bytes = 0;
  return f->real->pMethods->xWrite(f->real, joined.data(), static_cast<int>(joined.size()), at);
}

// Every other call of a file: what is held is written first, so that no
// read, flush, lock or size question ever misses a held byte.
template <auto kCall, typename... Args>
int ReleaseThen(sqlite3_file* file, Args... args) {
  JoiningFile* f = Of(file);
  if (const int rc = ReleaseOrDeferred(f); rc != SQLITE_OK) return rc;
  return (f->real->pMethods->*kCall)(f->real, args...);
}

// Questions about the device, which no held byte changes.
template <auto kCall>
int Ask(sqlite3_file* file) {
  JoiningFile* f = Of(file);
  return (f->real->pMethods->*kCall)(f->real);
}

// SQLite publishes a commit to other readers after this barrier: nothing
// of it may still be held here.
void ShmBarrier(sqlite3_file* file) {
  JoiningFile* f = Of(file);
  if (const int rc = Release(f); rc != SQLITE_OK && f->deferred_error == SQLITE_OK) {
    f->deferred_error = rc;
  }
  f->real->pMethods->xShmBarrier(f->real);
}

using M = sqlite3_io_methods;
const sqlite3_io_methods kMethods = {
    3,
    Close,
    ReleaseThen<&M::xRead>,
    Write,
    ReleaseThen<&M::xTruncate>,
    ReleaseThen<&M::xSync>,
    ReleaseThen<&M::xFileSize>,
    ReleaseThen<&M::xLock>,
    ReleaseThen<&M::xUnlock>,
    ReleaseThen<&M::xCheckReservedLock>,
    ReleaseThen<&M::xFileControl>,
    Ask<&M::xSectorSize>,
    Ask<&M::xDeviceCharacteristics>,
    ReleaseThen<&M::xShmMap>,
    ReleaseThen<&M::xShmLock>,
    ShmBarrier,
    ReleaseThen<&M::xShmUnmap>,
    ReleaseThen<&M::xFetch>,
    ReleaseThen<&M::xUnfetch>,
};

int Open(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* out_flags) {
  JoiningFile* f = Of(file);
  sqlite3_vfs* real_vfs = RealVfs(vfs);
  f->base.pMethods = nullptr;
  f->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + sizeof(JoiningFile));
  const int rc = real_vfs->xOpen(real_vfs, name, f->real, flags, out_flags);
  if (rc != SQLITE_OK) return rc;
  // Methods below version 3 would leave shared memory and fetches to
  // SQLite's guesses; the default VFS on this system has them all.
  if (f->real->pMethods == nullptr || f->real->pMethods->iVersion < 3) {
    if (f->real->pMethods != nullptr) f->real->pMethods->xClose(f->real);
    return SQLITE_CANTOPEN;
  }
  f->is_log = (flags & SQLITE_OPEN_WAL) != 0;
  f->held_bytes = 0;
  f->held_at = 0;
  f->deferred_error = SQLITE_OK;
  f->joined = new std::vector<unsigned char>();
  f->base.pMethods = &kMethods;
  return SQLITE_OK;
}

// The VFS's other calls are the default's, with its own object.
template <auto kCall>
struct ToReal;
template <typename R, typename... Args, R (*sqlite3_vfs::*kCall)(sqlite3_vfs*, Args...)>
struct ToReal<kCall> {
  static R Call(sqlite3_vfs* vfs, Args... args) {
    return (RealVfs(vfs)->*kCall)(RealVfs(vfs), args...);
  }
};

const char* Register() {
  static sqlite3_vfs vfs;
  sqlite3_vfs* real = sqlite3_vfs_find(nullptr);
  if (real == nullptr || real->iVersion < 3) return nullptr;
  vfs = *real;
  vfs.szOsFile = static_cast<int>(sizeof(JoiningFile)) + real->szOsFile;
  vfs.pNext = nullptr;
  vfs.zName = "rt8100-frame-joining";
  vfs.pAppData = real;
  using V = sqlite3_vfs;
  vfs.xOpen = Open;
  vfs.xDelete = ToReal<&V::xDelete>::Call;
  vfs.xAccess = ToReal<&V::xAccess>::Call;
  vfs.xFullPathname = ToReal<&V::xFullPathname>::Call;
  // The optional calls only where the default has them.
  vfs.xDlOpen = real->xDlOpen != nullptr ? ToReal<&V::xDlOpen>::Call : nullptr;
  vfs.xDlError = real->xDlError != nullptr ? ToReal<&V::xDlError>::Call : nullptr;
  vfs.xDlSym = real->xDlSym != nullptr ? ToReal<&V::xDlSym>::Call : nullptr;
  vfs.xDlClose = real->xDlClose != nullptr ? ToReal<&V::xDlClose>::Call : nullptr;
  vfs.xRandomness = ToReal<&V::xRandomness>::Call;
  vfs.xSleep = ToReal<&V::xSleep>::Call;
  vfs.xCurrentTime = ToReal<&V::xCurrentTime>::Call;
  vfs.xGetLastError = real->xGetLastError != nullptr ? ToReal<&V::xGetLastError>::Call : nullptr;
  vfs.xCurrentTimeInt64 =
      real->xCurrentTimeInt64 != nullptr ? ToReal<&V::xCurrentTimeInt64>::Call : nullptr;
  vfs.xSetSystemCall = real->xSetSystemCall != nullptr ? ToReal<&V::xSetSystemCall>::Call : nullptr;
  vfs.xGetSystemCall = real->xGetSystemCall != nullptr ? ToReal<&V::xGetSystemCall>::Call : nullptr;
  vfs.xNextSystemCall =
      real->xNextSystemCall != nullptr ? ToReal<&V::xNextSystemCall>::Call : nullptr;
  return sqlite3_vfs_register(&vfs, 0) == SQLITE_OK ? vfs.zName : nullptr;
}

}  // namespace

const char* FrameJoiningVfs() {
  static const char* const name = Register();
  return name;
}

}  // namespace rt8100::store::detail
