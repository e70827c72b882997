#include "uInstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "uProcessRunner.h"
#include "uProgramPaths.h"

namespace tarvox {

TInstanceLock::~TInstanceLock() { Release(); }

TInstanceLock::TInstanceLock(TInstanceLock&& AOther) noexcept : FFd(AOther.FFd) { AOther.FFd = -1; }

TInstanceLock& TInstanceLock::operator=(TInstanceLock&& AOther) noexcept {
  if (this != &AOther) {
    Release();
    FFd = AOther.FFd;
    AOther.FFd = -1;
  }
  return *this;
}

namespace {

constexpr std::string_view kGlobalPrefix = "Global\\";
constexpr std::string_view kLocalPrefix = "Local\\";

// Letters, digits and "._-" of AText; anything else becomes "_".
std::string FileNamePart(std::string_view AText) {
  std::string part;
  for (char c : AText)
    part += (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-') ? c
                                                                                            : '_';
  return part;
}

const char* NonEmptyEnv(const char* AName) {
  const char* value = std::getenv(AName);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

// The user's own runtime folder when the session has one, else the run folder.
std::filesystem::path SessionFolder() {
  if (const char* runtime = NonEmptyEnv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime == '/') {
    struct stat info {};
    if (stat(runtime, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == geteuid())
      return runtime;
  }
  return TProgramPaths::RunDir();
}

}  // namespace

std::string TInstanceLock::SessionTag() {
  const char* session = NonEmptyEnv("XDG_SESSION_ID");
  if (session == nullptr) session = NonEmptyEnv("WAYLAND_DISPLAY");
  if (session == nullptr) session = NonEmptyEnv("DISPLAY");
  // Appended in place: g++ 12 at -O3 reports a false -Wrestrict overlap on "u" + std::string.
  std::string tag = "u";
  tag.append(std::to_string(geteuid())).append("-s");
  return tag.append(FileNamePart(session != nullptr ? session : ""));
}

std::filesystem::path TInstanceLock::LockFilePath(std::string_view AName) {
  const bool local = AName.substr(0, kLocalPrefix.size()) == kLocalPrefix;
  if (local)
    AName.remove_prefix(kLocalPrefix.size());
  else if (AName.substr(0, kGlobalPrefix.size()) == kGlobalPrefix)
    AName.remove_prefix(kGlobalPrefix.size());
  if (AName.empty() || AName == "." || AName == ".." ||
      AName.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos) {
    return {};
  }
  if (local) return SessionFolder() / (std::string(AName) + "-" + SessionTag() + ".lock");
  return TProgramPaths::RunDir() / (std::string(AName) + ".lock");
}

bool TInstanceLock::TryAcquire(std::string_view AName) {
  Release();
  auto path = LockFilePath(AName);
  if (path.empty()) return true;
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  // Another account may own the file; reading is enough to lock it.
  if (fd < 0 && errno == EACCES) fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    DebugOutput("Instance lock " + path.string() + ": " + std::strerror(errno));
    return true;
  }
  // A probe (CheckInstanceEvent with AClose) holds the lock for a moment only; an instance holds
  // it for its life. Waiting out the moment keeps a probe from refusing a starting instance.
  const auto giveUp = std::chrono::steady_clock::now() + kProbeHoldLimit;
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int error = errno;
    if (error == EINTR) continue;
    if (error == EWOULDBLOCK && std::chrono::steady_clock::now() < giveUp) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      continue;
    }
    close(fd);
    if (error == EWOULDBLOCK) return false;
    DebugOutput("Instance lock " + path.string() + ": " + std::strerror(error));
    return true;
  }
  FFd = fd;
  return true;
}

void TInstanceLock::KeepAcrossExec() {
  if (FFd < 0) return;
  int flags = fcntl(FFd, F_GETFD);
  if (flags >= 0) fcntl(FFd, F_SETFD, flags & ~FD_CLOEXEC);
}

void TInstanceLock::Release() {
  if (FFd >= 0) {
    close(FFd);
    FFd = -1;
  }
}

bool CheckInstanceEvent(std::string_view AName, bool AClose) {
  TInstanceLock lock;
  if (!lock.TryAcquire(AName)) return false;
  if (!AClose && lock.Held()) {
    // Kept until the process ends: that is what marks the instance.
    static std::mutex guard;
    static std::vector<TInstanceLock> kept;
    std::lock_guard hold(guard);
    kept.push_back(std::move(lock));
  }
  return true;
}

}  // namespace tarvox
