#pragma once
// What every test program shares beside the simulated peers: a bounded real-time wait and a
// temporary folder that cleans up after itself.
#include <chrono>
#include <filesystem>
#include <functional>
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

}  // namespace tarvox
