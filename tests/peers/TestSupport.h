#pragma once
// What every test program shares beside the simulated peers: a bounded real-time wait, a
// temporary folder that cleans up after itself, a file's text, an environment variable set for a
// scope, a thread that is joined however the test ends, and children that end with the test.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

namespace tarvox {

// Checks ACondition every APoll until it holds or ATimeout of real time has passed, then once
// more; the result of the last check.
bool WaitUntil(const std::function<bool()>& ACondition,
               std::chrono::milliseconds ATimeout = std::chrono::seconds(5),
               std::chrono::milliseconds APoll = std::chrono::milliseconds(5));

// A fresh folder below the system's temporary folder ("<prefix>-XXXXXX"), removed with all it
// holds by the destructor. Path() is empty when it could not be made.
class TTempFolder {
 public:
  explicit TTempFolder(const std::string& APrefix = "tarvox-test");
  ~TTempFolder();
  TTempFolder(const TTempFolder&) = delete;
  TTempFolder& operator=(const TTempFolder&) = delete;

  const std::filesystem::path& Path() const { return FPath; }
  std::filesystem::path operator/(const std::string& AName) const { return FPath / AName; }

 private:
  std::filesystem::path FPath;
};

// The whole content of the file APath; empty when it cannot be read.
std::string FileText(const std::filesystem::path& APath);
// Every regular file below AFolder, one after the other; empty when there is no such folder.
std::string FolderText(const std::filesystem::path& AFolder);

// Sets an environment variable (TARVOX_HOME and the like) for the object's life; the destructor
// brings back the old value, or removes the variable when it had none.
class TScopedEnv {
 public:
  TScopedEnv(const std::string& AName, const std::string& AValue);
  ~TScopedEnv();
  TScopedEnv(const TScopedEnv&) = delete;
  TScopedEnv& operator=(const TScopedEnv&) = delete;

 private:
  const std::string FName;
  std::optional<std::string> FOld;
};

// A thread a test runs beside its own steps. It is joined however the test ends: a failed ASSERT
// returns from the test body while the thread may still block on a socket, so the destructor
// first runs AUnblock (when given and the thread was not joined yet; shutting the thread's
// sockets down, say), then joins. A plain std::thread would terminate the program there, and a
// thread left blocked would hang the runner.
class TTestThread {
 public:
  explicit TTestThread(std::function<void()> ABody, std::function<void()> AUnblock = {});
  ~TTestThread();
  TTestThread(const TTestThread&) = delete;
  TTestThread& operator=(const TTestThread&) = delete;

  void Join();

 private:
  std::function<void()> FUnblock;
  std::thread FThread;
};

// For a child right after fork: it gets SIGKILL when the test process ends, however it ends
// (ctest's kill included), so no server or redis-server outlives the test that started it.
// AParent is the test's pid taken before fork. Only async-signal-safe calls. The signal follows
// the thread that forked: fork from a thread that lives as long as the child.
void DieWithParent(pid_t AParent);

}  // namespace tarvox
