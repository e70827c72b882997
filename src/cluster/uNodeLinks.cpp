#include "uNodeLinks.h"

#include <algorithm>

#include "uNodeLink.h"
#include "uNodeLinkPolicy.h"
#include "uNodeLinkSignature.h"
#include "uUniversalLog.h"

namespace tarvox {

namespace asio = boost::asio;

TNodeLinks::TNodeLinks(std::shared_ptr<TRedisInternetIdDirectory> ADirectory, std::string ASecret,
                       std::string ABookNode, TClock AClock, unsigned AThreads)
    : FDirectory(std::move(ADirectory)),
      FSecret(std::move(ASecret)),
      FBookNode(std::move(ABookNode)),
      FClock(AClock ? std::move(AClock) : TClock(&TNodeLinkPolicy::SystemSeconds)) {
  if (AThreads == 0) AThreads = std::max(1U, std::thread::hardware_concurrency() / 2);
  for (unsigned i = 0; i < AThreads; ++i) {
    FContexts.push_back(std::make_unique<asio::io_context>(1));
    FWork.push_back(asio::make_work_guard(*FContexts.back()));
  }
  for (auto& context : FContexts) FThreads.emplace_back([&io = *context] { io.run(); });
}

TNodeLinks::~TNodeLinks() { Stop(); }

void TNodeLinks::Stop() {
  if (FThreads.empty()) return;
  for (auto& work : FWork) work.reset();
  for (auto& context : FContexts) context->stop();
  for (auto& thread : FThreads) thread.join();
  FThreads.clear();
}

asio::io_context& TNodeLinks::NextContext() {
  return *FContexts[FNextContext.fetch_add(1, std::memory_order_relaxed) % FContexts.size()];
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

  auto link = std::make_shared<TNodeLink>(NextContext(), AViewer);
  link->Start(endpoint, std::move(headerBytes), std::move(AReceived));
  return link;
}

}  // namespace tarvox
