#pragma once
// Text inside the programs is UTF-8 std::string. Where a wire or file format fixes UTF-16LE
// bytes (digests, the default cipher, Base64 of text, the status reply, the black list file),
// text is converted here and nowhere else.
#include <string>
#include <string_view>

namespace tarvox {

// UTF-8 text to UTF-16LE bytes (two bytes a code unit, no terminator, no byte-order mark).
// Invalid UTF-8 sequences become U+FFFD.
std::string Utf8ToUtf16LE(std::string_view AText);
// UTF-16LE bytes to UTF-8 text. A trailing odd byte is ignored; unpaired surrogates become U+FFFD.
std::string Utf16LEToUtf8(std::string_view ABytes);
// UTF-8 text to UTF-16 code units and back (for code that works on characters).
std::u16string Utf8ToUtf16(std::string_view AText);
std::string Utf16ToUtf8(std::u16string_view AText);

}  // namespace tarvox
