#include "uProxyHeaderPolicy.h"

#include <algorithm>

namespace tarvox {

namespace {

// Both signatures differ from every hello's length field by the third byte.
constexpr std::size_t kBytesToTellAHeader = 3;

}  // namespace

void TProxyHeaderPolicies::Add(std::shared_ptr<const IProxyHeaderPolicy> APolicy) {
  if (!APolicy) return;
  std::lock_guard lock(FLocker);
  FPolicies.push_back(std::move(APolicy));
}

bool TProxyHeaderPolicies::Empty() const {
  std::lock_guard lock(FLocker);
  return FPolicies.empty();
}

// The policies are asked on this copy, outside the lock, so a slow one does not hold up Add or
// other connections.
std::vector<std::shared_ptr<const IProxyHeaderPolicy>> TProxyHeaderPolicies::Copy() const {
  std::lock_guard lock(FLocker);
  return FPolicies;
}

// Without policies both questions answer false: no header is required and none is believed.
bool TProxyHeaderPolicies::HeaderRequired(const std::string& APeerIP) const {
  const auto policies = Copy();
  return std::any_of(policies.begin(), policies.end(),
                     [&](const auto& APolicy) { return APolicy->HeaderRequired(APeerIP); });
}

bool TProxyHeaderPolicies::MayCarryHeader(const std::string& APeerIP) const {
  const auto policies = Copy();
  return std::any_of(policies.begin(), policies.end(),
                     [&](const auto& APolicy) { return APolicy->MayCarryHeader(APeerIP); });
}

bool TProxyHeaderPolicies::Accept(const std::string& APeerIP, const TProxyHeader& AHeader) const {
  const auto policies = Copy();
  return std::any_of(policies.begin(), policies.end(),
                     [&](const auto& APolicy) { return APolicy->Accept(APeerIP, AHeader); });
}

TProxyPreludeStep ReadProxyPrelude(const TProxyHeaderPolicies& APolicies,
                                   const std::string& APeerIP, std::string& AInput,
                                   TProxyHeader& AHeader, bool& AHadHeader) {
  AHadHeader = false;
  if (AInput.size() < kBytesToTellAHeader && LooksLikeProxyHeader(AInput)) {
    return TProxyPreludeStep::Wait;
  }
  // Empty input does not look like a header, so without this test it would be judged as a
  // connection without one before its first byte arrived.
  if (AInput.empty()) return TProxyPreludeStep::Wait;
  if (!LooksLikeProxyHeader(AInput)) {
    return APolicies.HeaderRequired(APeerIP) ? TProxyPreludeStep::Refused : TProxyPreludeStep::Done;
  }
  std::size_t consumed = 0;
  switch (ParseProxyHeader(AInput, AHeader, consumed)) {
    case TProxyParse::NeedMore:
      return TProxyPreludeStep::Wait;
    case TProxyParse::Invalid:
      return TProxyPreludeStep::Refused;
    case TProxyParse::Parsed:
      break;
  }
  // AHeader is already filled here even if the policies refuse it.
  if (!APolicies.Accept(APeerIP, AHeader)) return TProxyPreludeStep::Refused;
  // Bytes that came behind the header stay, as the start of the connection's own data.
  AInput.erase(0, consumed);
  AHadHeader = true;
  return TProxyPreludeStep::Done;
}

}  // namespace tarvox
