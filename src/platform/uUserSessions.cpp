#include "uUserSessions.h"

#include <algorithm>
#include <charconv>
#include <sstream>
#include <string_view>
#include <utility>

namespace tarvox {

bool TLoginSession::IsGraphical() const {
  bool screen = Type == "x11" || Type == "wayland" || Type == "mir";
  // HasUser is needed because User stays 0, which is root's uid, when no uid was read.
  return screen && Class == "user" && HasUser && State != "closing";
}

bool TLoginSessions::Available() { return !FindOnPath("loginctl").empty(); }

bool TLoginSessions::IsSessionId(std::string_view AId) {
  if (AId.empty() || AId.size() > 64 || AId[0] == '-') return false;
  return std::ranges::all_of(AId, [](char AChar) {
    return (AChar >= '0' && AChar <= '9') || (AChar >= 'a' && AChar <= 'z') ||
           (AChar >= 'A' && AChar <= 'Z') || AChar == '_' || AChar == '-';
  });
}

std::vector<std::string> TLoginSessions::ParseSessionIds(std::string_view AListing) {
  std::vector<std::string> ids;
  std::istringstream lines{std::string(AListing)};
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string id;
    // Only the first word counts: "c2 1000 user seat0" gives "c2". Blank lines and words that are
    // no id are skipped.
    if (words >> id && IsSessionId(id)) ids.push_back(id);
  }
  return ids;
}

namespace {

// The properties a session listing names, and the fields they fill ("yes" makes a flag true).
constexpr std::pair<std::string_view, std::string TLoginSession::*> kTextKeys[] = {
    {"Id", &TLoginSession::Id},      {"Name", &TLoginSession::Name},
    {"Type", &TLoginSession::Type},  {"Class", &TLoginSession::Class},
    {"Seat", &TLoginSession::Seat},  {"Display", &TLoginSession::Display},
    {"State", &TLoginSession::State}};
constexpr std::pair<std::string_view, bool TLoginSession::*> kFlagKeys[] = {
    {"Active", &TLoginSession::Active}, {"Remote", &TLoginSession::Remote}};

}  // namespace

TLoginSession TLoginSessions::ParseSession(std::string_view AProperties) {
  TLoginSession session;
  std::istringstream lines{std::string(AProperties)};
  std::string line;
  while (std::getline(lines, line)) {
    auto equals = line.find('=');
    if (equals == std::string::npos) continue;
    std::string key = line.substr(0, equals), value = line.substr(equals + 1);
    if (auto text = std::find_if(std::begin(kTextKeys), std::end(kTextKeys),
                                 [&](const auto& AKey) { return AKey.first == key; });
        text != std::end(kTextKeys))
      session.*(text->second) = value;
    else if (auto flag = std::find_if(std::begin(kFlagKeys), std::end(kFlagKeys),
                                      [&](const auto& AKey) { return AKey.first == key; });
             flag != std::end(kFlagKeys))
      session.*(flag->second) = value == "yes";
    else if (key == "User") {
      unsigned long uid = 0;
      auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), uid);
      session.HasUser = error == std::errc() && end == value.data() + value.size();
      session.User = static_cast<uid_t>(uid);
    }
  }
  return session;
}

std::optional<std::vector<std::string>> TLoginSessions::ListSessionIds() {
  auto result = FRunner.Run({"loginctl", "list-sessions", "--no-legend", "--no-pager"});
  // A failed command gives nullopt; a successful one that lists nothing gives an empty vector.
  if (!result.Succeeded()) return std::nullopt;
  return ParseSessionIds(result.Output);
}

std::optional<TLoginSession> TLoginSessions::ShowSession(const std::string& AId) {
  if (!IsSessionId(AId)) return std::nullopt;
  auto result = FRunner.Run({"loginctl", "show-session", AId, "--no-pager"});
  if (!result.Succeeded()) return std::nullopt;
  auto session = ParseSession(result.Output);
  if (session.Id.empty()) session.Id = AId;
  return session;
}

std::optional<TLoginSession> TLoginSessions::FindActiveConsoleSession() {
  auto ids = ListSessionIds();
  if (!ids) return std::nullopt;
  // The best match so far: a session on seat1 gives way to a later one on seat0, otherwise the
  // first match stays.
  std::optional<TLoginSession> found;
  for (const auto& id : *ids) {
    // A session that ended since the listing gives nullopt here and is passed over without failing
    // the search.
    auto session = ShowSession(id);
    if (!session || !session->IsGraphical() || !session->Active || session->Remote ||
        session->Seat.empty()) {
      continue;
    }
    // On a machine with several seats the first seat is the console.
    if (!found || (session->Seat == "seat0" && found->Seat != "seat0")) found = session;
  }
  return found;
}

}  // namespace tarvox
