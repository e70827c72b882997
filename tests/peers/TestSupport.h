#pragma once
// What every test program shares beside the simulated peers: a bounded real-time wait, a
// temporary folder that cleans up after itself and an environment variable set for a scope.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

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

}  // namespace tarvox
