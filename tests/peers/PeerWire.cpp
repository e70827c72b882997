/*
 * Holds the byte-level building blocks of the peer protocol: integers in either byte order, zlib
 * packing, the version record and the control frame. The Put functions append to a string and the
 * Get functions read from the front of a view, so frames are built and read piece by piece. The
 * functions share no state.
 */
#include "PeerWire.h"

#include <zlib.h>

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

std::string VersionDocument(int AKind, std::string_view AId, std::string_view ADeviceName,
                            std::string_view ATextVersion) {
  pugi::xml_document doc;
  auto decl = doc.append_child(pugi::node_declaration);
  decl.append_attribute("version") = "1.0";
  decl.append_attribute("encoding") = "UTF-8";
  auto root = doc.append_child("zelm_version");
  root.append_attribute("version") = 69110;
  root.append_child("product").text().set("QVX");
  root.append_child("version").text().set("69110");
  if (!ATextVersion.empty()) {
    root.append_child("text_version").text().set(std::string(ATextVersion).c_str());
  }
  root.append_child("protocol_version").text().set("6");
  root.append_child("kind").text().set(std::to_string(AKind).c_str());
  // The view may lack a closing zero byte, which the string copy adds for set. Markup characters
  // in the value are escaped on saving.
  root.append_child("id").text().set(std::string(AId).c_str());
  root.append_child("device_name").text().set(std::string(ADeviceName).c_str());
  std::ostringstream out;
  doc.save(out, "", pugi::format_raw, pugi::encoding_utf8);
  return out.str();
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
