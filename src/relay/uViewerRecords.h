#pragma once
// What the relay remembers of viewer addresses it does not trust: one record per address (the
// IDs it asked about, its resolved host name) and the address black list. Their locks stay in
// here; each is taken alone.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "uViewerScreening.h"

namespace tarvox {

class TMyViewerRecords {
 public:
  // Runs AStep with the record of AAddress, added when there is none yet (its LastCheck ANow).
  void WithViewer(const std::string& AAddress, std::uint64_t ANow,
                  const std::function<void(TMyViewer&)>& AStep);
  // Runs AStep with the record of AAddress (case ignored) when there is one; false otherwise.
  bool WithExisting(const std::string& AAddress, const std::function<void(TMyViewer&)>& AStep);
  // Addresses whose host name has not been resolved yet, one of each.
  std::vector<std::string> UnresolvedAddresses();
  std::size_t Count();

  // An address, or a host name, that contains an entry of the black list (case ignored).
  bool IsBlackListed(const std::string& AAddress);
  std::vector<std::string> BlackList();
  void SetBlackList(std::vector<std::string> AList);
  // Reads APath (see ParseBlackListFile); nothing when it does not exist. Returns the entries.
  std::vector<std::string> LoadBlackList(const std::filesystem::path& APath);

 private:
  TMyViewer* FindLocked(const std::string& AAddress);

  std::mutex FViewersLock;
  std::vector<std::unique_ptr<TMyViewer>> FViewers;
  std::mutex FBlackListLock;
  std::vector<std::string> FBlackList;
};

}  // namespace tarvox
