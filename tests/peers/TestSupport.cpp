#include "TestSupport.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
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
  // With a zero timeout this is the only check; otherwise it catches a condition that came true
  // during the last sleep.
  return ACondition();
}

TTempFolder::TTempFolder(const std::string& APrefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (APrefix + "-XXXXXX")).string();
  // mkdtemp writes the final name into the string itself. On failure FPath stays empty and the
  // destructor removes nothing.
  if (::mkdtemp(pattern.data())) FPath = pattern;
}

TTempFolder::~TTempFolder() {
  std::error_code ignored;
  if (!FPath.empty()) std::filesystem::remove_all(FPath, ignored);
}

std::string FileText(const std::filesystem::path& APath) {
  std::ifstream file(APath, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

std::string FolderText(const std::filesystem::path& AFolder) {
  std::string all;
  std::error_code error;
  for (std::filesystem::recursive_directory_iterator it(AFolder, error), end; !error && it != end;
       it.increment(error)) {
    if (it->is_regular_file()) all += FileText(it->path());
  }
  return all;
}

TScopedEnv::TScopedEnv(const std::string& AName, const std::string& AValue) : FName(AName) {
  if (const char* old = std::getenv(AName.c_str())) FOld = old;
  ::setenv(AName.c_str(), AValue.c_str(), 1);
}

TScopedEnv::~TScopedEnv() {
  if (FOld) {
    ::setenv(FName.c_str(), FOld->c_str(), 1);
  } else {
    ::unsetenv(FName.c_str());
  }
}

TTestThread::TTestThread(std::function<void()> ABody, std::function<void()> AUnblock)
    : FUnblock(std::move(AUnblock)), FThread(std::move(ABody)) {}

TTestThread::~TTestThread() {
  if (!FThread.joinable()) return;
  if (FUnblock) FUnblock();
  FThread.join();
}

void TTestThread::Join() {
  if (FThread.joinable()) FThread.join();
}

void DieWithParent(pid_t AParent) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // The parent may have ended before the request took effect.
  if (::getppid() != AParent) ::_exit(127);
}

}  // namespace tarvox
