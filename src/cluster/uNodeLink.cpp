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
  asio::post(FIo, [self = shared_from_this()] { self->EndWhenWritten(); });
}

void TNodeLink::EndWhenWritten() {
  bool connected = false;
  {
    std::lock_guard lock(FLock);
    if (FClosed) return;
    FViewerGone = true;
    connected = FConnected;
    if (connected) {
      RestartDrainTimer();
      if (!FWriting) ShutSending();
    }
  }
  // Still connecting: nothing has reached the node, and no one is left to answer.
  if (!connected) {
    Close();
    return;
  }
  // What the node still sends is read and dropped, so that the close does not reset the link.
  if (FAwaitingRoom.exchange(false)) ReadNode();
}

// The node gets an orderly end after the last bytes; the link closes when the node closes its
// side, or when the drain timer runs out. With FLock held.
void TNodeLink::ShutSending() {
  boost::system::error_code ignored;
  FSocket.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
}

void TNodeLink::RestartDrainTimer() {
  FTimer.expires_after(std::chrono::milliseconds(kDrainStallMs));
  FTimer.async_wait([self = shared_from_this()](const boost::system::error_code& AWait) {
    if (!AWait) self->Close();
  });
}

void TNodeLink::WriteMore() {
  TMyIOCPClientPtr resume;
  {
    std::lock_guard lock(FLock);
    if (FClosed) return;
    if (FPending.empty()) {
      FWriting = false;
      if (FViewerGone) ShutSending();
      return;
    }
    FWriting = true;
    FInFlight.swap(FPending);
    FPending.clear();
    if (FViewerGone) RestartDrainTimer();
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
    // What the node sent last still reaches the viewer before it is closed.
    if (auto viewer = FViewer) viewer->CloseWhenDrained();
    Close();
    return;
  }
  if (AError) {
    Close();
    return;
  }
  if (FViewerGone) {
    ReadNode();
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

void TNodeLink::ViewerWritten() {
  if (!FAwaitingRoom.load()) return;
  TMyIOCPClientPtr viewer;
  {
    std::lock_guard lock(FLock);
    if (FClosed) return;
    viewer = FViewer;
  }
  if (FAwaitingRoom.load() && HasRoom(*viewer) && FAwaitingRoom.exchange(false)) {
    asio::post(FIo, [self = shared_from_this()] { self->ReadNode(); });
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
    viewer->MarkClosing();
    viewer->Disconnect();
  }
}

}  // namespace tarvox
