/*
 * Holds the tables that pair access-mask bits with captions, each built on its first use and kept
 * until the program ends. The public getters hand out const references to the same objects that
 * CorrectMaps changes in place, so a reference taken earlier also shows the corrected masks.
 */
#include "uAccessMaps.h"

namespace tarvox {
namespace {

// Returned by value, so the book, group and connection maps start equal but are separate objects.
// The 0 in the first item stands until Correct replaces it.
TMyAccessMap BookRights() {
  return {{0, "All access", "access_msk_full_control"},
          {kAccessModify, "Modify", "access_msk_modify"},
          {kAccessRead, "Read", "access_msk_read"}};
}

TMyAccessMap& BookMap() {
  static TMyAccessMap map = BookRights();
  return map;
}

TMyAccessMap& GroupMap() {
  static TMyAccessMap map = BookRights();
  return map;
}

TMyAccessMap& ConnectionMap() {
  static TMyAccessMap map = BookRights();
  return map;
}

TMyAccessMap& RemoteMap() {
  static TMyAccessMap map = {
      {0, "All access", "access_msk_raccess_all_access"},
      {kRAccessRemoteControl, "Remote Control", "access_msk_raccess_remote_control"},
      {kRAccessViewOnly, "View Only", "access_msk_raccess_view_only"},
      {kRAccessFileTransfer, "File Transfer", "access_msk_raccess_file_transfer"},
      {kRAccessRedirect, "Redirect", "access_msk_raccess_redirect"},
      {kRAccessRemoteAccessFeatures, "Remote Access Features",
       "access_msk_raccess_remote_access_features"},
      {kRAccessCommunicationFeatures, "Communication Features",
       "access_msk_raccess_communication_features"},
      {kRAccessPowerControl, "Power Control", "access_msk_raccess_power_control"},
      {kRAccessRemoteUpgrade, "Remote Upgrade", "access_msk_raccess_remote_upgrade"},
      {kRAccessRemoteSettings, "Remote Settings", "access_msk_raccess_remote_settings"}};
  return map;
}

TMyAccessMap& TransportMap() {
  // The single item already carries its bit, so Correct leaves it at 1.
  static TMyAccessMap map = {{kAccessIdTransport, "All access", "access_msk_full_control"}};
  return map;
}

// The first item takes part in the OR, so a second run changes nothing. The book rights give 0|1|2
// = 3, the remote ones 959, as no item there has bit 64. An empty map is left alone.
void Correct(TMyAccessMap& AMap) {
  std::uint64_t all = 0;
  for (const TMyAccessMapItem& item : AMap) all |= item.AccessMask;
  if (!AMap.empty()) AMap.front().AccessMask = all;
}

}  // namespace

const TMyAccessMap& TMyAccessMaps::AddressBookMap() { return BookMap(); }
const TMyAccessMap& TMyAccessMaps::AddressBookGroupMap() { return GroupMap(); }
const TMyAccessMap& TMyAccessMaps::AddressBookConnectionMap() { return ConnectionMap(); }
const TMyAccessMap& TMyAccessMaps::RemoteAccessMap() { return RemoteMap(); }
const TMyAccessMap& TMyAccessMaps::IdTransportMap() { return TransportMap(); }

void TMyAccessMaps::CorrectMaps() {
  for (TMyAccessMap* map :
       {&BookMap(), &GroupMap(), &ConnectionMap(), &RemoteMap(), &TransportMap()}) {
    Correct(*map);
  }
}

}  // namespace tarvox
