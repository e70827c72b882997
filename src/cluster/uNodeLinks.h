#pragma once
// The link opener of a cluster node (see uNodeLinkOpener.h): a viewer whose host the directory
// places on another node is linked there (uNodeLink.h), with a header signed by the cluster's
// link secret (uNodeLinkSignature.h). The links run on I/O threads of their own, each link on
// one of them in turn: a link costs a connect, a header and a close, and on one thread these
// capped how many viewers a second a node could link.
//
// Links connect as their viewers come, unpaced: the other node does not count a link whose
// signature checks against this node's address (see TakeHelloSlotOrAwaitHeader in the relay), and
// each link is one viewer's connection, which that viewer's own limits already bound.
#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "uNodeLinkOpener.h"
#include "uRedisInternetIdDirectory.h"

namespace tarvox {

class TNodeLinks final : public INodeLinkOpener {
 public:
  // Seconds since the epoch for the signature (replaceable by tests).
  using TClock = std::function<std::int64_t()>;
  // ABookNode: the node that holds the address books. AThreads 0: one per two logical
  // processors.
  TNodeLinks(std::shared_ptr<TRedisInternetIdDirectory> ADirectory, std::string ASecret,
             std::string ABookNode, TClock AClock = {}, unsigned AThreads = 0);
  ~TNodeLinks() override;
  TNodeLinks(const TNodeLinks&) = delete;
  TNodeLinks& operator=(const TNodeLinks&) = delete;

  std::shared_ptr<IViewerLink> Open(const std::shared_ptr<TMyIOCPClient>& AViewer,
                                    const std::string& AHostId, std::string AReceived) override;
  std::shared_ptr<IViewerLink> OpenToBooks(const std::shared_ptr<TMyIOCPClient>& AClient,
                                           std::string AReceived) override;
  // Stops the links' threads (every link ends).
  void Stop();

 private:
  // A link of AViewer to the node at AAddress ("ip:port") named ANode.
  std::shared_ptr<IViewerLink> OpenTo(const std::shared_ptr<TMyIOCPClient>& AViewer,
                                      const std::string& ANode, const std::string& AAddress,
                                      std::string AReceived);

  // The I/O context of the next link.
  boost::asio::io_context& NextContext();

  using TWorkGuard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;
  const std::shared_ptr<TRedisInternetIdDirectory> FDirectory;
  const std::string FSecret;
  const std::string FBookNode;
  const TClock FClock;
  std::vector<std::unique_ptr<boost::asio::io_context>> FContexts;  // one per thread
  std::vector<TWorkGuard> FWork;
  std::atomic<std::size_t> FNextContext{0};
  std::vector<std::thread> FThreads;
};

}  // namespace tarvox
