#include "uNodeLinks.h"

#include <boost/asio/post.hpp>

#include "uNodeLink.h"
#include "uNodeLinkPolicy.h"
#include "uNodeLinkSignature.h"
#include "uUniversalLog.h"

namespace tarvox {

namespace asio = boost::asio;

TNodeLinks::TNodeLinks(std::shared_ptr<TRedisInternetIdDirectory> ADirectory, std::string ASecret,
                       std::string ABookNode, TClock AClock)
    : FDirectory(std::move(ADirectory)),
      FSecret(std::move(ASecret)),
      FBookNode(std::move(ABookNode)),
      FClock(AClock ? std::move(AClock) : TClock(&TNodeLinkPolicy::SystemSeconds)),
      FWork(asio::make_work_guard(FIo)),
      FThread([this] { FIo.run(); }) {}

TNodeLinks::~TNodeLinks() { Stop(); }

void TNodeLinks::Stop() {
  if (!FThread.joinable()) return;
  FWork.reset();
  FIo.stop();
  FThread.join();
}

std::shared_ptr<IViewerLink> TNodeLinks::Open(const std::shared_ptr<TMyIOCPClient>& AViewer,
                                              const std::string& /*AHostId*/,
                                              std::string AReceived) {
  // The directory fetched the host's entry for this viewer's hello (Prepare).
  auto entry = FDirectory->Lookup(*AViewer);
  if (!entry || entry->Node == FDirectory->NodeName()) return nullptr;
  return OpenTo(AViewer, entry->Node, entry->Address, std::move(AReceived));
}

std::shared_ptr<IViewerLink> TNodeLinks::OpenToBooks(const std::shared_ptr<TMyIOCPClient>& AClient,
                                                     std::string AReceived) {
  if (FBookNode == FDirectory->NodeName()) return nullptr;
  auto address = FDirectory->NodeAddress(FBookNode);
  if (!address) {
    DebugOutput("Node link: the address-book node " + FBookNode + " is not known to the directory");
    return nullptr;
  }
  return OpenTo(AClient, FBookNode, *address, std::move(AReceived));
}

std::shared_ptr<IViewerLink> TNodeLinks::OpenTo(const std::shared_ptr<TMyIOCPClient>& AViewer,
                                                const std::string& ANode,
                                                const std::string& AAddress,
                                                std::string AReceived) {
  auto target = ParseNetAddress(AAddress, 0);
  boost::system::error_code ec;
  const auto address = target ? asio::ip::make_address(target->Host, ec) : asio::ip::address{};
  if (!target || ec) {
    DebugOutput("Node link: node " + ANode + " has no usable address " + AAddress);
    return nullptr;
  }
  const asio::ip::tcp::endpoint endpoint(address, target->Port);

  TProxyHeader header;
  header.SourceAddress = AViewer->PeerIP();
  header.SourcePort = AViewer->PeerPort();
  // The destination's family must be the source's: the node's own address when it is.
  const auto source = asio::ip::make_address(header.SourceAddress, ec);
  if (ec) return nullptr;
  header.DestinationAddress = source.is_v4() == address.is_v4()
                                  ? address.to_string()
                                  : (source.is_v4() ? std::string("0.0.0.0") : std::string("::"));
  header.DestinationPort = target->Port;
  if (!SignLinkHeader(header, FSecret, FClock())) return nullptr;
  std::string headerBytes = BuildProxyHeaderV2(header);
  if (headerBytes.empty()) return nullptr;

  auto link = std::make_shared<TNodeLink>(FIo, AViewer);
  WhenConnectFree(endpoint, [link, endpoint, headerBytes = std::move(headerBytes),
                             received = std::move(AReceived)](std::function<void()> ADone) mutable {
    link->Start(endpoint, std::move(headerBytes), std::move(received), std::move(ADone));
  });
  return link;
}

void TNodeLinks::WhenConnectFree(const asio::ip::tcp::endpoint& ATarget, TConnect AConnect) {
  asio::post(FIo, [this, ATarget, AConnect = std::move(AConnect)]() mutable {
    auto& connects = FConnects[ATarget];
    if (connects.Busy >= kLinkConnectsPerNode) {
      connects.Waiting.push_back(std::move(AConnect));
      return;
    }
    ++connects.Busy;
    RunConnect(ATarget, std::move(AConnect));
  });
}

// On the links' thread, with a turn taken; the turn passes to the next that waits, in order.
void TNodeLinks::RunConnect(const asio::ip::tcp::endpoint& ATarget, TConnect AConnect) {
  AConnect([this, ATarget] {
    auto& connects = FConnects[ATarget];
    if (connects.Waiting.empty()) {
      --connects.Busy;
      return;
    }
    auto next = std::move(connects.Waiting.front());
    connects.Waiting.pop_front();
    asio::post(FIo, [this, ATarget, next = std::move(next)]() mutable {
      RunConnect(ATarget, std::move(next));
    });
  });
}

}  // namespace tarvox
