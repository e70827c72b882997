#pragma once
// The records every party exchanges: the message, the peer's version record and its OS record,
// and the table of message codes. A code means something only together with its channel.
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "uMyXmlObject.h"

namespace tarvox {

// An orderly disconnect of a peer; never logged as an error.
class EMyDisconnectException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Root "qvex_message".
class TQvexMessage : public TMyXmlBase {
 public:
  TQvexMessage();
  explicit TQvexMessage(std::uint32_t ACode);

  std::uint32_t Code = 0;
  std::string StringParam;
  std::string StringParam2;
  std::string StringParam3;
  std::int64_t IntParam = 0;
  std::int32_t Int32Param = 0;
  std::string Data;  // bytes

  void SerializeToNode(pugi::xml_node ANode) override;
  void UnSerializeFromNode(pugi::xml_node ANode) override;
  void ResetDefault() override;
};

// Root "my_os_info".
class TMyOSInfo : public TMyXmlBase {
 public:
  TMyOSInfo();
  std::int32_t ClientOS;
  void GetInfo();  // ClientOS := 1

  void SerializeToNode(pugi::xml_node ANode) override;
  void UnSerializeFromNode(pugi::xml_node ANode) override;
  void ResetDefault() override;
};

// Values of TZelmVersion::Kind.
enum TZelmKind : std::int32_t {
  kKindHost = 1,
  kKindViewer = 2,
  kKindRelayServer = 4,
  kKindEcho = 5,
  kKindAddressBookClient = 6,
  kKindConsole = 7,
};

inline constexpr const char* kProductCode = "QVX";
inline constexpr const char* kTextVersion = "6.10.10.0";
inline constexpr int kProtocolVersion = 6;

// Root "zelm_version": who is speaking.
class TZelmVersion : public TMyXmlBase {
 public:
  TZelmVersion();

  std::string Product;
  std::int32_t Version = 0;
  std::string TextVersion;
  std::int32_t BetaVersion = 0;
  std::int32_t ProtocolVersion = 0;
  std::int32_t Kind = 0;
  std::string ID;
  std::string DeviceName;
  std::int32_t CountryCode = 0;
  std::string UserData;
  std::string SystemHash;
  bool IsAgent = false;
  bool IsAdmin = true;
  std::string SyncData;
  double Ratio = 0;  // written as Ratio / pi
  bool BPHVersion = false;
  TMyOSInfo OSInfo;

  // Fills the record with this program's identity and machine fingerprint. The fingerprint text
  // is the machine-id, the root volume's serial, PRETTY_NAME, ID and VERSION_ID of
  // /etc/os-release (each if present) and the fully qualified name; SystemHash is its SHA-512,
  // SyncData the MD5 of SystemHash + name + a fixed 14-character text. Kind, ID, UserData, IsAgent
  // and Ratio are left as they are. The record has no defaults of its own: reading a document that
  // does not parse leaves it as it was.
  void SetCurrent();

  void SerializeToNode(pugi::xml_node ANode) override;
  void UnSerializeFromNode(pugi::xml_node ANode) override;
};

// The process-wide version record, filled by SetCurrent on first use. Writers and readers go
// through its Locker (Serialize does).
TZelmVersion& CurrentVersion();
// Starts the background task that stores the MD5 of the program's own executable in
// CurrentVersion().UserData (under its Locker). Returns at once; later calls do nothing.
void StartOwnExecutableDigest();

// The administration protocol number: the first thing a console sends, echoed by the server.
inline constexpr std::uint32_t AdminProtocolId = 2802;

// Message codes. Administration channel:
inline constexpr std::uint32_t AdminGetIdleList = 1;
inline constexpr std::uint32_t AdminGetActiveList = 2;
inline constexpr std::uint32_t AdminLogin = 3;
inline constexpr std::uint32_t AdminGetConfig = 4;
inline constexpr std::uint32_t AdminCloseIdle = 6;
inline constexpr std::uint32_t AdminCloseActive = 7;
inline constexpr std::uint32_t AdminSetConfig = 8;
inline constexpr std::uint32_t AdminGetAddressBooks = 10;
inline constexpr std::uint32_t AdminSetAddressBooks = 11;
inline constexpr std::uint32_t AdminAddressBooksChanged = 12;
inline constexpr std::uint32_t AdminSetAutoImport = 13;
// Asked without data; answered with a message whose StringParam is the server's node name in its
// cluster (empty when it runs alone). Servers before it ignore the code and send nothing back.
inline constexpr std::uint32_t AdminGetNodeName = 20;
// Asked without data; answered with a message whose StringParam is the fingerprint of the
// administration port's TLS key ("SHA256:...", empty without one). Older servers send nothing.
inline constexpr std::uint32_t AdminGetTlsFingerprint = 21;
// Relay port:
inline constexpr std::uint32_t MsgServerVersion = 1;
inline constexpr std::uint32_t MsgKeepAlive = 3;
inline constexpr std::uint32_t MsgConnectToServer = 5;
inline constexpr std::uint32_t MsgHubAndHost = 7;
inline constexpr std::uint32_t MsgCheckIds = 10;
// Address-book session:
inline constexpr std::uint32_t ABPublicKey = 10;
inline constexpr std::uint32_t ABSessionKey = 20;
inline constexpr std::uint32_t ABLogin = 30;
inline constexpr std::uint32_t ABLogout = 40;
inline constexpr std::uint32_t ABListBooks = 100;
inline constexpr std::uint32_t ABChanged = 110;
inline constexpr std::uint32_t ABListUsers = 130;
inline constexpr std::uint32_t ABUserNotice = 140;
inline constexpr std::uint32_t ABRemoteRights = 150;
inline constexpr std::uint32_t ABBooks = 500;
inline constexpr std::uint32_t ABGetBooks = 510;
inline constexpr std::uint32_t ABUpdateEntities = 530;
inline constexpr std::uint32_t ABDeleteConnections = 540;
inline constexpr std::uint32_t ABDeleteGroups = 550;
inline constexpr std::uint32_t ABMoveEntities = 560;

}  // namespace tarvox
