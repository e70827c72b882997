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
                      std::string AReceived, std::function<void()> AConnected) {
  {
    std::lock_guard lock(FLock);
    FPending = std::move(AHeader) + AReceived + FPending;
  }
  // The socket and the timer are used on the links' thread only.
  asio::post(FIo, [self = shared_from_this(), ATarget, AConnected = std::move(AConnected)] {
    self->FOnConnected = AConnected;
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
  Connect(AError);
  if (auto connected = std::exchange(FOnConnected, {})) connected();
}

void TNodeLink::Connect(const boost::system::error_code& AError) {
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
    FInFlight.swap(FPending);
    FPending.clear();
    if (FViewerPaused) {
      FViewerPaused = false;
      resume = FViewer;
    }
  }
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
    CloseWhenViewerDrained();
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
    viewer = FViewer;
  }
  if (viewer->Send(FReadBuffer.data(), ASize) < 0) {
    Close();
    return;
  }
  ReadWhenViewerDrains(viewer);
}

namespace {

bool HasRoom(const TMyIOCPClient& AViewer) {
  return AViewer.PendingSend() <= kLinkViewerQueueBlocks;
}

bool IsDrained(const TMyIOCPClient& AViewer) {
  return AViewer.IsClosed() || AViewer.PendingSend() == 0;
}

}  // namespace

// The viewer reads slower than the node sends: the node is read again once the viewer's writes
// have made room (ViewerWritten). The second look after the flag is up catches a viewer that
// drained just before it.
void TNodeLink::ReadWhenViewerDrains(const TMyIOCPClientPtr& AViewer) {
  if (HasRoom(*AViewer)) {
    ReadNode();
    return;
  }
  FAwaitingRoom = true;
  if (HasRoom(*AViewer) && FAwaitingRoom.exchange(false)) ReadNode();
}

// The other node ended the link: what it sent last still reaches the viewer before it is closed,
// within kLinkDrainMs.
void TNodeLink::CloseWhenViewerDrained() {
  TMyIOCPClientPtr viewer;
  {
    std::lock_guard lock(FLock);
    viewer = FViewer;
  }
  if (!viewer || IsDrained(*viewer)) {
    Close();
    return;
  }
  FTimer.expires_after(std::chrono::milliseconds(kLinkDrainMs));
  FTimer.async_wait([self = shared_from_this()](const boost::system::error_code& AWait) {
    if (!AWait) self->Close();
  });
  FAwaitingEmpty = true;
  if (IsDrained(*viewer) && FAwaitingEmpty.exchange(false)) Close();
}

void TNodeLink::ViewerWritten() {
  if (!FAwaitingRoom.load() && !FAwaitingEmpty.load()) return;
  TMyIOCPClientPtr viewer;
  {
    std::lock_guard lock(FLock);
    if (FClosed) return;
    viewer = FViewer;
  }
  if (FAwaitingRoom.load() && HasRoom(*viewer) && FAwaitingRoom.exchange(false)) {
    asio::post(FIo, [self = shared_from_this()] { self->ReadNode(); });
  }
  if (FAwaitingEmpty.load() && IsDrained(*viewer) && FAwaitingEmpty.exchange(false)) {
    asio::post(FIo, [self = shared_from_this()] { self->Close(); });
  }
}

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
