#pragma once
// A TCP proxy on loopback that holds every byte for a set delay before it passes it on, both
// ways: a store that answers late, without limiting how much it answers. The delay can change
// while connections are open (it applies to bytes read from then on).
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <mutex>
#include <string>
#include <thread>

#include "LoadNet.h"

namespace tarvox::bench {

class TLoadDelayProxy {
 public:
  explicit TLoadDelayProxy(std::uint16_t ATarget) : FTarget(ATarget) {
    FListener = peers::LoadListen(FPort, 64);
    FAccept = std::thread([this] { AcceptLoop(); });
  }
  ~TLoadDelayProxy() {
    FStopping = true;
    ::shutdown(FListener, SHUT_RDWR);
    FAccept.join();
    std::lock_guard lock(FLock);
    for (auto& pipe : FPipes) pipe.Stop();
    for (auto& pipe : FPipes) ::close(pipe.From);  // each socket is one pipe's source
    FPipes.clear();
    ::close(FListener);
  }
  std::uint16_t Port() const { return FPort; }
  void SetDelay(std::chrono::milliseconds ADelay) { FDelayMs = ADelay.count(); }

 private:
  using TClock = std::chrono::steady_clock;
  // One direction of one connection: a reader that stamps what it reads, a writer that sends it
  // when its time has come.
  struct TPipe {
    int From = -1;
    int To = -1;
    const std::atomic<long>* DelayMs = nullptr;
    std::mutex Lock;
    std::condition_variable Wake;
    std::deque<std::pair<TClock::time_point, std::string>> Due;
    bool Ended = false;
    std::thread Reader;
    std::thread Writer;

    void Start() {
      Reader = std::thread([this] {
        char buffer[65536];
        for (;;) {
          const ssize_t n = ::recv(From, buffer, sizeof(buffer), 0);
          if (n <= 0) break;
          std::lock_guard lock(Lock);
          Due.emplace_back(TClock::now() + std::chrono::milliseconds(DelayMs->load()),
                           std::string(buffer, static_cast<std::size_t>(n)));
          Wake.notify_one();
        }
        std::lock_guard lock(Lock);
        Ended = true;
        Wake.notify_one();
      });
      Writer = std::thread([this] {
        std::unique_lock lock(Lock);
        for (;;) {
          Wake.wait(lock, [this] { return Ended || !Due.empty(); });
          if (Due.empty()) break;
          const auto due = Due.front().first;
          Wake.wait_until(lock, due, [] { return false; });
          std::string bytes = std::move(Due.front().second);
          Due.pop_front();
          lock.unlock();
          const bool sent = ::send(To, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
                            static_cast<ssize_t>(bytes.size());
          lock.lock();
          if (!sent) break;
        }
        ::shutdown(To, SHUT_WR);
      });
    }
    void Stop() {
      ::shutdown(From, SHUT_RDWR);
      ::shutdown(To, SHUT_RDWR);
      if (Reader.joinable()) Reader.join();
      if (Writer.joinable()) Writer.join();
    }
  };

  void AcceptLoop() {
    while (!FStopping) {
      const int client = ::accept(FListener, nullptr, nullptr);
      if (client < 0) return;
      const int server = peers::LoadConnect("127.0.0.1", "127.0.0.1", FTarget, false);
      if (server < 0) {
        ::close(client);
        continue;
      }
      std::lock_guard lock(FLock);
      for (auto [from, to] : {std::pair{client, server}, std::pair{server, client}}) {
        auto& pipe = FPipes.emplace_back();
        pipe.From = from;
        pipe.To = to;
        pipe.DelayMs = &FDelayMs;
        pipe.Start();
      }
    }
  }

  const std::uint16_t FTarget;
  std::uint16_t FPort = 0;
  int FListener = -1;
  std::atomic<long> FDelayMs{0};
  std::atomic<bool> FStopping{false};
  std::mutex FLock;
  std::list<TPipe> FPipes;
  std::thread FAccept;
};

}  // namespace tarvox::bench
