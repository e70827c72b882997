#pragma once
// The daily event and error log: "<root>/Logs/yyyy/mm/server_log_yyyy-mm-dd.txt", UTF-8, CRLF.
// Each entry is "hh-nn-ss dd-mm-yyyy T: text", optionally followed by additional lines and a
// line "_____". Off until the server switches it on.
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

namespace tarvox {

class TMyLogCore {
 public:
  // The process-wide instance, created with an empty root on first use.
  static TMyLogCore& Instance();
  // Sets the root folder below which "Logs" lies (empty: the program's folder).
  static void InitLogCore(const std::filesystem::path& ARootPath);

  // The on/off switch of Log (off at program start).
  static void SetEnabled(bool AEnabled);
  static bool Enabled();
  // When the server runs in the foreground, entries also go to standard error.
  static void SetEchoToStderr(bool AEcho);

  // Writes one entry when the switch is on. An empty AText writes a line holding a single blank
  // and nothing else. Returns false when the entry could not be written (the failure also goes to
  // the debugging output); a log that cannot be written never stops the caller.
  static bool Log(std::string_view AText, std::string_view AdditionalText = {});

  // The root folder; when none was set, the program's folder (kept from then on).
  std::filesystem::path RootPath();
  void SetRootPath(const std::filesystem::path& ARootPath);

 private:
  TMyLogCore() = default;
  bool WriteEntry(std::string_view AText, std::string_view AdditionalText);

  std::mutex FLocker;
  std::filesystem::path FRootPath;
};

}  // namespace tarvox
