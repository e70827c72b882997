#include "uIpFilterText.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

namespace tarvox {

std::optional<std::uint32_t> ParseIPv4(const QString& AText) {
  const in_addr_t Address = ::inet_addr(AText.toLatin1().constData());
  if (Address == INADDR_NONE) return std::nullopt;
  return ntohl(Address);
}

bool IsValidIPv4Range(const QString& AStart, const QString& AEnd) {
  const auto Start = ParseIPv4(AStart);
  const auto End = ParseIPv4(AEnd);
  return Start && End && *Start < *End;
}

QString WithLastOctet(const QString& AAddress, int AOctet) {
  const qsizetype Dot = AAddress.lastIndexOf(QLatin1Char('.'));
  const QString Head = Dot < 0 ? AAddress : AAddress.left(Dot);
  return Head + QLatin1Char('.') + QString::number(AOctet);
}

QStringList SplitFilterEntry(const QString& AEntry) {
  if (AEntry.isEmpty()) return {};
  return AEntry.split(QLatin1Char(';'));
}

QString FilterEntryRow(const QString& AEntry) {
  const QStringList Parts = SplitFilterEntry(AEntry);
  if (Parts.size() == 1) return Parts[0];
  if (Parts.size() == 2) return Parts[0] + QStringLiteral(" ... ") + Parts[1];
  return {};
}

QStringList LocalIPv4Addresses() {
  QStringList Result;
  ifaddrs* List = nullptr;
  if (::getifaddrs(&List) != 0) return Result;
  for (ifaddrs* Entry = List; Entry != nullptr; Entry = Entry->ifa_next) {
    if (Entry->ifa_addr == nullptr || Entry->ifa_addr->sa_family != AF_INET) continue;
    char Text[INET_ADDRSTRLEN] = {};
    const auto* Address = reinterpret_cast<const sockaddr_in*>(Entry->ifa_addr);
    if (::inet_ntop(AF_INET, &Address->sin_addr, Text, sizeof(Text)) == nullptr) continue;
    const QString Shown = QString::fromLatin1(Text);
    if (!Result.contains(Shown)) Result << Shown;
  }
  ::freeifaddrs(List);
  return Result;
}

}  // namespace tarvox
