/*
 * Converts filter entries, kept as "address" or "start;end", to numbers, parts and display rows,
 * and lists this machine's own IPv4 addresses.
 */
#include "uIpFilterText.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

namespace tarvox {

std::optional<std::uint32_t> ParseIPv4(const QString& AText) {
  const in_addr_t address = ::inet_addr(AText.toLatin1().constData());
  if (address == INADDR_NONE) return std::nullopt;
  return ntohl(address);
}

bool IsValidIPv4Range(const QString& AStart, const QString& AEnd) {
  const auto start = ParseIPv4(AStart);
  const auto end = ParseIPv4(AEnd);
  // Strictly ascending, so equal ends are no range.
  return start && end && *start < *end;
}

QString WithLastOctet(const QString& AAddress, int AOctet) {
  const qsizetype dot = AAddress.lastIndexOf(QLatin1Char('.'));
  const QString head = dot < 0 ? AAddress : AAddress.left(dot);
  return head + QLatin1Char('.') + QString::number(AOctet);
}

QStringList SplitFilterEntry(const QString& AEntry) {
  // split would return one empty part here.
  if (AEntry.isEmpty()) return {};
  return AEntry.split(QLatin1Char(';'));
}

QString FilterEntryRow(const QString& AEntry) {
  const QStringList parts = SplitFilterEntry(AEntry);
  if (parts.size() == 1) return parts[0];
  if (parts.size() == 2) return parts[0] + QStringLiteral(" ... ") + parts[1];
  // No parts, or more than two, give an empty row.
  return {};
}

QStringList LocalIPv4Addresses() {
  QStringList result;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return result;
  for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    // Interfaces without an address have a null ifa_addr.
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    char text[INET_ADDRSTRLEN] = {};
    const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
    if (::inet_ntop(AF_INET, &address->sin_addr, text, sizeof(text)) == nullptr) continue;
    const QString shown = QString::fromLatin1(text);
    if (!result.contains(shown)) result << shown;
  }
  ::freeifaddrs(list);
  return result;
}

}  // namespace tarvox
