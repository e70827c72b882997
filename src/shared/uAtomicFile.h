#pragma once
// Writes a whole file so that a crash at any moment leaves either the old or the new content:
// a temporary file beside the target, fsync, rename over the target, fsync of the folder.
#include <sys/types.h>

#include <filesystem>
#include <string_view>

namespace tarvox {

// Returns false (and leaves the old file untouched) on any failure. AMode applies to the new file.
bool WriteFileAtomically(const std::filesystem::path& ATarget, std::string_view AContent,
                         mode_t AMode = 0644);

// Folders that hold secrets (settings, password digests, stored host passwords) belong to the
// server's account alone: the folder 0700, its files 0600.
inline constexpr mode_t kPrivateFolderMode = 0700;
inline constexpr mode_t kPrivateFileMode = 0600;
// Creates AFolder with its missing parents and gives it kPrivateFolderMode. False when it is no
// folder afterwards.
bool PreparePrivateFolder(const std::filesystem::path& AFolder);
// For a folder made by an older version with wider modes: when AFolder exists, gives it
// kPrivateFolderMode and takes every access of group and others from the files in it.
void TightenPrivateFolder(const std::filesystem::path& AFolder);

}  // namespace tarvox
