#pragma once
// Who may act for an Internet-ID on the relay. An ID is bound to the machine fingerprint (the
// hello's version record, SystemHash) of the host whose idle channel holds it: while that channel
// is alive, an idle channel with another fingerprint (an empty one included) is refused, and so
// is a data channel; the same fingerprint takes the ID over at once (a host that reconnects
// before its old channel timed out). When the holder's channel is gone the ID is free again.
//
// An interface, so that a directory shared by several servers can hold the binding for all of
// them; TLocalInternetIdDirectory keeps it for this process.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "uIocpSocketClient.h"

namespace tarvox {

class IInternetIdDirectory {
 public:
  struct TClaim {
    bool Granted = false;
    // The channel that held the ID before under the same fingerprint: the caller closes it.
    TMyIOCPClientPtr Replaced;
  };

  virtual ~IInternetIdDirectory() = default;

  // AChannel, a host's idle channel with AFingerprint (its version record's SystemHash), asks to
  // hold AInternetId.
  virtual TClaim Claim(const std::string& AInternetId, const std::string& AFingerprint,
                       const TMyIOCPClientPtr& AChannel) = 0;
  // Forgets AChannel's hold on AInternetId; nothing when another channel holds it.
  virtual void Release(const std::string& AInternetId, const TMyIOCPClient& AChannel) = 0;
  // True when AChannel, with AFingerprint, may act for AInternetId (a host's data channel): the ID
  // is not held, or its holder has that fingerprint.
  virtual bool Admits(const std::string& AInternetId, const std::string& AFingerprint,
                      const TMyIOCPClient& AChannel) = 0;

  // What a hello will ask: Claim for a host's idle channel; where the ID is held for a viewer's
  // host, or for a data channel whose idle channel is not here (then Admits).
  enum class TQuestion { Claim, Holder };
  // A directory that asks a remote store asks it now, without waiting: true when it will call
  // AReady once (on any thread) as soon as the answer for AChannel is in, so that the call the
  // question names answers at once; false when that call answers at once anyway.
  virtual bool Prepare(TQuestion AQuestion, const std::string& AInternetId,
                       const std::string& AFingerprint, const TMyIOCPClientPtr& AChannel,
                       std::function<void()> AReady) {
    (void)AQuestion, (void)AInternetId, (void)AFingerprint, (void)AChannel, (void)AReady;
    return false;
  }
};

class TLocalInternetIdDirectory final : public IInternetIdDirectory {
 public:
  TClaim Claim(const std::string& AInternetId, const std::string& AFingerprint,
               const TMyIOCPClientPtr& AChannel) override;
  void Release(const std::string& AInternetId, const TMyIOCPClient& AChannel) override;
  bool Admits(const std::string& AInternetId, const std::string& AFingerprint,
              const TMyIOCPClient& AChannel) override;

  // IDs held at the moment (entries of channels that closed without a release included).
  std::size_t HeldCount();

 private:
  // The holder's fingerprint is read from its channel's version record, which stays as it is
  // while the channel lives; a holder whose channel has gone is never compared.
  struct THolder {
    std::weak_ptr<TMyIOCPClient> Channel;
  };
  struct TLessIgnoreCase {
    bool operator()(std::string_view A, std::string_view B) const;
  };
  // The live holder of AEntry, or null when its channel has gone or is closing.
  static TMyIOCPClientPtr LiveHolder(const THolder& AEntry);

  std::mutex FLocker;
  std::map<std::string, THolder, TLessIgnoreCase> FHolders;
};

}  // namespace tarvox
