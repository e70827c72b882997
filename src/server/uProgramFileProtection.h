#pragma once
// The console program and the language files beside the server are started or read on behalf of
// users, so they must not be replaceable by them: each is given to root (when the server runs as
// root) and loses write access for group and others. Failures are ignored file by file.
#include <filesystem>

namespace tarvox {

// Protects "*.ls" files, "*.so" files and the console program in AFolder (empty: the folder of
// the running executable). Returns how many files were protected.
int ProtectProgramFiles(const std::filesystem::path& AFolder = {});

}  // namespace tarvox
