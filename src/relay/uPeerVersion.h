#pragma once
// The version record of a connection's peer as the connection keeps it. Every connection holds
// one for its whole life, and an operator's server holds tens of thousands of idle host channels,
// so the record is compact: its numbers are plain fields and its seven texts share one block. The
// full record (TZelmVersion, with its lock and XML plumbing) is made from it only where the whole
// record is needed: reading a hello into it, and the copies for the console and the address books.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "uQXSProtocol.h"

namespace tarvox {

class TPeerVersion {
 public:
  // As a record read from an empty element: every number 0, every flag false, every text empty.
  TPeerVersion() = default;

  // Takes every field of ASource.
  void Assign(const TZelmVersion& ASource);
  // Writes every field into ADest.
  void CopyTo(TZelmVersion& ADest) const;
  // The record's document (and as Base64), as TZelmVersion writes it.
  std::string Serialize() const;
  std::string SerializeToBase64() const;
  // Back to the state of a record read from an empty element.
  void Reset();

  std::int32_t Version = 0;
  std::int32_t BetaVersion = 0;
  std::int32_t ProtocolVersion = 0;
  std::int32_t Kind = 0;
  std::int32_t CountryCode = 0;
  std::int32_t ClientOS = 0;
  double Ratio = 0;
  bool IsAgent = false;
  bool IsAdmin = false;
  bool BPHVersion = false;

  std::string_view Product() const { return Text(TText::Product); }
  std::string_view TextVersion() const { return Text(TText::TextVersion); }
  std::string_view ID() const { return Text(TText::Id); }
  std::string_view DeviceName() const { return Text(TText::DeviceName); }
  std::string_view UserData() const { return Text(TText::UserData); }
  std::string_view SystemHash() const { return Text(TText::SystemHash); }
  std::string_view SyncData() const { return Text(TText::SyncData); }

 private:
  enum class TText : std::uint8_t {
    Product,
    TextVersion,
    Id,
    DeviceName,
    UserData,
    SystemHash,
    SyncData,
  };
  static constexpr std::size_t kTextCount = static_cast<std::size_t>(TText::SyncData) + 1;
  std::string_view Text(TText AText) const;

  // The texts one after the other (none when all are empty); text i ends at FEnds[i].
  std::unique_ptr<char[]> FTexts;
  std::array<std::uint32_t, kTextCount> FEnds{};
};

}  // namespace tarvox
