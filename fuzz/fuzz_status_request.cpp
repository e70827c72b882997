// The text of a viewer's status request (code 10 on the message channel): any bytes give a list
// of normalised IDs, and the reply built for them is a well-formed UTF-16LE text.
#include <algorithm>

#include "FuzzCommon.h"
#include "uViewerScreening.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  const auto ids = tarvox::ParseStatusRequest(tarvox::fuzz::AsView(AData, ASize));
  std::vector<std::string> online;
  std::vector<std::string> offline;
  for (const auto& id : ids) {
    if (id.empty()) tarvox::fuzz::Fail("empty ID in a status request");
    if (id.find_first_of("\r\n") != std::string::npos) tarvox::fuzz::Fail("line end in an ID", id);
    (id.size() % 2 == 0 ? online : offline).push_back(id);
  }
  tarvox::TMyViewer viewer;
  viewer.AddIDList(ids);
  if (!std::is_sorted(viewer.IDList.begin(), viewer.IDList.end(), tarvox::LessIgnoreCase)) {
    tarvox::fuzz::Fail("viewer ID list out of order");
  }
  const std::string reply = tarvox::BuildStatusReply(online, offline);
  if (reply.size() % 2 != 0 || reply.compare(0, 2, "\xFF\xFE") != 0) {
    tarvox::fuzz::Fail("reply is not UTF-16LE with a byte-order mark");
  }
  // One line per ID: an ID never carries a line end into the reply.
  std::size_t lines = 0;
  for (std::size_t i = 2; i + 3 < reply.size(); i += 2) {
    if (reply.compare(i, 4, std::string("\r\0\n\0", 4)) == 0) ++lines;
  }
  if (lines != online.size() + offline.size()) tarvox::fuzz::Fail("reply lines lost");
  return 0;
}
