#pragma once
// The link opener of a cluster node (see uNodeLinkOpener.h): a viewer whose host the directory
// places on another node is linked there (uNodeLink.h), with a header signed by the cluster's
// link secret (uNodeLinkSignature.h). The links run on one I/O thread of their own.
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "uNodeLinkOpener.h"
#include "uRedisInternetIdDirectory.h"

namespace tarvox {

class TNodeLinks final : public INodeLinkOpener {
 public:
  // Seconds since the epoch for the signature (replaceable by tests).
  using TClock = std::function<std::int64_t()>;
  // ABookNode: the node that holds the address books.
  TNodeLinks(std::shared_ptr<TRedisInternetIdDirectory> ADirectory, std::string ASecret,
             std::string ABookNode, TClock AClock = {});
  ~TNodeLinks() override;
  TNodeLinks(const TNodeLinks&) = delete;
  TNodeLinks& operator=(const TNodeLinks&) = delete;

  std::shared_ptr<IViewerLink> Open(const std::shared_ptr<TMyIOCPClient>& AViewer,
                                    const std::string& AHostId, std::string AReceived) override;
  std::shared_ptr<IViewerLink> OpenToBooks(const std::shared_ptr<TMyIOCPClient>& AClient,
                                           std::string AReceived) override;
  // Stops the links' thread (every link ends).
  void Stop();

 private:
  // A link of AViewer to the node at AAddress ("ip:port") named ANode.
  std::shared_ptr<IViewerLink> OpenTo(const std::shared_ptr<TMyIOCPClient>& AViewer,
                                      const std::string& ANode, const std::string& AAddress,
                                      std::string AReceived);

  using TWorkGuard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;
  const std::shared_ptr<TRedisInternetIdDirectory> FDirectory;
  const std::string FSecret;
  const std::string FBookNode;
  const TClock FClock;
  boost::asio::io_context FIo{1};
  TWorkGuard FWork;
  std::thread FThread;
};

}  // namespace tarvox
