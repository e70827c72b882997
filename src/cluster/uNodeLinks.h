#pragma once
// The link opener of a cluster node (see uNodeLinkOpener.h): a viewer whose host the directory
// places on another node is linked there (uNodeLink.h), with a header signed by the cluster's
// link secret (uNodeLinkSignature.h). The links run on one I/O thread of their own.
//
// At most kLinkConnectsPerNode links connect to one node at a time; the others wait their turn in
// order. The other node counts a link by this node's address until it has read the link's header
// (as it counts any address's unfinished hellos), so a burst of viewers linked at once would
// otherwise be refused there beyond that count.
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "uNodeLinkOpener.h"
#include "uRedisInternetIdDirectory.h"

namespace tarvox {

// Well below the 64 unfinished hellos a node admits of one address, leaving room for the rest of
// this address' traffic; in load_cluster's pairings a smaller burst paired no slower.
inline constexpr int kLinkConnectsPerNode = 16;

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

  // A link's connect; it calls the function it is given once the connect is over.
  using TConnect = std::function<void(std::function<void()>)>;
  // Runs AConnect (on the links' thread) when fewer than kLinkConnectsPerNode links connect to
  // ATarget, else once the earlier ones have.
  void WhenConnectFree(const boost::asio::ip::tcp::endpoint& ATarget, TConnect AConnect);
  void RunConnect(const boost::asio::ip::tcp::endpoint& ATarget, TConnect AConnect);
  struct TConnects {
    int Busy = 0;
    std::deque<TConnect> Waiting;
  };

  using TWorkGuard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;
  const std::shared_ptr<TRedisInternetIdDirectory> FDirectory;
  const std::string FSecret;
  const std::string FBookNode;
  const TClock FClock;
  boost::asio::io_context FIo{1};
  TWorkGuard FWork;
  std::map<boost::asio::ip::tcp::endpoint, TConnects> FConnects;  // the links' thread only
  std::thread FThread;
};

}  // namespace tarvox
