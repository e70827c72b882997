/*
 * Keeps the viewer records and the black list, each behind its own mutex. Callers reach a record
 * only through a step function that runs while the records are locked, so a step must not call a
 * method that takes the same lock. The black list is replaced whole and matched by substring.
 */
#include "uViewerRecords.h"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace tarvox {

// The caller holds FViewersLock, and uses the pointer only while holding it.
TMyViewer* TMyViewerRecords::FindLocked(const std::string& AAddress) {
  for (auto& viewer : FViewers) {
    if (SameIgnoreCase(viewer->Address, AAddress)) return viewer.get();
  }
  return nullptr;
}

void TMyViewerRecords::WithViewer(const std::string& AAddress, std::uint64_t ANow,
                                  const std::function<void(TMyViewer&)>& AStep) {
  std::lock_guard lock(FViewersLock);
  TMyViewer* found = nullptr;
  for (auto& viewer : FViewers) {
    if (viewer->Address == AAddress) found = viewer.get();
  }
  if (!found) {
    auto viewer = std::make_unique<TMyViewer>();
    viewer->Address = AAddress;
    // A new record starts at ANow, so its first query sees an age of 0.
    viewer->LastCheck = ANow;
    FViewers.push_back(std::move(viewer));
    found = FViewers.back().get();
  }
  AStep(*found);
}

bool TMyViewerRecords::WithExisting(const std::string& AAddress,
                                    const std::function<void(TMyViewer&)>& AStep) {
  std::lock_guard lock(FViewersLock);
  TMyViewer* viewer = FindLocked(AAddress);
  if (!viewer) return false;
  AStep(*viewer);
  return true;
}

std::vector<std::string> TMyViewerRecords::UnresolvedAddresses() {
  std::lock_guard lock(FViewersLock);
  std::vector<std::string> addresses;
  for (const auto& viewer : FViewers) {
    // A lookup without a name stores "-", which is not empty, so that address is not listed again.
    if (viewer->HostName.empty() &&
        std::find(addresses.begin(), addresses.end(), viewer->Address) == addresses.end()) {
      addresses.push_back(viewer->Address);
    }
  }
  return addresses;
}

std::size_t TMyViewerRecords::Count() {
  std::lock_guard lock(FViewersLock);
  return FViewers.size();
}

bool TMyViewerRecords::IsBlackListed(const std::string& AAddress) {
  const std::string subject = NormalizeScreenedAddress(AAddress);
  if (subject.empty()) return false;
  std::lock_guard lock(FBlackListLock);
  for (const auto& entry : FBlackList) {
    const std::string fragment = LowerAscii(entry);
    // An empty fragment would be found in every subject. Entry "AbC" is lowered to "abc" and
    // matches "xabcx".
    if (!fragment.empty() && subject.find(fragment) != std::string::npos) return true;
  }
  return false;
}

std::vector<std::string> TMyViewerRecords::BlackList() {
  std::lock_guard lock(FBlackListLock);
  return FBlackList;
}

void TMyViewerRecords::SetBlackList(std::vector<std::string> AList) {
  std::lock_guard lock(FBlackListLock);
  FBlackList = std::move(AList);
}

std::vector<std::string> TMyViewerRecords::LoadBlackList(const std::filesystem::path& APath) {
  std::ifstream file(APath, std::ios::binary);
  // A file that cannot be opened leaves the list in force unchanged.
  if (!file) return {};
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  auto list = ParseBlackListFile(bytes);
  SetBlackList(list);
  return list;
}

}  // namespace tarvox
