#include "TestSupport.h"

#include <stdlib.h>

#include <system_error>
#include <thread>

namespace tarvox {

bool WaitUntil(const std::function<bool()>& ACondition, std::chrono::milliseconds ATimeout,
               std::chrono::milliseconds APoll) {
  const auto deadline = std::chrono::steady_clock::now() + ATimeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (ACondition()) return true;
    std::this_thread::sleep_for(APoll);
  }
  return ACondition();
}

TTempFolder::TTempFolder(const std::string& APrefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (APrefix + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data())) FPath = pattern;
}

TTempFolder::~TTempFolder() {
  std::error_code ignored;
  if (!FPath.empty()) std::filesystem::remove_all(FPath, ignored);
}

}  // namespace tarvox
