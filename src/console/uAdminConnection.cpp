#include "uAdminConnection.h"

#include "uAdminCommands.h"
#include "uMyXmlObject.h"
#include "uQXSProtocol.h"

namespace tarvox {

namespace {

// The list document of an answer to code 1 or 2; null when it does not read.
TChannelListPtr ReadChannelList(const std::string& APayload) {
  std::optional<admin::TChannelList> answer = admin::Decode<admin::TChannelList>(APayload);
  if (!answer) return nullptr;
  pugi::xml_document document;
  if (!LoadXmlDocument(document, answer->Document) || !document.document_element()) return nullptr;
  auto list = std::make_shared<TMyIOCPClientInfoList>();
  list->UnSerializeFromNode(document.document_element());
  return list;
}

QByteArray Bytes(const std::string& AText) {
  return QByteArray(AText.data(), static_cast<qsizetype>(AText.size()));
}

}  // namespace

TAdminConnection::TAdminConnection(TAdminEndpoint ATarget, QObject* AParent)
    : QObject(AParent), FClient(std::move(ATarget), TAdminClient::DefaultTimings()) {
  qRegisterMetaType<TChannelListPtr>();
  FClient.OnConnected = [this] { emit ConnectSuccess(); };
  FClient.OnRecord = [this](std::uint32_t ACode, std::string& AData) { Deliver(ACode, AData); };
  FClient.OnEnded = [this](std::int64_t) { emit Ended(); };
}

// The client's thread is gone before the object is: no signal leaves it half destroyed.
TAdminConnection::~TAdminConnection() { FClient.Stop(); }

void TAdminConnection::Deliver(std::uint32_t ACode, const std::string& APayload) {
  // A document the server should never send is dropped; the windows keep what they show.
  try {
    switch (ACode) {
      case AdminGetIdleList:
      case AdminGetActiveList:
        if (TChannelListPtr list = ReadChannelList(APayload)) {
          if (ACode == AdminGetIdleList)
            emit IdleListArrived(std::move(list));
          else
            emit ActiveListArrived(std::move(list));
        }
        break;
      case AdminGetConfig:
        if (admin::Decode<admin::TDocument>(APayload)) emit ServerSettingsArrived(Bytes(APayload));
        break;
      case AdminGetNodeName:
        if (auto answer = admin::Decode<admin::TNodeName>(APayload))
          emit NodeNameArrived(QString::fromStdString(answer->Name));
        break;
      case AdminGetAddressBooks:
        emit AddressBooksArrived(Bytes(APayload));
        break;
      case AdminAddressBooksChanged:
        emit AddressBooksChanged();
        break;
      default:
        break;
    }
  } catch (const std::exception&) {
  }
}

}  // namespace tarvox
