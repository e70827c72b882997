#pragma once
// Whether the configuration window may read the stored settings at all. The settings folder is
// private to root (0700): a window started by another user would otherwise find "no settings"
// and show the defaults as if they were the server's.
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>

namespace tarvox {

// Why the settings in AFolder cannot be read ("<path>: Permission denied"), or nullopt when they
// can (a folder or value that does not exist yet is readable: it holds the defaults).
std::optional<std::string> StoredSettingsUnreadable(const std::filesystem::path& AFolder,
                                                    std::initializer_list<const char*> AValues);

}  // namespace tarvox
