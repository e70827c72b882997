#pragma once
// Writes a whole file so that a crash at any moment leaves either the old or the new content:
// a temporary file beside the target, fsync, rename over the target, fsync of the folder.
#include <filesystem>
#include <string_view>
#include <sys/types.h>

namespace tarvox {

// Returns false (and leaves the old file untouched) on any failure. AMode applies to the new file.
bool WriteFileAtomically(const std::filesystem::path& ATarget, std::string_view AContent,
                         mode_t AMode = 0644);

}  // namespace tarvox
