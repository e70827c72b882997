#pragma once
// Bytes of hostile relay peers, for tests and load tools: a status-query frame that inflates far
// beyond what it weighs, the start of a hello that is never finished, and status queries of many
// Internet-IDs.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tarvox::peers {

// A stream frame of the viewer message channel whose zlib payload inflates to AInflatedSize
// bytes (one code-10 record of zeros); about a thousandth of that on the wire.
std::string HostileInflationBombFrame(std::size_t AInflatedSize);

// The 8-byte length of a hello declaring ADeclaredBody bytes, followed by ASentBody bytes of it.
std::string HostileUnfinishedHello(std::int64_t ADeclaredBody, std::size_t ASentBody);

// ACount distinct nine-digit Internet-IDs starting at AFirst.
std::vector<std::string> HostileIdList(std::size_t ACount, std::uint64_t AFirst = 100000000);

}  // namespace tarvox::peers
