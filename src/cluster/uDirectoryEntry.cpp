#include "uDirectoryEntry.h"

namespace tarvox {

std::optional<TDirectoryEntry> DirectoryEntryOf(const std::optional<TRedisReply>& AReply) {
  if (!AReply || AReply->Type != TRedisReply::TType::Array || AReply->Elements.size() != 3) {
    return std::nullopt;
  }
  const auto& fields = AReply->Elements;
  if (fields[0].Type != TRedisReply::TType::Text || fields[1].Type != TRedisReply::TType::Text) {
    return std::nullopt;
  }
  return TDirectoryEntry{fields[0].Text, fields[1].Text, fields[2].Text};
}

}  // namespace tarvox
