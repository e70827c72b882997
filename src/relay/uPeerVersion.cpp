#include "uPeerVersion.h"

#include <cstring>

namespace tarvox {

std::string_view TPeerVersion::Text(TText AText) const {
  const auto index = static_cast<std::size_t>(AText);
  const std::uint32_t begin = index == 0 ? 0 : FEnds[index - 1];
  if (FEnds[index] == begin) return {};
  return {FTexts.get() + begin, FEnds[index] - begin};
}

void TPeerVersion::Assign(const TZelmVersion& ASource) {
  const std::array<const std::string*, kTextCount> texts = {
      &ASource.Product,  &ASource.TextVersion, &ASource.ID,      &ASource.DeviceName,
      &ASource.UserData, &ASource.SystemHash,  &ASource.SyncData};
  std::size_t total = 0;
  for (const auto* text : texts) total += text->size();
  // A hello is at most a few MB, far below what the offsets can count.
  FTexts = total ? std::make_unique_for_overwrite<char[]>(total) : nullptr;
  std::uint32_t end = 0;
  for (std::size_t i = 0; i < kTextCount; ++i) {
    if (!texts[i]->empty()) std::memcpy(FTexts.get() + end, texts[i]->data(), texts[i]->size());
    end += static_cast<std::uint32_t>(texts[i]->size());
    FEnds[i] = end;
  }
  Version = ASource.Version;
  BetaVersion = ASource.BetaVersion;
  ProtocolVersion = ASource.ProtocolVersion;
  Kind = ASource.Kind;
  CountryCode = ASource.CountryCode;
  ClientOS = ASource.OSInfo.ClientOS;
  Ratio = ASource.Ratio;
  IsAgent = ASource.IsAgent;
  IsAdmin = ASource.IsAdmin;
  BPHVersion = ASource.BPHVersion;
}

void TPeerVersion::CopyTo(TZelmVersion& ADest) const {
  ADest.Product = Product();
  ADest.Version = Version;
  ADest.TextVersion = TextVersion();
  ADest.BetaVersion = BetaVersion;
  ADest.ProtocolVersion = ProtocolVersion;
  ADest.Kind = Kind;
  ADest.ID = ID();
  ADest.DeviceName = DeviceName();
  ADest.CountryCode = CountryCode;
  ADest.UserData = UserData();
  ADest.SystemHash = SystemHash();
  ADest.IsAgent = IsAgent;
  ADest.IsAdmin = IsAdmin;
  ADest.SyncData = SyncData();
  ADest.Ratio = Ratio;
  ADest.BPHVersion = BPHVersion;
  ADest.OSInfo.ClientOS = ClientOS;
}

std::string TPeerVersion::Serialize() const {
  TZelmVersion full;
  CopyTo(full);
  return full.Serialize();
}

std::string TPeerVersion::SerializeToBase64() const {
  TZelmVersion full;
  CopyTo(full);
  return full.SerializeToBase64();
}

void TPeerVersion::Reset() { *this = TPeerVersion(); }

}  // namespace tarvox
