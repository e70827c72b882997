#pragma once
// Who may tell the server, with a PROXY protocol header, where a connection really comes from: a
// load balancer in front of it, another node of a cluster. Every relay connection whose first
// bytes are such a header is closed unless a policy believes it; a believed header's source
// address then stands for the connection's peer in everything that follows (per-address limits,
// admission, IP filter, black list, statistics, console lists).
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "uProxyProtocol.h"

namespace tarvox {

class IProxyHeaderPolicy {
 public:
  virtual ~IProxyHeaderPolicy() = default;
  // A connection from this socket address must start with a header; one without is closed.
  virtual bool HeaderRequired(const std::string& APeerIP) const = 0;
  // A parsed header from this socket address is believed.
  virtual bool Accept(const std::string& APeerIP, const TProxyHeader& AHeader) const = 0;
  // A connection from this socket address may start with a header this policy could believe, so
  // what is charged to an address waits until the header has been read.
  virtual bool MayCarryHeader(const std::string& APeerIP) const = 0;
};

// The policies of one server: a header is believed when any of them accepts it, and required
// when any of them requires it. Asked once per connection, before its hello.
class TProxyHeaderPolicies {
 public:
  void Add(std::shared_ptr<const IProxyHeaderPolicy> APolicy);
  bool Empty() const;
  bool HeaderRequired(const std::string& APeerIP) const;
  bool MayCarryHeader(const std::string& APeerIP) const;
  bool Accept(const std::string& APeerIP, const TProxyHeader& AHeader) const;

 private:
  std::vector<std::shared_ptr<const IProxyHeaderPolicy>> Copy() const;

  mutable std::mutex FLocker;
  std::vector<std::shared_ptr<const IProxyHeaderPolicy>> FPolicies;
};

enum class TProxyPreludeStep {
  Wait,     // the first bytes may still become a header (or are too few to tell)
  Done,     // no header, none required; or a believed header, taken off AInput into AHeader
  Refused,  // a header nobody believes, a malformed one, or none where one is required
};

// Reads what a connection from APeerIP sent first (AInput) and, when it is a header, takes it off.
// AHadHeader tells the two kinds of Done apart.
TProxyPreludeStep ReadProxyPrelude(const TProxyHeaderPolicies& APolicies,
                                   const std::string& APeerIP, std::string& AInput,
                                   TProxyHeader& AHeader, bool& AHadHeader);

}  // namespace tarvox
