#pragma once
// One node link: a viewer that arrived here for a host another node holds. The link connects to
// that node, writes a signed PROXY protocol v2 header with the viewer's address, then everything
// the viewer sent, and from then on relays the two sockets until either side closes.
//
// The viewer's socket stays with the relay's kit (its bytes arrive through FromViewer and leave
// through the kit's Send); the socket to the other node lives on the links' own I/O context.
// Back-pressure both ways: the viewer stops being read while more than kLinkHighWatermark bytes
// wait for the other node, and the other node while the viewer's write queue is long. Both resume
// on events, never by looking again later: the viewer when the link's write to the node takes its
// bytes, the node when the viewer's writes complete (ViewerWritten) and its queue is short again.
// Either side's end is a drain: when the other node ends the link, the viewer still gets what is
// queued for it (the kit's CloseWhenDrained); when the viewer goes, what it sent still goes to the
// other node before the link shuts its sending direction and closes. Each drain ends once
// kDrainStallMs pass without progress.
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "uIocpSocketClient.h"
#include "uNodeLinkOpener.h"

namespace tarvox {

inline constexpr std::size_t kLinkHighWatermark = 1 << 20;
// The viewer's queued write blocks (4096 bytes each) above which the other node is not read.
inline constexpr int kLinkViewerQueueBlocks = 64;
// A node that does not accept the link within this long is given up (the viewer is closed).
inline constexpr unsigned kLinkConnectTimeoutMs = 5000;

class TNodeLink final : public IViewerLink, public std::enable_shared_from_this<TNodeLink> {
 public:
  TNodeLink(boost::asio::io_context& AIo, TMyIOCPClientPtr AViewer);

  // Connects to ATarget and sends AHeader, then AReceived.
  void Start(const boost::asio::ip::tcp::endpoint& ATarget, std::string AHeader,
             std::string AReceived);

  void FromViewer(std::string_view ABytes) override;
  void ViewerClosed() override;
  void ViewerWritten() override;

 private:
  void OnConnected(const boost::system::error_code& AError);  // the connect's outcome
  void WriteMore();                                           // on the link's thread
  // Reads the node into the thread's buffer while it has bytes, and waits for readiness only
  // when it has none (a wait completes on readiness that comes after it).
  void ReadNode();
  // Hands what was read to the viewer; false when the link must not read on now (it closed, or
  // it waits for the viewer's queue to shorten).
  bool Deliver(const boost::system::error_code& AError, std::size_t ASize, const char* ABytes);
  bool MayReadOn(const TMyIOCPClientPtr& AViewer);
  // The viewer has gone: what it sent is written, then the link ends (the link's thread).
  void EndWhenWritten();
  void RestartDrainTimer();
  void ShutSending();
  void Close();  // on the link's thread

  boost::asio::io_context& FIo;
  boost::asio::ip::tcp::socket FSocket;
  boost::asio::steady_timer FTimer;

  std::mutex FLock;  // guards what the viewer's thread touches too
  TMyIOCPClientPtr FViewer;
  std::string FPending;  // for the other node, not yet handed to a write
  bool FConnected = false;
  bool FWriting = false;
  bool FViewerPaused = false;
  bool FClosed = false;
  bool FViewerGone = false;  // the link's thread only
  std::string FInFlight;     // the write in flight (FWriting)

  // Set by the link's thread while it waits for the viewer's queue to shorten (the node is not
  // read meanwhile). Whoever clears it, the link's thread on its own second look or the viewer's
  // thread on a completed write, reads the node again, so a drain between the two looks is never
  // missed and never acted on twice.
  std::atomic<bool> FAwaitingRoom{false};
};

}  // namespace tarvox
