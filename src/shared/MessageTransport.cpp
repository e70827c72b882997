/*
 * Moves coded records between two in-memory queues and a connected stream. For TCP the transport's
 * thread only waits, while a reader and a writer thread do the work; for the local socket that one
 * thread writes and reads by turns. Send fills FSendData and Read empties FReceivedRecords, both
 * under FLocker, so neither waits for the peer. Whichever side ends first sets FStop, the others
 * notice it at their next wait or poll, and Finish then publishes the error code and calls
 * OnTerminate.
 */
#include "MessageTransport.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "uByteOrder.h"
#include "uHashAndBase64.h"
#include "uTickSource.h"

namespace tarvox {
namespace {

constexpr std::size_t kReadStep = 64 * 1024;  // received bytes are taken in steps of this size

// 1: bytes (or the end of the stream) are waiting; 0: nothing within AMs; -1: the stream failed.
int WaitReadable(int AFd, unsigned AMs) {
  pollfd entry{AFd, POLLIN, 0};
  int result = ::poll(&entry, 1, static_cast<int>(AMs));
  // An interrupted poll counts as "nothing yet", so the callers go round their loop and look at
  // the stop flag again.
  if (result < 0) return errno == EINTR ? 0 : -1;
  if (result == 0) return 0;
  if (entry.revents & POLLNVAL) return -1;
  // A hang-up or stream error also counts as readable: recv then hands out what is still buffered
  // before it reports the end.
  return 1;
}

enum class TIoResult { Ok, Closed, Stopped, Silent };

// Reads exactly ACount bytes into AOut, growing it only as bytes arrive. Gives up when the stream
// ends or fails, when AStop is set, or when nothing arrives for ASilenceMs (0: no bound).
TIoResult ReadExact(int AFd, std::size_t ACount, std::string& AOut, const std::atomic<bool>& AStop,
                    unsigned APollMs, std::uint64_t ASilenceMs) {
  AOut.clear();
  // ACount can come straight from a length field sent by the peer, so a frame announcing 100 MiB
  // reserves only 64 KiB until its bytes really arrive.
  AOut.reserve(std::min(ACount, kReadStep));
  char step[kReadStep];
  std::uint64_t last = TTickSource::Now();
  while (AOut.size() < ACount) {
    if (AStop) return TIoResult::Stopped;
    int ready = WaitReadable(AFd, APollMs);
    if (ready < 0) return TIoResult::Closed;
    if (ready == 0) {
      if (ASilenceMs && TTickSource::Now() - last > ASilenceMs) return TIoResult::Silent;
      continue;
    }
    // Asking for no more than the remainder leaves the next frame in the socket. For 70000 bytes
    // the requests are at most 65536 and then, if that came whole, 4464.
    std::size_t want = std::min(ACount - AOut.size(), kReadStep);
    ssize_t got = ::recv(AFd, step, want, MSG_DONTWAIT);
    if (got == 0) return TIoResult::Closed;
    if (got < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      return TIoResult::Closed;
    }
    AOut.append(step, static_cast<std::size_t>(got));
    // Silence is counted from the last bytes received, so a long frame that arrives slowly but
    // steadily is not given up.
    last = TTickSource::Now();
  }
  return TIoResult::Ok;
}

// Writes all of AData; false when the stream fails or AStop is set while the peer does not read.
bool WriteAll(int AFd, std::string_view AData, const std::atomic<bool>& AStop, unsigned APollMs) {
  while (!AData.empty()) {
    ssize_t sent = ::send(AFd, AData.data(), AData.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0) {
      AData.remove_prefix(static_cast<std::size_t>(sent));
      continue;
    }
    if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
    // The stop flag is looked at only when the stream takes nothing, so a frame already begun
    // still goes out whole to a peer that keeps reading.
    if (AStop) return false;
    pollfd entry{AFd, POLLOUT, 0};
    if (::poll(&entry, 1, static_cast<int>(APollMs)) < 0 && errno != EINTR) return false;
  }
  return true;
}

}  // namespace

TMsgTransportThread::TMsgTransportThread(TChannelKind AKind, int AFd, TTransportTimings ATimings)
    : FKind(AKind), FFd(AFd), FTimings(ATimings) {}

TMsgTransportThread::~TMsgTransportThread() {
  Terminate();
  WaitFor();
}

void TMsgTransportThread::Start() {
  std::lock_guard lock(FLocker);
  // A second call does nothing. Terminate before Start sets only FStop, so the thread still
  // starts, sees the flag and runs Finish.
  if (FStarted || FTerminated || FThread.joinable()) return;
  FStarted = true;
  FThread = std::thread([this] { Execute(); });
}

void TMsgTransportThread::Send(std::uint32_t ACode, std::string_view AData) {
  std::lock_guard lock(FLocker);
  if (!FStarted || FTerminated) return;
  transport::WriteMessage(ACode, AData, FSendData);
  FSendPending = true;
  FSendWake.notify_one();
}

bool TMsgTransportThread::Read(std::uint32_t& ACode, std::string& AData) {
  std::lock_guard lock(FLocker);
  // Records still queued when the transport ends can no longer be taken.
  if (FTerminated || FReceivedRecords.empty()) return false;
  ACode = FReceivedRecords.front().first;
  AData = std::move(FReceivedRecords.front().second);
  FReceivedRecords.pop_front();
  return true;
}

bool TMsgTransportThread::WaitRead(std::uint32_t& ACode, std::string& AData, unsigned ATimeoutMs) {
  {
    std::unique_lock lock(FLocker);
    FReceived.wait_for(lock, std::chrono::milliseconds(ATimeoutMs),
                       [this] { return FTerminated || !FReceivedRecords.empty(); });
  }
  // Read locks FLocker itself, so the wait's lock has to be released first. Another caller may
  // take the record in between, and then this returns false.
  return Read(ACode, AData);
}

void TMsgTransportThread::Terminate() {
  std::lock_guard lock(FLocker);
  // Set under the lock so that a thread between testing its wait condition and falling asleep
  // cannot miss the wake-up.
  FStop = true;
  FSendWake.notify_all();
  FStopWake.notify_all();
}

void TMsgTransportThread::WaitFor() {
  // A thread cannot join itself, so a call made from OnTerminate returns at once.
  if (FThread.joinable() && FThread.get_id() != std::this_thread::get_id()) FThread.join();
}

void TMsgTransportThread::Deliver(std::deque<std::pair<std::uint32_t, std::string>>& ARecords) {
  if (ARecords.empty()) return;
  std::lock_guard lock(FLocker);
  for (auto& record : ARecords) FReceivedRecords.push_back(std::move(record));
  ARecords.clear();
  FReceived.notify_all();
}

void TMsgTransportThread::Execute() {
  if (FKind == TChannelKind::Tcp) {
    ExecuteTcp();
  } else {
    ExecutePipe();
  }
}

void TMsgTransportThread::Finish(int AErrorCode) {
  std::function<void(int)> onTerminate;
  {
    std::lock_guard lock(FLocker);
    FErrorCode = AErrorCode;
    FStop = true;
    FTerminated = true;
    FSendData.clear();
    FReceived.notify_all();
    // The callback is copied and called after the lock is released; otherwise a Read or Send
    // inside it would block on FLocker.
    onTerminate = OnTerminate;
  }
  if (onTerminate) onTerminate(AErrorCode);
}

void TMsgTransportThread::ExecuteTcp() {
  FInputThread = std::thread([this] { InputLoop(); });
  FOutputThread = std::thread([this] { OutputLoop(); });
  {
    std::unique_lock lock(FLocker);
    while (!FStop) FStopWake.wait_for(lock, std::chrono::milliseconds(FTimings.PollMs));
    // When the reader ended first, the writer may still be asleep on this condition.
    FSendWake.notify_all();
  }
  FInputThread.join();
  FOutputThread.join();
  // The codes are taken only after both joins, when neither thread can change them any more.
  int error = FInputError;
  if (FOutputError != 0) error = FOutputError;  // the writer's code wins
  Finish(error);
}

void TMsgTransportThread::InputLoop() {
  std::uint64_t lastFrame = TTickSource::Now();
  std::string header;
  std::string payload;
  std::deque<std::pair<std::uint32_t, std::string>> records;
  while (!FStop) {
    if (TTickSource::Now() - lastFrame > FTimings.SilenceMs) {
      FInputError = kTransportSilence;
      break;
    }
    std::lock_guard readLock(FReadLock);
    int ready = WaitReadable(FFd, FTimings.PollMs);
    if (ready == 0) continue;
    if (ready < 0) break;
    TIoResult result = ReadExact(FFd, 8, header, FStop, FTimings.PollMs, FTimings.SilenceMs);
    if (result == TIoResult::Silent) FInputError = kTransportSilence;
    if (result != TIoResult::Ok) break;
    const std::int64_t length = LoadBigEndian<std::int64_t>(header);
    // Renewed before the length is tested, so a keep-alive counts as a sign of life although it
    // carries no payload.
    lastFrame = TTickSource::Now();
    if (length <= 0) continue;  // keep-alive
    if (length > kMaxTcpFrameLength) {
      FInputError = kTransportFrameTooLong;
      break;
    }
    result = ReadExact(FFd, static_cast<std::size_t>(length), payload, FStop, FTimings.PollMs,
                       FTimings.SilenceMs);
    if (result == TIoResult::Silent) FInputError = kTransportSilence;
    if (result != TIoResult::Ok) break;
    try {
      // A block that does not inflate, or not into whole records, ends the conversation.
      if (!transport::SplitRecords(TMyHashUtils::Inflate(payload, kMaxInflatedSize), records))
        break;
    } catch (const EZlibError&) {
      break;
    }
    Deliver(records);
  }
  std::lock_guard lock(FLocker);
  FStop = true;
  FStopWake.notify_all();
}

void TMsgTransportThread::OutputLoop() {
  // Eight zero bytes are a header with Length 0, which InputLoop at the other end skips.
  static const std::string kKeepAlive(8, '\0');
  unsigned turns = 0;
  while (!FStop) {
    std::string records;
    {
      std::unique_lock lock(FLocker);
      FSendWake.wait_for(lock, std::chrono::milliseconds(FTimings.WriterTurnMs),
                         [this] { return FSendPending || FStop; });
      // Cleared under the same lock as the swap below, so a Send that comes later sets it again
      // and is not overlooked.
      FSendPending = false;
      if (FStop) break;
      records.swap(FSendData);
    }
    // Turns are counted, not time: with the defaults the eleventh idle turn of 200 ms exceeds 10.
    // A written frame starts the count afresh.
    if (++turns > FTimings.KeepAliveTurns) {
      turns = 0;
      std::lock_guard writeLock(FWriteLock);
      if (!WriteAll(FFd, kKeepAlive, FStop, FTimings.PollMs)) break;
    }
    if (records.empty()) continue;
    // Building and writing the frame happen outside FLocker, so a slow peer does not hold up Send.
    // Records queued since the last turn leave together in one frame.
    const std::string frame = transport::MakeTcpFrame(records);
    std::lock_guard writeLock(FWriteLock);
    if (!WriteAll(FFd, frame, FStop, FTimings.PollMs)) break;
    turns = 0;
  }
  std::lock_guard lock(FLocker);
  FStop = true;
  FStopWake.notify_all();
}

void TMsgTransportThread::ExecutePipe() {
  std::string header;
  std::string block;
  std::deque<std::pair<std::uint32_t, std::string>> records;
  while (!FStop) {
    bool active = false;
    std::string outgoing;
    {
      std::lock_guard lock(FLocker);
      outgoing.swap(FSendData);
      FSendPending = false;
    }
    if (!outgoing.empty()) {
      std::string frame;
      // The length goes first, low byte first: 300 bytes of records give 2C 01 and six zero bytes.
      AppendLittleEndian<std::uint64_t>(frame, outgoing.size());
      frame += outgoing;
      if (!WriteAll(FFd, frame, FStop, FTimings.PollMs)) break;
      active = true;
    }
    // Looks without waiting, so that records queued meanwhile are not delayed; the pause comes at
    // the end of an idle turn.
    int ready = WaitReadable(FFd, 0);
    if (ready < 0) break;
    if (ready > 0) {
      // No silence bound here, because this channel has no keep-alives and a quiet peer is normal.
      if (ReadExact(FFd, 8, header, FStop, FTimings.PollMs, 0) != TIoResult::Ok) break;
      const std::int64_t length = LoadLittleEndian<std::int64_t>(header);
      if (length > kMaxPipeFrameLength) break;
      if (length > 0) {
        if (ReadExact(FFd, static_cast<std::size_t>(length), block, FStop, FTimings.PollMs, 0) !=
            TIoResult::Ok) {
          break;
        }
        if (!transport::SplitRecords(block, records))
          break;  // not whole records: the stream is lost
        Deliver(records);
      }
      active = true;
    }
    if (!active) {
      std::unique_lock lock(FLocker);
      // Send and Terminate cut this pause short, but arriving bytes do not; they wait up to
      // PipeIdleMs for the next turn.
      FSendWake.wait_for(lock, std::chrono::milliseconds(FTimings.PipeIdleMs),
                         [this] { return FSendPending || FStop; });
    }
  }
  Finish(kTransportNoError);
}

}  // namespace tarvox
