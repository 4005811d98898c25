// A SQLite VFS over the system's default one that writes each log frame
// with one system call.
//
// SQLite writes a write-ahead log frame as two writes: its 24-byte header,
// then the page right after it. A record commits about three frames, and a
// write to the file costs as much in the kernel as the record's own work in
// SQLite: joining each header to its page saves two system calls of about
// ten per record. The bytes, their places in the file and their order are
// SQLite's own; only the header waits in memory for the page that follows.
// Everything else goes to the default VFS as it came.
#pragma once

namespace rt8100::store::detail {

// The VFS's name for sqlite3_open_v2, registered on the first call (not as
// the default); nullptr when it could not be registered, and the default
// VFS serves.
const char* FrameJoiningVfs();

}  // namespace rt8100::store::detail
