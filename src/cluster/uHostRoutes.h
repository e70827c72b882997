#pragma once
// Where the cluster's hosts live, as this node last heard: a copy of the directory's entries kept
// current by Redis' keyspace notifications, so that a viewer (or a host's data channel) whose host
// is held by another node goes there without a round trip to Redis. It routes and never admits:
// the node that holds the host decides about the connection, and a stale entry only sends it to a
// node that then asks Redis itself (see the directory's Prepare).
//
// The watch runs on a thread of its own. It connects where the directory's connection does, adds
// the notifications it needs to Redis' notify-keyspace-events (K, h, x and e: hash writes,
// expiries and evictions of the directory's keys; what an operator set stays), subscribes to the
// directory's keys, and then reads every key once (SCAN) through the directory's connection. Each
// notice about a key reads that key again (HMGET) on that connection, which answers in order, so
// the copy ends as Redis is whatever the order of notices and reads. The copy is dropped, and
// entries are not given out, while the watch is not subscribed: when its connection breaks, when
// the directory's connection reconnects (a failover), and while Redis refuses the setting.
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>

#include "uDirectoryEntry.h"
#include "uRedisConnection.h"

namespace tarvox {

class THostRoutes {
 public:
  explicit THostRoutes(std::shared_ptr<TRedisConnection> ARedis);
  ~THostRoutes();
  THostRoutes(const THostRoutes&) = delete;
  THostRoutes& operator=(const THostRoutes&) = delete;

  void Start();
  void Stop();
  // Drops the copy and subscribes again (the store may be another one now).
  void Restart();

  // The entry under AKey (a directory key) while the watch is subscribed.
  std::optional<TDirectoryEntry> Find(const std::string& AKey);
  // This node's own claim or release, known before its notice comes back.
  void Note(const std::string& AKey, std::optional<TDirectoryEntry> AEntry);
  // True while notices keep the copy current.
  bool Live();
  std::size_t Size();

 private:
  void Run(std::stop_token AStop);
  // One subscription: returns when its connection breaks, the watch restarts or stops.
  void Watch(std::stop_token AStop);
  // Adds the notifications the copy needs; false (logged once) when Redis refuses.
  bool EnableNotifications(redisContext& AContext);
  void ReadAll();
  void Reread(const std::string& AKey);
  void Drop();
  bool WaitBeforeRetry(std::stop_token AStop);

  const std::shared_ptr<TRedisConnection> FRedis;

  std::mutex FLock;
  std::unordered_map<std::string, TDirectoryEntry> FEntries;
  bool FLive = false;
  bool FRefusalLogged = false;
  bool FRestart = false;          // asked for while the watch was not subscribed yet
  std::uint64_t FGeneration = 0;  // counts subscriptions: a re-read of an older one is dropped
  int FSocket = -1;               // the watch's connection, shut down by Stop and Restart
  std::condition_variable_any FWake;
  std::jthread FThread;
};

}  // namespace tarvox
