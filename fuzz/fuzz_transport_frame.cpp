// TCP frames of the message transport as a peer may send them, without and with a session key.
// The first byte picks the mode:
//   0: the rest is a byte stream; frames are cut as the reader does, plain
//   1: the same with a session key
//   2: the rest is a frame payload; it is enciphered with the key, framed and read back
//   3: the rest is a block of records; a frame made of it must read back as the same block
#include <deque>
#include <utility>

#include "FuzzCommon.h"
#include "MessageTransport.h"
#include "uHashAndBase64.h"

namespace {

tarvox::TSessionKey Key() {
  static const tarvox::TSessionKey key = tarvox::TMyEnc::AddAESKey(std::string(32, '\x5a'));
  return key;
}

// Cuts every frame of AStream the way the transport's reader does.
void ReadStream(std::string AStream, tarvox::TSessionKey AKey) {
  for (int frames = 0; frames < 64; ++frames) {
    std::string data;
    bool keepAlive = false;
    const std::size_t before = AStream.size();
    try {
      if (tarvox::transport::ExtractSizeAndData(AStream, data, keepAlive, AKey)) {
        std::deque<std::pair<std::uint32_t, std::string>> records;
        (void)tarvox::transport::SplitRecords(data, records);
      }
    } catch (const tarvox::EFrameError&) {
      return;  // the stream cannot be followed
    } catch (const tarvox::EZlibError&) {
    } catch (const tarvox::ECipherFormatError&) {
    }
    if (AStream.size() == before) return;  // incomplete frame: wait for more bytes
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  if (ASize < 1) return 0;
  const std::string rest(tarvox::fuzz::AsView(AData + 1, ASize - 1));
  switch (AData[0] & 3) {
    case 0:
      ReadStream(rest, 0);
      break;
    case 1:
      ReadStream(rest, Key());
      break;
    case 2: {
      std::string payload = rest;
      if (!tarvox::TMyEnc::EncryptData(Key(), payload)) tarvox::fuzz::Fail("EncryptData");
      std::string stream;
      const auto length = static_cast<std::int64_t>(payload.size());
      for (int i = 7; i >= 0; --i) stream.push_back(static_cast<char>((length >> (8 * i)) & 0xff));
      stream += payload;
      ReadStream(stream, Key());
      break;
    }
    default: {
      std::string stream = tarvox::transport::MakeTcpFrame(rest, Key());
      std::string data;
      bool keepAlive = false;
      const bool got = tarvox::transport::ExtractSizeAndData(stream, data, keepAlive, Key());
      if (!stream.empty()) tarvox::fuzz::Fail("frame not consumed whole");
      if (got && data != rest) tarvox::fuzz::Fail("records changed on the way");
      // Whole records whose first one carries data must arrive.
      std::deque<std::pair<std::uint32_t, std::string>> records;
      if (tarvox::transport::SplitRecords(rest, records) && !records.empty() &&
          !records.front().second.empty() && !got) {
        tarvox::fuzz::Fail("a frame of whole records was dropped");
      }
      break;
    }
  }
  return 0;
}
