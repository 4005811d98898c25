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

sqlite3_vfs* RealVfs(sqlite3_vfs* vfs) { return static_cast<sqlite3_vfs*>(vfs->pAppData); }
JoiningFile* Of(sqlite3_file* file) { return reinterpret_cast<JoiningFile*>(file); }

// Writes what is held; every method but the write itself calls this first,
// so that no read, flush, lock or size question ever misses a held byte.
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

int Read(sqlite3_file* file, void* data, int amount, sqlite3_int64 offset) {
  JoiningFile* f = Of(file);
  if (const int rc = ReleaseOrDeferred(f); rc != SQLITE_OK) return rc;
  return f->real->pMethods->xRead(f->real, data, amount, offset);
}

int Truncate(sqlite3_file* file, sqlite3_int64 size) {
  JoiningFile* f = Of(file);
  if (const int rc = ReleaseOrDeferred(f); rc != SQLITE_OK) return rc;
  return f->real->pMethods->xTruncate(f->real, size);
}

int Sync(sqlite3_file* file, int flags) {
  JoiningFile* f = Of(file);
  if (const int rc = ReleaseOrDeferred(f); rc != SQLITE_OK) return rc;
  return f->real->pMethods->xSync(f->real, flags);
}

int FileSize(sqlite3_file* file, sqlite3_int64* size) {
  JoiningFile* f = Of(file);
  if (const int rc = ReleaseOrDeferred(f); rc != SQLITE_OK) return rc;
  return f->real->pMethods->xFileSize(f->real, size);
}

int Lock(sqlite3_file* file, int level) {
  JoiningFile* f = Of(file);
  if (const int rc = ReleaseOrDeferred(f); rc != SQLITE_OK) return rc;
  return f->real->pMethods->xLock(f->real, level);
}

int Unlock(sqlite3_file* file, int level) {
  JoiningFile* f = Of(file);
  if (const int rc = ReleaseOrDeferred(f); rc != SQLITE_OK) return rc;
  return f->real->pMethods->xUnlock(f->real, level);
}

int CheckReservedLock(sqlite3_file* file, int* out) {
  JoiningFile* f = Of(file);
  if (const int rc = ReleaseOrDeferred(f); rc != SQLITE_OK) return rc;
  return f->real->pMethods->xCheckReservedLock(f->real, out);
}

int FileControl(sqlite3_file* file, int op, void* arg) {
  JoiningFile* f = Of(file);
  if (const int rc = ReleaseOrDeferred(f); rc != SQLITE_OK) return rc;
  return f->real->pMethods->xFileControl(f->real, op, arg);
}

int SectorSize(sqlite3_file* file) {
  JoiningFile* f = Of(file);
  return f->real->pMethods->xSectorSize(f->real);
}

int DeviceCharacteristics(sqlite3_file* file) {
  JoiningFile* f = Of(file);
  return f->real->pMethods->xDeviceCharacteristics(f->real);
}

int ShmMap(sqlite3_file* file, int region, int size, int extend, void volatile** out) {
  JoiningFile* f = Of(file);
  if (const int rc = ReleaseOrDeferred(f); rc != SQLITE_OK) return rc;
  return f->real->pMethods->xShmMap(f->real, region, size, extend, out);
}

int ShmLock(sqlite3_file* file, int offset, int n, int flags) {
  JoiningFile* f = Of(file);
  if (const int rc = ReleaseOrDeferred(f); rc != SQLITE_OK) return rc;
  return f->real->pMethods->xShmLock(f->real, offset, n, flags);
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

int ShmUnmap(sqlite3_file* file, int remove) {
  JoiningFile* f = Of(file);
  if (const int rc = ReleaseOrDeferred(f); rc != SQLITE_OK) return rc;
  return f->real->pMethods->xShmUnmap(f->real, remove);
}

int Fetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** out) {
  JoiningFile* f = Of(file);
  if (const int rc = ReleaseOrDeferred(f); rc != SQLITE_OK) return rc;
  return f->real->pMethods->xFetch(f->real, offset, amount, out);
}

int Unfetch(sqlite3_file* file, sqlite3_int64 offset, void* page) {
  JoiningFile* f = Of(file);
  if (const int rc = ReleaseOrDeferred(f); rc != SQLITE_OK) return rc;
  return f->real->pMethods->xUnfetch(f->real, offset, page);
}

