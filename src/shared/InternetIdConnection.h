#pragma once
// The console's snapshot of one relay connection (root "server_connection_info"), and the list
// the console reads (root "server_connection_list"). Tree engine.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "uMyXmlObject.h"
#include "uQXSProtocol.h"

namespace tarvox {

class TMyIOCPClientInfo : public TMyXmlBase {
 public:
  TMyIOCPClientInfo();

  // Fields and defaults: the table in InternetIdConnection.cpp.
  std::string ID;
  std::string InternetId;
  std::string IP;
  std::string DeviceName;
  std::string VersionBase64;
  std::int64_t BytesRead;
  std::int64_t BytesWritten;
  std::int32_t Kind;
  TZelmVersion Version;

  void SerializeToNode(pugi::xml_node ANode) override;
  void UnSerializeFromNode(pugi::xml_node ANode) override;
  void ResetDefault() override;
};

// The console's reading of a connection list: every "server_connection_info" child.
class TMyIOCPClientInfoList : public TMyXmlBase {
 public:
  TMyIOCPClientInfoList();

  std::vector<std::unique_ptr<TMyIOCPClientInfo>> ClientList;

  void SerializeToNode(pugi::xml_node ANode) override;
  void UnSerializeFromNode(pugi::xml_node ANode) override;
  void ResetDefault() override;
};

// The console's two views of the server's connections.
class TMyIOCPClientInfoManager {
 public:
  TMyIOCPClientInfoList WorkList;
  TMyIOCPClientInfoList IdleList;
};

}  // namespace tarvox
