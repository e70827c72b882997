#pragma once
// Byte helpers shared by the simulated peers, written from the wire formats and sharing no code
// with the server: fixed-width integers in either byte order, the zlib streams of socket frames,
// blocking socket I/O, and the version record and control frame that open a relay connection.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <pugixml.hpp>
#include <string>
#include <string_view>

#include "ConsoleClient.h"

namespace tarvox::peers::wire {

void PutLE(std::string& AOut, std::uint64_t AValue, int ABytes);
void PutBE(std::string& AOut, std::uint64_t AValue, int ABytes);
// AIn holds at least ABytes bytes.
std::uint64_t GetLE(std::string_view AIn, int ABytes);
std::uint64_t GetBE(std::string_view AIn, int ABytes);

// One zlib stream at the best compression.
std::string Deflate(std::string_view AData);
// The content of one whole zlib stream; nullopt when AData is not one.
std::optional<std::string> Inflate(std::string_view AData);

// The declaration and the root element (with the protocol's "version" attribute) of a document
// the peers write; SaveDocument gives it as UTF-8 without indentation.
pugi::xml_node StartDocument(pugi::xml_document& ADoc, const char* ARootName);
std::string SaveDocument(const pugi::xml_document& ADoc);

// Blocking socket I/O, retried on EINTR: all of AData sent, or exactly ASize bytes read; false
// on an error or the peer's close.
bool SendAll(int AFd, std::string_view AData);
bool RecvAll(int AFd, char* AData, std::size_t ASize);

// A "zelm_version" document (UTF-8, no indentation) of a peer of kind AKind with the Internet-ID
// AId and the device name ADeviceName. An empty ATextVersion leaves "text_version" out.
std::string VersionDocument(int AKind, std::string_view AId, std::string_view ADeviceName,
                            std::string_view ATextVersion);
// One message as a control frame: 8-byte little-endian length, then the message document.
std::string ControlFrame(const TPeerMessage& AMessage);

}  // namespace tarvox::peers::wire