const sqlite3_io_methods kMethods = {
    3,        Close,        Read,     Write,   Truncate, Sync,
    FileSize, Lock,         Unlock,   CheckReservedLock, FileControl,
    SectorSize, DeviceCharacteristics, ShmMap, ShmLock, ShmBarrier,
    ShmUnmap, Fetch,        Unfetch,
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

// The VFS's other calls are the default's with its own object.
int Delete(sqlite3_vfs* vfs, const char* name, int sync_dir) {
  return RealVfs(vfs)->xDelete(RealVfs(vfs), name, sync_dir);
}
int Access(sqlite3_vfs* vfs, const char* name, int flags, int* out) {
  return RealVfs(vfs)->xAccess(RealVfs(vfs), name, flags, out);
}
int FullPathname(sqlite3_vfs* vfs, const char* name, int size, char* out) {
  return RealVfs(vfs)->xFullPathname(RealVfs(vfs), name, size, out);
}
void* DlOpen(sqlite3_vfs* vfs, const char* name) {
  return RealVfs(vfs)->xDlOpen(RealVfs(vfs), name);
}
void DlError(sqlite3_vfs* vfs, int size, char* out) {
  RealVfs(vfs)->xDlError(RealVfs(vfs), size, out);
}
void (*DlSym(sqlite3_vfs* vfs, void* handle, const char* symbol))(void) {
  return RealVfs(vfs)->xDlSym(RealVfs(vfs), handle, symbol);
}
void DlClose(sqlite3_vfs* vfs, void* handle) { RealVfs(vfs)->xDlClose(RealVfs(vfs), handle); }
int Randomness(sqlite3_vfs* vfs, int size, char* out) {
  return RealVfs(vfs)->xRandomness(RealVfs(vfs), size, out);
}
int Sleep(sqlite3_vfs* vfs, int microseconds) {
  return RealVfs(vfs)->xSleep(RealVfs(vfs), microseconds);
}
int CurrentTime(sqlite3_vfs* vfs, double* out) {
  return RealVfs(vfs)->xCurrentTime(RealVfs(vfs), out);
}
int GetLastError(sqlite3_vfs* vfs, int size, char* out) {
  return RealVfs(vfs)->xGetLastError(RealVfs(vfs), size, out);
}
int CurrentTimeInt64(sqlite3_vfs* vfs, sqlite3_int64* out) {
  return RealVfs(vfs)->xCurrentTimeInt64(RealVfs(vfs), out);
}
int SetSystemCall(sqlite3_vfs* vfs, const char* name, sqlite3_syscall_ptr call) {
  return RealVfs(vfs)->xSetSystemCall(RealVfs(vfs), name, call);
}
sqlite3_syscall_ptr GetSystemCall(sqlite3_vfs* vfs, const char* name) {
  return RealVfs(vfs)->xGetSystemCall(RealVfs(vfs), name);
}
const char* NextSystemCall(sqlite3_vfs* vfs, const char* name) {
  return RealVfs(vfs)->xNextSystemCall(RealVfs(vfs), name);
}

const char* Register() {
  static sqlite3_vfs vfs;
  sqlite3_vfs* real = sqlite3_vfs_find(nullptr);
  if (real == nullptr || real->iVersion < 3) return nullptr;
  vfs = *real;
  vfs.szOsFile = static_cast<int>(sizeof(JoiningFile)) + real->szOsFile;
  vfs.pNext = nullptr;
  vfs.zName = "rt8100-frame-joining";
  vfs.pAppData = real;
  vfs.xOpen = Open;
  vfs.xDelete = Delete;
  vfs.xAccess = Access;
  vfs.xFullPathname = FullPathname;
  // The optional calls only where the default has them.
  vfs.xDlOpen = real->xDlOpen != nullptr ? DlOpen : nullptr;
  vfs.xDlError = real->xDlError != nullptr ? DlError : nullptr;
  vfs.xDlSym = real->xDlSym != nullptr ? DlSym : nullptr;
  vfs.xDlClose = real->xDlClose != nullptr ? DlClose : nullptr;
  vfs.xRandomness = Randomness;
  vfs.xSleep = Sleep;
  vfs.xCurrentTime = CurrentTime;
  vfs.xGetLastError = real->xGetLastError != nullptr ? GetLastError : nullptr;
  vfs.xCurrentTimeInt64 = real->xCurrentTimeInt64 != nullptr ? CurrentTimeInt64 : nullptr;
  vfs.xSetSystemCall = real->xSetSystemCall != nullptr ? SetSystemCall : nullptr;
  vfs.xGetSystemCall = real->xGetSystemCall != nullptr ? GetSystemCall : nullptr;
  vfs.xNextSystemCall = real->xNextSystemCall != nullptr ? NextSystemCall : nullptr;
  return sqlite3_vfs_register(&vfs, 0) == SQLITE_OK ? vfs.zName : nullptr;
}

}  // namespace

const char* FrameJoiningVfs() {
  static const char* const name = Register();
  return name;
}

}  // namespace rt8100::store::detail
