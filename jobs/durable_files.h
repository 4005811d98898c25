// What it takes for a file to outlive a power cut on a Linux file system: its
// data reaches the disk with its own fsync or fdatasync, but its name (a new
// file, a new folder, a rename) only once the folder that holds it has been
// flushed as well.
#pragma once

#include <string>

namespace rt8100::jobs {

// Flushes the folder `dir` (its entries). False with a reason.
bool SyncFolder(const std::string& dir, std::string& error);

// Flushes the folder that holds `path` ("." for a bare name).
bool SyncFolderOf(const std::string& path, std::string& error);

}  // namespace rt8100::jobs
