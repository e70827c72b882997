#include "uNodeLink.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include "uRelayFlowControl.h"
#include "uUniversalLog.h"

namespace tarvox {

namespace asio = boost::asio;

// FToNode's callbacks run under FLock, which also guards FViewer.
TNodeLink::TNodeLink(asio::io_context& AIo, TMyIOCPClientPtr AViewer)
    : FIo(AIo), FSocket(AIo), FTimer(AIo), FViewer(std::move(AViewer)) {
  FToNode.Watch(
      kLinkToNodeMarks, [this] { FViewer->PauseReading(TReadPause::Partner); },
      [this] {
        if (FViewer) FViewer->ResumeReading(TReadPause::Partner);
      });
}

void TNodeLink::Start(const asio::ip::tcp::endpoint& ATarget, std::string AHeader,
                      std::string AReceived) {
  {
    std::lock_guard lock(FLock);
    FPending = std::move(AHeader) + AReceived + FPending;
    FToNode.Update(FPending.size());
  }
  // The viewer's queue holds the link weakly: the viewer holds the link.
  std::weak_ptr<TNodeLink> weak = weak_from_this();
  FViewer->WatchWriteQueue(
      kLinkToViewerMarks,
      [weak] {
        if (auto self = weak.lock()) self->OnViewerQueueFull();
      },
      [weak] {
        if (auto self = weak.lock()) self->OnViewerQueueDrained();
      });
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
  FSocket.non_blocking(true, ignored);
  {
    std::lock_guard lock(FLock);
    if (FClosed) return;
    FConnected = true;
    FWriting = true;  // this thread writes what is pending: nobody else may start a write now
  }
  FNodeOpen = true;
  WriteMore();
  ReadNodeUnlessPaused();
}

void TNodeLink::FromViewer(std::string_view ABytes) {
  std::lock_guard lock(FLock);
  if (FClosed) return;
  FPending.append(ABytes);
  FToNode.Update(FPending.size());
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
  FViewerQueueFull = false;
  ReadNodeUnlessPaused();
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
    FToNode.Update(0);  // taken by the write: a paused viewer reads again
    if (FViewerGone) RestartDrainTimer();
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

namespace {

// Reads of one wake-up before the link lets the thread's other links run.
constexpr int kReadsPerWake = 16;
constexpr std::size_t kReadChunk = 65536;

// A link holds no buffer of its own: what it reads leaves for the viewer before the next read.
char* ThreadReadBuffer() {
  thread_local std::unique_ptr<char[]> buffer(new char[kReadChunk]);
  return buffer.get();
}

}  // namespace

void TNodeLink::ReadNodeUnlessPaused() {
  if (FNodeReading || FViewerQueueFull || !FNodeOpen) return;
  ReadNode();
}

void TNodeLink::ReadNode() {
  FNodeReading = true;
  char* buffer = ThreadReadBuffer();
  for (int turn = 0; turn < kReadsPerWake; ++turn) {
    boost::system::error_code error;
    const std::size_t size = FSocket.read_some(asio::buffer(buffer, kReadChunk), error);
    if (error == asio::error::would_block || error == asio::error::try_again) {
      FSocket.async_wait(asio::ip::tcp::socket::wait_read,
                         [self = shared_from_this()](const boost::system::error_code& AError) {
                           if (AError) {
                             self->Deliver(AError, 0, nullptr);
                           } else {
                             self->ReadNode();
                           }
                         });
      return;
    }
    if (!Deliver(error, size, buffer)) {
      FNodeReading = false;
      return;
    }
  }
  asio::post(FIo, [self = shared_from_this()] {
    self->FNodeReading = false;
    self->ReadNodeUnlessPaused();
  });
}

bool TNodeLink::Deliver(const boost::system::error_code& AError, std::size_t ASize,
                        const char* ABytes) {
  if (AError == asio::error::eof) {
    // What the node sent last still reaches the viewer before it is closed.
    if (auto viewer = FViewer) viewer->CloseWhenDrained();
    Close();
    return false;
  }
  if (AError) {
    Close();
    return false;
  }
  if (FViewerGone) return true;
  TMyIOCPClientPtr viewer;
  {
    std::lock_guard lock(FLock);
    if (FClosed) return false;
    viewer = FViewer;
  }
  // A Send that fills the viewer's queue has marked it full by now (its callback runs here).
  if (viewer->Send(ABytes, ASize) < 0) {
    Close();
    return false;
  }
  return !FViewerQueueFull;
}

// The link's own Send fills the viewer's queue, so this runs on the link's thread, inside the
// Send; it is posted there from anywhere else. Posted work keeps the order of the crossings.
void TNodeLink::OnViewerQueueFull() {
  auto full = [self = shared_from_this()] { self->FViewerQueueFull = true; };
  if (FIo.get_executor().running_in_this_thread()) {
    full();
  } else {
    asio::post(FIo, full);
  }
}

// Runs under the viewer's write lock (its completed write, on its thread): posted, always.
void TNodeLink::OnViewerQueueDrained() {
  asio::post(FIo, [self = shared_from_this()] {
    self->FViewerQueueFull = false;
    self->ReadNodeUnlessPaused();
  });
}

void TNodeLink::Close() {
  TMyIOCPClientPtr viewer;
  {
    std::lock_guard lock(FLock);
    if (FClosed) return;
    FClosed = true;
    FToNode.Unwatch();
    FPending.clear();
    viewer = std::move(FViewer);
  }
  FNodeOpen = false;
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
