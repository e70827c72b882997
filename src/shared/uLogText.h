#pragma once
// Text bound for a log line or a CSV field, made safe to write: much of it comes from peers (hello
// fields, version records, Internet-IDs, host names, user names, the messages of exceptions that
// quote them). No such text may start a line of its own, hide part of a line or fill the disk, so
// every log writer passes its text through EscapeLogText, and a peer's text is cut at 256
// characters where it enters a line.
#include <cstddef>
#include <string>
#include <string_view>

namespace tarvox {

// How many characters of a peer's text one log line keeps.
inline constexpr std::size_t kMaxPeerTextChars = 256;
// How many characters of an exception's message a log line keeps: a thrower that quotes a peer
// cuts the quote at kMaxPeerTextChars, and the words around it still fit.
inline constexpr std::size_t kMaxExceptionMessageChars = kMaxPeerTextChars + 64;
// How many characters any single log line keeps, whatever it holds.
inline constexpr std::size_t kMaxLogLineChars = 1024;

// Escapes, visibly and reversibly: the backslash as "\\"; CR, LF and TAB as "\r", "\n", "\t";
// other C0 controls, DEL and bytes that are no UTF-8 as "\xHH"; the C1 controls and the Unicode
// characters that break or reorder lines (U+200E, U+200F, U+2028..U+202E, U+2066..U+2069) as
// "\uHHHH"; and every ASCII character of AAlsoEscape as "\xHH" (the CSV writer passes ";").
// Everything else is kept as it is. Character references of XML documents arrive here already
// decoded, so "&#10;" in a peer's document is escaped like a raw LF.
std::string EscapeLogText(std::string_view AText, std::string_view AAlsoEscape = {});

// The first AMaxChars characters (UTF-8 code points; a byte that is no UTF-8 counts as one) of
// AText; when more followed, "..." marks the cut.
std::string CutPeerText(std::string_view AText, std::size_t AMaxChars = kMaxPeerTextChars);

// One line of a log: cut at kMaxLogLineChars, then escaped.
std::string LogLineText(std::string_view AText);

}  // namespace tarvox
