/*
 * Relays bytes between a viewer and another node over two paths that share FViewer and FClosed
 * under FLock. Viewer bytes gather in FPending, move to FInFlight and go out one write at a time;
 * node bytes land in FReadBuffer and pass to the viewer's Send before the next read begins. The
 * link must be held by a shared_ptr before Start, because the queued handlers keep it alive
 * through shared_from_this. Either path ends in Close.
 */
#include "uNodeLink.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include "uUniversalLog.h"

namespace tarvox {

namespace asio = boost::asio;

TNodeLink::TNodeLink(asio::io_context& AIo, TMyIOCPClientPtr AViewer)
    : FIo(AIo), FSocket(AIo), FTimer(AIo), FViewer(std::move(AViewer)) {}

void TNodeLink::Start(const asio::ip::tcp::endpoint& ATarget, std::string AHeader,
                      std::string AReceived) {
  {
    std::lock_guard lock(FLock);
    // The header has to lead the stream; FPending goes last because it holds bytes from FromViewer
    // calls that came before this one.
    FPending = std::move(AHeader) + AReceived + FPending;
  }
  // The socket and the timer are used on the links' thread only.
  asio::post(FIo, [self = shared_from_this(), ATarget] {
    self->FTimer.expires_after(std::chrono::milliseconds(kLinkConnectTimeoutMs));
    self->FTimer.async_wait([self](const boost::system::error_code& AError) {
      if (!AError) self->Close();  // still connecting
    });
    self->FSocket.async_connect(
        ATarget, [self](const boost::system::error_code& AError) { self->OnConnected(AError); });
  });
}

void TNodeLink::OnConnected(const boost::system::error_code& AError) {
  FTimer.cancel();
  if (AError) {
    DebugOutput("Node link: cannot reach the host's node (" + AError.message() + ")");
    Close();
    return;
  }
  boost::system::error_code ignored;
  FSocket.set_option(asio::ip::tcp::no_delay(true), ignored);
  {
    std::lock_guard lock(FLock);
    if (FClosed) return;
    FConnected = true;
    FWriting = true;  // this thread writes what is pending: nobody else may start a write now
  }
  WriteMore();
  ReadNode();
}

void TNodeLink::FromViewer(std::string_view ABytes) {
  std::lock_guard lock(FLock);
  if (FClosed) return;
  FPending.append(ABytes);
  if (FPending.size() > kLinkHighWatermark && !FViewerPaused) {
    FViewerPaused = true;
    FViewer->SetPauseRead(true);
  }
  if (FConnected && !FWriting) {
    // Set before the post, so that calls arriving until WriteMore runs just append and no second
    // write is queued.
    FWriting = true;
    asio::post(FIo, [self = shared_from_this()] { self->WriteMore(); });
  }
}

void TNodeLink::ViewerClosed() {
  asio::post(FIo, [self = shared_from_this()] { self->Close(); });
}

void TNodeLink::WriteMore() {
  TMyIOCPClientPtr resume;
  {
    std::lock_guard lock(FLock);
    if (FClosed) return;
    if (FPending.empty()) {
      FWriting = false;
      return;
    }
    FWriting = true;
    // FInFlight is empty here, so the swap leaves FPending free for new bytes, while async_write
    // needs its own buffer unchanged until the handler runs.
    FInFlight.swap(FPending);
    FPending.clear();
    if (FViewerPaused) {
      FViewerPaused = false;
      resume = FViewer;
    }
  }
  // Done after FLock is released: the mutex is not recursive, and a resume that led back into
  // FromViewer on this thread would deadlock.
  if (resume) {
    resume->SetPauseRead(false);
    resume->ResumeReading();
  }
  asio::async_write(
      FSocket, asio::buffer(FInFlight),
      [self = shared_from_this()](const boost::system::error_code& AError, std::size_t) {
        if (AError) {
          self->Close();
          return;
        }
        self->FInFlight.clear();
        self->WriteMore();
      });
}

void TNodeLink::ReadNode() {
  FSocket.async_read_some(
      asio::buffer(FReadBuffer),
      [self = shared_from_this()](const boost::system::error_code& AError, std::size_t ASize) {
        self->OnNodeData(AError, ASize);
      });
}

void TNodeLink::OnNodeData(const boost::system::error_code& AError, std::size_t ASize) {
  if (AError == asio::error::eof) {
    // 5000 / 5 gives 1000 looks at the viewer's queue before the link closes regardless.
    CloseWhenViewerDrained(kLinkDrainMs / kLinkDrainPollMs);
    return;
  }
  if (AError) {
    Close();
    return;
  }
  TMyIOCPClientPtr viewer;
  {
    std::lock_guard lock(FLock);
    if (FClosed) return;
    // A local copy, because Close moves FViewer out under the lock.
    viewer = FViewer;
  }
  if (viewer->Send(FReadBuffer.data(), ASize) < 0) {
    Close();
    return;
  }
  ReadWhenViewerDrains(viewer);
}

void TNodeLink::ReadWhenViewerDrains(const TMyIOCPClientPtr& AViewer) {
  // Up to 64 queued blocks (262,144 bytes) reading goes on at once; above that the timer, free
  // since the connect ended, brings the check back.
  if (AViewer->PendingSend() <= kLinkViewerQueueBlocks) {
    ReadNode();
    return;
  }
  // The viewer reads slower than the node sends: look again shortly.
  FTimer.expires_after(std::chrono::milliseconds(2));
  FTimer.async_wait([self = shared_from_this(), AViewer](const boost::system::error_code& AWait) {
    if (!AWait) self->ReadWhenViewerDrains(AViewer);
  });
}

// The other node ended the link: what it sent last still reaches the viewer before it is closed.
void TNodeLink::CloseWhenViewerDrained(unsigned ALooksLeft) {
  TMyIOCPClientPtr viewer;
  {
    std::lock_guard lock(FLock);
    viewer = FViewer;
  }
  if (!viewer || viewer->IsClosed() || viewer->PendingSend() == 0 || ALooksLeft == 0) {
    Close();
    return;
  }
  FTimer.expires_after(std::chrono::milliseconds(kLinkDrainPollMs));
  FTimer.async_wait(
      [self = shared_from_this(), ALooksLeft](const boost::system::error_code& AWait) {
        if (!AWait) self->CloseWhenViewerDrained(ALooksLeft - 1);
      });
}

// The first call does the work and later ones return at FClosed. Cancelling the timer and closing
// the socket completes waiting operations with an error, which lets their handlers drop their hold
// on the link.
void TNodeLink::Close() {
  TMyIOCPClientPtr viewer;
  {
    std::lock_guard lock(FLock);
    if (FClosed) return;
    FClosed = true;
    FPending.clear();
    viewer = std::move(FViewer);
  }
  boost::system::error_code ignored;
  FTimer.cancel();
  FSocket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  FSocket.close(ignored);
  if (viewer) {
    viewer->SetKind(kClientClosing);
    viewer->Disconnect();
  }
}

}  // namespace tarvox
