#pragma once
// The process's limit of open files: the relay holds one descriptor per host.

namespace tarvox {

// Raises the soft limit of open files to the hard limit. The main module calls it at start;
// false when the limit could not be read or set.
bool RaiseOpenFilesLimit();

}  // namespace tarvox
