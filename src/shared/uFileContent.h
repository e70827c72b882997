#pragma once
// Whole files in and whole writes out, for the settings, the logs and the stored books.
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace tarvox {

inline constexpr std::uintmax_t kAnyFileSize = std::numeric_limits<std::uintmax_t>::max();

// The content of the regular file APath; nullopt when it cannot be opened or read, is no regular
// file, or holds more than AMaxSize bytes (checked before it is read and again while reading, so
// a file that grows meanwhile costs no more than AMaxSize).
std::optional<std::string> ReadWholeFile(const std::filesystem::path& APath,
                                         std::uintmax_t AMaxSize = kAnyFileSize);

// Writes all of AData to the file descriptor AFd, going on after short writes and EINTR; false
// on an error. Not for sockets, which want send() with MSG_NOSIGNAL.
bool WriteAllToFd(int AFd, std::string_view AData);

}  // namespace tarvox
