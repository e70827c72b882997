#include "PeerWire.h"

#include <sys/socket.h>
#include <zlib.h>

#include <cerrno>
#include <pugixml.hpp>
#include <sstream>

namespace tarvox::peers::wire {

// Lowest byte first: 0x0102 in 4 bytes gives 02 01 00 00, where PutBE gives 00 00 01 02.
void PutLE(std::string& AOut, std::uint64_t AValue, int ABytes) {
  for (int i = 0; i < ABytes; ++i) AOut.push_back(static_cast<char>((AValue >> (8 * i)) & 0xFF));
}

void PutBE(std::string& AOut, std::uint64_t AValue, int ABytes) {
  for (int i = ABytes - 1; i >= 0; --i) {
    AOut.push_back(static_cast<char>((AValue >> (8 * i)) & 0xFF));
  }
}

// The caller must make sure that AIn holds ABytes bytes, at most 8. The cast to unsigned char
// keeps a byte such as 0xFF from being sign-extended over the higher bits.
std::uint64_t GetLE(std::string_view AIn, int ABytes) {
  std::uint64_t value = 0;
  for (int i = ABytes - 1; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(AIn[i]);
  return value;
}

std::uint64_t GetBE(std::string_view AIn, int ABytes) {
  std::uint64_t value = 0;
  for (int i = 0; i < ABytes; ++i) value = (value << 8) | static_cast<unsigned char>(AIn[i]);
  return value;
}

std::string Deflate(std::string_view AData) {
  // compressBound gives the worst-case size; compress2 then replaces it with the real one, to
  // which the string is cut.
  uLongf size = compressBound(static_cast<uLong>(AData.size()));
  std::string out(size, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &size,
            reinterpret_cast<const Bytef*>(AData.data()), static_cast<uLong>(AData.size()), 9);
  out.resize(size);
  return out;
}

std::optional<std::string> Inflate(std::string_view AData) {
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) return std::nullopt;
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(AData.data()));
  stream.avail_in = static_cast<uInt>(AData.size());
  std::string out;
  char buffer[65536];
  int rc = Z_OK;
  // Each pass unpacks up to 64 KiB. Input that breaks off ends in Z_BUF_ERROR, so only a stream
  // that reaches its own end mark gives a result.
  while (rc == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof(buffer);
    rc = inflate(&stream, Z_NO_FLUSH);
    out.append(buffer, sizeof(buffer) - stream.avail_out);
    if (rc == Z_BUF_ERROR && stream.avail_in == 0) break;
  }
  inflateEnd(&stream);
  if (rc != Z_STREAM_END) return std::nullopt;
  return out;
}

pugi::xml_node StartDocument(pugi::xml_document& ADoc, const char* ARootName) {
  auto decl = ADoc.append_child(pugi::node_declaration);
  decl.append_attribute("version") = "1.0";
  decl.append_attribute("encoding") = "UTF-8";
  auto root = ADoc.append_child(ARootName);
  root.append_attribute("version") = 69110;
  return root;
}

std::string SaveDocument(const pugi::xml_document& ADoc) {
  std::ostringstream out;
  ADoc.save(out, "", pugi::format_raw, pugi::encoding_utf8);
  return out.str();
}

bool SendAll(int AFd, std::string_view AData) {
  while (!AData.empty()) {
    const ssize_t n = ::send(AFd, AData.data(), AData.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    AData.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool RecvAll(int AFd, char* AData, std::size_t ASize) {
  while (ASize > 0) {
    const ssize_t got = ::recv(AFd, AData, ASize, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    AData += got;
    ASize -= static_cast<std::size_t>(got);
  }
  return true;
}

std::string VersionDocument(int AKind, std::string_view AId, std::string_view ADeviceName,
                            std::string_view ATextVersion) {
  pugi::xml_document doc;
  auto root = StartDocument(doc, "zelm_version");
  root.append_child("product").text().set("QVX");
  root.append_child("version").text().set("69110");
  if (!ATextVersion.empty()) {
    root.append_child("text_version").text().set(std::string(ATextVersion).c_str());
  }
  root.append_child("protocol_version").text().set("6");
  root.append_child("kind").text().set(std::to_string(AKind).c_str());
  root.append_child("id").text().set(std::string(AId).c_str());
  root.append_child("device_name").text().set(std::string(ADeviceName).c_str());
  return SaveDocument(doc);
}

std::string ControlFrame(const TPeerMessage& AMessage) {
  const std::string body = SerializePeerMessage(AMessage);
  std::string frame;
  frame.reserve(8 + body.size());
  // The length counts the body alone: a body of 300 bytes starts with 2C 01 and six zero bytes,
  // and the frame has 308.
  PutLE(frame, body.size(), 8);
  frame += body;
  return frame;
}

}  // namespace tarvox::peers::wire
