#pragma once
// The kit's pools, private to uIocpTcpServer and uIocpConnection: the write blocks shared by all
// connections, and the connection objects of one kit.
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "uIocpTcpServer.h"

namespace tarvox {

// A peer's address as text; an IPv4 peer is always IPv4 ("::ffff:1.2.3.4" is "1.2.3.4").
std::string AddressText(const boost::asio::ip::address& AAddress);

// Free write blocks kept for reuse by the whole kit (4 MiB).
inline constexpr std::size_t kBlockPoolSize = 1024;

// Bytes read per readiness wake-up; the buffer belongs to the I/O thread, not the connection.
inline constexpr std::size_t kReadChunk = 128 * 1024;

inline char* ThreadReadBuffer() {
  thread_local std::unique_ptr<char[]> buffer(new char[kReadChunk]);
  return buffer.get();
}

// Write blocks are filled on the thread that sends and freed on the socket's I/O thread, so one
// shared pool serves better than caches per thread, which would fill on one side only.
class TIocpBlockPool {
 public:
  using TBlock = TIocpSocketConnection::TBlock;

  static TBlock* Alloc() {
    auto& pool = Instance();
    {
      std::lock_guard lock(pool.FLock);
      if (!pool.FFree.empty()) {
        TBlock* block = pool.FFree.back();
        pool.FFree.pop_back();
        block->Size = 0;
        block->Next = nullptr;
        return block;
      }
    }
    return new TBlock;
  }

  static void Free(TBlock* ABlock) {
    auto& pool = Instance();
    {
      std::lock_guard lock(pool.FLock);
      if (pool.FFree.size() < kBlockPoolSize) {
        pool.FFree.push_back(ABlock);
        return;
      }
    }
    delete ABlock;
  }

  ~TIocpBlockPool() {
    for (auto* block : FFree) delete block;
  }

 private:
  static TIocpBlockPool& Instance() {
    static TIocpBlockPool pool;
    return pool;
  }

  std::mutex FLock;
  std::vector<TBlock*> FFree;
};

// The free objects of one kit. Objects go back here when their last reference is dropped.
class TIocpConnectionPool : public std::enable_shared_from_this<TIocpConnectionPool> {
 public:
  void SetFactory(TSimpleIocpTcpServer::TConnectionFactory AFactory) {
    std::lock_guard lock(FLock);
    FFactory = std::move(AFactory);
  }

  std::shared_ptr<TIocpSocketConnection> Acquire() {
    TIocpSocketConnection* object = nullptr;
    {
      std::lock_guard lock(FLock);
      if (!FFree.empty()) {
        object = FFree.back();
        FFree.pop_back();
      } else {
        auto made = FFactory ? FFactory() : std::make_unique<TIocpSocketConnection>();
        object = made.release();
        FAll.push_back(object);
      }
    }
    std::weak_ptr<TIocpConnectionPool> pool = shared_from_this();
    return std::shared_ptr<TIocpSocketConnection>(object, [pool](TIocpSocketConnection* AObject) {
      AObject->Finalize();
      if (auto owner = pool.lock()) {
        owner->Release(AObject);
      } else {
        delete AObject;
      }
    });
  }

  // After the I/O threads have stopped: no socket may outlive the io_context.
  void DropSockets() {
    std::lock_guard lock(FLock);
    for (auto* object : FAll) object->FSocket.reset();
  }

  ~TIocpConnectionPool() {
    for (auto* object : FFree) delete object;
  }

 private:
  void Release(TIocpSocketConnection* AObject) {
    std::lock_guard lock(FLock);
    FFree.push_back(AObject);
  }

  std::mutex FLock;
  TSimpleIocpTcpServer::TConnectionFactory FFactory;
  std::vector<TIocpSocketConnection*> FFree;
  std::vector<TIocpSocketConnection*> FAll;  // every object made, free or in use
};

}  // namespace tarvox
