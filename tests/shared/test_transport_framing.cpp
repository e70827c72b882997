// Records, frames and ExtractSizeAndData: the byte layouts and what broken input does.
#include <gtest/gtest.h>
#include <openssl/rand.h>
#include <zlib.h>

#include <functional>

#include "MessageTransport.h"
#include "uHashAndBase64.h"

namespace tarvox {
namespace {

namespace T = transport;

// Encodes the given pairs in list order. WriteMessage appends to its output string, so the result
// is the records back to back with no separator, just as they lie inside a frame.
std::string Records(std::initializer_list<std::pair<std::uint32_t, std::string>> ARecords) {
  std::string out;
  for (const auto& [code, data] : ARecords) T::WriteMessage(code, data, out);
  return out;
}

// Writes the highest byte first, the order of a frame's length prefix. The cast to unsigned keeps
// the right shift well defined for negative values. BE64(6) gives seven zero bytes and then 0x06.
std::string BE64(std::int64_t AValue) {
  std::string out;
  for (int i = 7; i >= 0; --i)
    out += static_cast<char>((static_cast<std::uint64_t>(AValue) >> (8 * i)) & 0xFF);
  return out;
}

// Lowest byte first, the order of the length inside a record header. Mixing it up with BE64 would
// turn a length of 6 into 6 * 2^56.
std::string LE64(std::int64_t AValue) {
  std::string out;
  for (int i = 0; i < 8; ++i)
    out += static_cast<char>((static_cast<std::uint64_t>(AValue) >> (8 * i)) & 0xFF);
  return out;
}

// A zlib stream of AZeros zero bytes, made in steps (fast level; readers inflate any level).
std::string ZeroBomb(std::size_t AZeros) {
  // The zeroed struct matters: deflateInit reads the allocator fields, and null there selects
  // zlib's own allocator.
  z_stream stream{};
  deflateInit(&stream, Z_BEST_SPEED);
  std::string zeros(1 << 20, '\0');
  std::string out;
  char buffer[1 << 16];
  std::size_t left = AZeros;
  int flush = Z_NO_FLUSH;
  // Runs until deflate, already told to finish, leaves room in the output buffer. A completely
  // full buffer may mean that more output is pending, so it forces another pass.
  do {
    // New input is set only after deflate has used up the last step. For 2^20 + 1 zeros the first
    // pass hands over 1048576 bytes and leaves 1; the next refill hands over that byte and
    // switches to Z_FINISH.
    if (stream.avail_in == 0 && flush == Z_NO_FLUSH) {
      const std::size_t step = std::min(left, zeros.size());
      stream.next_in = reinterpret_cast<Bytef*>(zeros.data());
      stream.avail_in = static_cast<uInt>(step);
      left -= step;
      if (left == 0) flush = Z_FINISH;
    }
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof buffer;
    deflate(&stream, flush);
    out.append(buffer, sizeof buffer - stream.avail_out);
  } while (!(flush == Z_FINISH && stream.avail_out != 0));
  deflateEnd(&stream);
  return out;
}

// Pins the record header: four bytes of code, then eight bytes of data length, both little-endian,
// followed by the data. The second write must land behind the first, hence the substr(12).
TEST(TransportRecord, WriteMessageLayout) {
  std::string out;
  T::WriteMessage(7, {}, out);
  // The explicit length is needed because the literal holds zero bytes, at which a plain
  // conversion from a C string would stop.
  EXPECT_EQ(out, std::string("\x07\0\0\0\0\0\0\0\0\0\0\0", 12));
  T::WriteMessage(0x01020304, "ab", out);
  EXPECT_EQ(out.substr(12), std::string("\x04\x03\x02\x01\x02\0\0\0\0\0\0\0ab", 14));
}

TEST(TransportRecord, ReadMessageTakesRecordsFromTheFront) {
  // Eleven bytes are one short of the 12-byte header. That counts as "not yet complete": the
  // result is false and the buffer stays whole, so more bytes can be appended.
  std::string short_buffer(11, 'x');
  std::uint32_t code = 0;
  std::string data = "old";
  EXPECT_FALSE(T::ReadMessage(code, data, short_buffer));
  EXPECT_EQ(short_buffer, std::string(11, 'x'));

  std::string buffer = Records({{1, "first"}, {2, ""}, {3, "third"}});
  const std::string second_and_third = Records({{2, ""}, {3, "third"}});
  ASSERT_TRUE(T::ReadMessage(code, data, buffer));
  EXPECT_EQ(code, 1u);
  EXPECT_EQ(data, "first");
  // A successful read cuts the record off the front, so repeated calls walk through the buffer.
  EXPECT_EQ(buffer, second_and_third);
  ASSERT_TRUE(T::ReadMessage(code, data, buffer));
  EXPECT_EQ(code, 2u);
  EXPECT_EQ(data, "");
}

TEST(TransportRecord, ReadMessageRefusesLengthsBeyondTheBuffer) {
  // DataLength 6 with 5 bytes present, and a negative DataLength.
  for (std::int64_t length : {std::int64_t{6}, std::int64_t{-1}, INT64_MIN}) {
    std::string buffer = std::string("\x09\0\0\0", 4) + LE64(length) + "12345";
    const std::string kept = buffer;
    std::uint32_t code = 0;
    std::string data;
    // An incomplete header returns false, but a complete header whose length does not fit raises.
    // The buffer is left unchanged here too.
    EXPECT_THROW(T::ReadMessage(code, data, buffer), EStreamReadError) << length;
    EXPECT_EQ(buffer, kept);
  }
}

TEST(TransportRecord, ReverseBytes) {
  // The lowest byte moves to the top: 1 becomes 1 * 2^56 = 72057594037927936.
  EXPECT_EQ(T::ReverseBytes(1), 72057594037927936LL);
  EXPECT_EQ(T::ReverseBytes(0x0102030405060708LL), 0x0807060504030201LL);
  EXPECT_EQ(T::ReverseBytes(T::ReverseBytes(-5)), -5);
}

TEST(TransportFrame, MakeTcpFrameIsALengthAndALevelNineZlibStream) {
  const std::string frame = T::MakeTcpFrame(Records({{4, "settings"}}));
  // The length prefix counts the payload only, not its own eight bytes.
  EXPECT_EQ(frame.substr(0, 8), BE64(static_cast<std::int64_t>(frame.size() - 8)));
  // 0x78 0xDA is the zlib header for a 32 KB window with the strongest compression setting.
  EXPECT_EQ(frame.substr(8, 2), "\x78\xDA");
}

struct TExtractCase {
  const char* Name;
  std::function<std::string()> Input;
  bool Result;
  bool KeepAlive;
  std::size_t LeftBytes;  // bytes left in the source
  std::string Data;       // expected decoded records when Result is true
};

TEST(TransportFrame, ExtractSizeAndDataCases) {
  const std::string one = T::MakeTcpFrame(Records({{5, "hello"}}));
  const std::string two = T::MakeTcpFrame(Records({{6, "world"}}));
  // False has three meanings, told apart by the flag and the bytes left: an incomplete frame
  // leaves the source whole, a keep-alive takes its eight zero bytes and sets the flag, and
  // refused contents take the whole frame without setting it.
  const std::vector<TExtractCase> cases = {
      {"seven bytes", [] { return std::string(7, '\0'); }, false, false, 7, ""},
      {"length without all its payload", [&] { return one.substr(0, one.size() - 1); }, false,
       false, one.size() - 1, ""},
      {"keep-alive", [] { return std::string(8, '\0'); }, false, true, 0, ""},
      {"keep-alive then a frame", [&] { return std::string(8, '\0') + one; }, false, true,
       one.size(), ""},
      {"two frames back to back", [&] { return one + two; }, true, false, two.size(),
       Records({{5, "hello"}})},
      {"first record without data",
       [] {
         // The second record has data, yet the whole frame is refused because its first record is
         // empty.
         return T::MakeTcpFrame(Records({{5, ""}, {6, "x"}}));
       },
       false, false, 0, ""},
      {"block shorter than a record", [] { return T::MakeTcpFrame("short"); }, false, false, 0, ""},
      {"several records in one frame",
       [] {
         return T::MakeTcpFrame(Records({{1, "a"}, {2, "bb"}}));
       },
       true, false, 0, Records({{1, "a"}, {2, "bb"}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string source = c.Input();
    std::string data = "stale";
    // Starts with the opposite of the expected value, so a call that forgets to set the flag fails
    // the case.
    bool keep_alive = !c.KeepAlive;
    EXPECT_EQ(T::ExtractSizeAndData(source, data, keep_alive), c.Result);
    EXPECT_EQ(keep_alive, c.KeepAlive);
    EXPECT_EQ(source.size(), c.LeftBytes);
    if (c.Result) {
      EXPECT_EQ(data, c.Data);
    }
  }
}

TEST(TransportFrame, BrokenFramesRaiseWithoutHugeAllocations) {
  std::string data;
  bool keep_alive = false;
  // A negative length cannot be followed: the buffer stays as it is.
  std::string negative = BE64(-8) + "12345678";
  EXPECT_THROW(T::ExtractSizeAndData(negative, data, keep_alive), EFrameError);
  EXPECT_EQ(negative.size(), 16u);
  // A payload that is no zlib stream: the frame is consumed, the next one stays.
  const std::string next = T::MakeTcpFrame(Records({{1, "next"}}));
  // The prefix covers only the six garbage bytes, so the following frame must come through
  // untouched.
  std::string garbage = BE64(6) + "abcdef" + next;
  EXPECT_THROW(T::ExtractSizeAndData(garbage, data, keep_alive), EZlibError);
  EXPECT_EQ(garbage, next);
  // A small stream that inflates beyond the bound.
  const std::string block = ZeroBomb(kMaxInflatedSize + 1);
  // Makes sure the input itself is small, so the error below comes from the inflated size, one
  // byte over kMaxInflatedSize.
  ASSERT_LT(block.size(), 1000000u);
  std::string bomb = BE64(static_cast<std::int64_t>(block.size())) + block;
  EXPECT_THROW(T::ExtractSizeAndData(bomb, data, keep_alive), EZlibError);
  // A huge announced length only waits for its bytes.
  std::string huge = BE64(INT64_MAX) + "x";
  // Adding the eight prefix bytes to INT64_MAX would overflow a signed 64-bit value, so
  // completeness cannot be tested with that sum.
  EXPECT_FALSE(T::ExtractSizeAndData(huge, data, keep_alive));
  EXPECT_EQ(huge.size(), 9u);
}

TEST(TransportFrame, SessionKeyFrames) {
  std::string key(32, '\0');
  RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), 32);
  const TSessionKey handle = TMyEnc::AddAESKey(key);
  const std::string records = Records({{100, "books"}, {110, "changed"}});

  std::string source = T::MakeTcpFrame(records, handle);
  std::string data;
  bool keep_alive = false;
  ASSERT_TRUE(T::ExtractSizeAndData(source, data, keep_alive, handle));
  EXPECT_EQ(data, records);
  EXPECT_TRUE(source.empty());

  // 1 to 31 enciphered bytes: the frame is consumed and the format error reaches the caller.
  for (int length : {1, 16, 31}) {
    // The lengths include 16, a full AES block, so the refusal is not merely about partial blocks.
    source = BE64(length) + std::string(static_cast<std::size_t>(length), 'z');
    EXPECT_THROW(T::ExtractSizeAndData(source, data, keep_alive, handle), ECipherFormatError);
    EXPECT_TRUE(source.empty()) << length;
  }
  // A frame for another key does not inflate (or, rarely, fails its count byte).
  const TSessionKey other = TMyEnc::AddAESKey(std::string(32, 'k'));
  source = T::MakeTcpFrame(records, other);
  // The key is random, so the outcome of deciphering with the wrong one varies between runs. Both
  // results are accepted; what must hold each time is that the frame is consumed.
  try {
    EXPECT_FALSE(T::ExtractSizeAndData(source, data, keep_alive, handle));
  } catch (const EZlibError&) {
  }
  EXPECT_TRUE(source.empty());
  // A destroyed key: false, frame consumed.
  source = T::MakeTcpFrame(records, other);
  // The frame has to be built before this call, since building it needs the key.
  TMyEnc::DestroyKey(other);
  EXPECT_FALSE(T::ExtractSizeAndData(source, data, keep_alive, other));
  EXPECT_TRUE(source.empty());
  TMyEnc::DestroyKey(handle);
}

TEST(TransportFrame, SplitRecordsAcceptsOnlyWholeRecords) {
  std::deque<std::pair<std::uint32_t, std::string>> out;
  EXPECT_TRUE(T::SplitRecords(Records({{1, "a"}, {2, "b"}}), out));
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[1].second, "b");
  // Empty input is zero whole records and therefore accepted.
  EXPECT_TRUE(T::SplitRecords("", out));
  EXPECT_FALSE(T::SplitRecords(Records({{1, "a"}}) + "tail", out));
  std::string cut = Records({{1, "abcdef"}});
  // The header still announces six bytes while five remain. SplitRecords answers false here, where
  // ReadMessage would raise.
  cut.pop_back();
  EXPECT_FALSE(T::SplitRecords(cut, out));
}

}  // namespace
}  // namespace tarvox
