#pragma once
// The path of a relayed byte once a viewer request channel and a host data channel are paired:
// bytes that arrive go to the partner at once (spliced inside the kernel when nothing is
// buffered on either side, copied otherwise), the viewer's "OK" statistics line goes before its
// first relayed bytes, and the flow control (uRelayFlowControl.h) pauses a sender whose partner
// falls behind: its partner's write queue, watched since the pairing. Everything here runs on the
// sending connection's own I/O thread.
#include <string_view>

#include "uIocpSocketClient.h"
#include "uIocpTcpServer.h"

namespace tarvox {

class TMySocketManager;

class TRelayPath {
 public:
  explicit TRelayPath(TMySocketManager& AManager) : FManager(AManager) {}

  // The kit's readiness event for a paired connection: splices what waits on its socket to the
  // partner when nothing is buffered and the viewer's "OK" line is written; NotHandled otherwise.
  TSpliceResult Splice(const TMyIOCPClientPtr& AClient);
  // Arrivals on a paired connection with nothing buffered: sent to
  // the partner, or buffered when they cannot leave now. False when the connection is not
  // relaying, so the caller buffers the bytes itself.
  bool Arrival(const TMyIOCPClientPtr& AClient, std::string_view ABytes);
  // Sends what the connection has buffered.
  void Step(const TMyIOCPClientPtr& AClient);
  // AClosed, a relaying connection, has closed (its own thread, before it is marked closing):
  // what it still buffered goes to its partner, which then ends after a drain.
  void EndPair(const TMyIOCPClientPtr& AClosed);

 private:
  enum class TResult { Sent, NotReady, Closing };
  TResult Forward(const TMyIOCPClientPtr& AClient, std::string_view ABytes);
  // The partner that AClient may relay to now, or null (then AClient may be marked closing).
  TMyIOCPClientPtr ReadyPartner(const TMyIOCPClientPtr& AClient, TResult& AWhyNot);
  void WriteViewerStatLine(const TMyIOCPClientPtr& AClient, const TMyIOCPClient& APeer);
  void AfterRelayed(const TMyIOCPClientPtr& AClient, const TMyIOCPClientPtr& APeer,
                    std::size_t ABytes);
  void PauseForBandwidthCap(const TMyIOCPClientPtr& AClient, TMyIOCPClient& AViewer,
                            std::size_t ABytes);

  TMySocketManager& FManager;
};

}  // namespace tarvox
