#pragma once
// One node link: a viewer that arrived here for a host another node holds. The link connects to
// that node, writes a signed PROXY protocol v2 header with the viewer's address, then everything
// the viewer sent, and from then on relays the two sockets until either side closes.
//
// The viewer's socket stays with the relay's kit (its bytes arrive through FromViewer and leave
// through the kit's Send); the socket to the other node lives on the links' own I/O context.
// Back-pressure both ways, by watermarks (uRelayFlowControl.h): the bytes waiting for the other
// node pause the viewer above kLinkToNodeMarks and resume it when the link's next write takes
// them; the viewer's write queue stops the reads from the other node above kLinkToViewerMarks and
// starts them again once it has drained to the low mark. Both resume on events, never by looking
// again later.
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

#include "uBufferWatermark.h"
#include "uIocpSocketClient.h"
#include "uNodeLinkOpener.h"

namespace tarvox {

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

 private:
  void OnConnected(const boost::system::error_code& AError);  // the connect's outcome
  void WriteMore();                                           // on the link's thread
  // Reads the node into the thread's buffer while it has bytes, and waits for readiness only
  // when it has none (a wait completes on readiness that comes after it).
  void ReadNode();
  // Starts ReadNode unless it runs or waits already, the viewer's queue is full or the socket is
  // not (or no longer) connected (the link's thread, like the flags it reads).
  void ReadNodeUnlessPaused();
  // Hands what was read to the viewer; false when the link must not read on now (it closed, or
  // the viewer's queue is full).
  bool Deliver(const boost::system::error_code& AError, std::size_t ASize, const char* ABytes);
  // The viewer's write queue crossed a mark (its watermark's callbacks, on any thread).
  void OnViewerQueueFull();
  void OnViewerQueueDrained();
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
  std::string FPending;      // for the other node, not yet handed to a write
  TBufferWatermark FToNode;  // FPending's bytes: pause and resume the viewer
  bool FConnected = false;
  bool FWriting = false;
  bool FClosed = false;
  std::string FInFlight;  // the write in flight (FWriting)

  // The link's thread only.
  bool FViewerGone = false;
  bool FNodeOpen = false;         // connected and not closed
  bool FNodeReading = false;      // ReadNode runs, or waits for readiness or its next turn
  bool FViewerQueueFull = false;  // the viewer's write queue is above its high mark
};

}  // namespace tarvox
