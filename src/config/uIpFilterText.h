#pragma once
// Texts of the IP filter: IPv4 addresses as the system's parser reads them, and filter entries
// (one address, or the first and last address of a range joined by ";").
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

namespace tarvox {

// The address as an unsigned number, first octet most significant; nothing when the system's
// IPv4 parser refuses the text. "255.255.255.255" is the parser's "no address" value and is
// refused too.
std::optional<std::uint32_t> ParseIPv4(const QString& AText);

// A range is valid when both ends parse and the start is lower than the end.
bool IsValidIPv4Range(const QString& AStart, const QString& AEnd);

// AAddress with its last dotted part replaced by AOctet ("10.0.0.7", 1 gives "10.0.0.1"); a text
// without a dot gets ".<AOctet>" appended.
QString WithLastOctet(const QString& AAddress, int AOctet);

// The parts of a filter entry split strictly at ";".
QStringList SplitFilterEntry(const QString& AEntry);
// The row shown for an entry: the address, "first ... last", or empty for any other form.
QString FilterEntryRow(const QString& AEntry);

// The machine's own IPv4 addresses, loopback included, in interface order.
QStringList LocalIPv4Addresses();

}  // namespace tarvox
