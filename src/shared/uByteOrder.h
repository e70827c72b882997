#pragma once
// Fixed-width integers in a byte string, in either order. The wire formats mix both: the relay's
// frame lengths and message records are little-endian, the stream transport's and the
// administration port's lengths big-endian.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

namespace tarvox {

// The first sizeof(T) bytes of ABytes (which must hold that many).
template <class T>
T LoadLittleEndian(std::string_view ABytes) {
  static_assert(std::is_integral_v<T>);
  std::make_unsigned_t<T> value = 0;
  for (std::size_t i = sizeof(T); i-- > 0;) {
    value =
        static_cast<std::make_unsigned_t<T>>((value << 8) | static_cast<unsigned char>(ABytes[i]));
  }
  return static_cast<T>(value);
}

template <class T>
T LoadBigEndian(std::string_view ABytes) {
  static_assert(std::is_integral_v<T>);
  std::make_unsigned_t<T> value = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    value =
        static_cast<std::make_unsigned_t<T>>((value << 8) | static_cast<unsigned char>(ABytes[i]));
  }
  return static_cast<T>(value);
}

template <class T>
void AppendLittleEndian(std::string& ADest, T AValue) {
  static_assert(std::is_integral_v<T>);
  const auto value = static_cast<std::make_unsigned_t<T>>(AValue);
  for (std::size_t i = 0; i < sizeof(T); ++i) ADest += static_cast<char>((value >> (8 * i)) & 0xFF);
}

template <class T>
void AppendBigEndian(std::string& ADest, T AValue) {
  static_assert(std::is_integral_v<T>);
  const auto value = static_cast<std::make_unsigned_t<T>>(AValue);
  for (std::size_t i = sizeof(T); i-- > 0;) ADest += static_cast<char>((value >> (8 * i)) & 0xFF);
}

template <class T>
std::string LittleEndianBytes(T AValue) {
  std::string bytes;
  AppendLittleEndian(bytes, AValue);
  return bytes;
}

template <class T>
std::string BigEndianBytes(T AValue) {
  std::string bytes;
  AppendBigEndian(bytes, AValue);
  return bytes;
}

}  // namespace tarvox
