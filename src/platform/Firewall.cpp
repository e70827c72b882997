#include "Firewall.h"

#include <algorithm>
#include <charconv>
#include <sstream>

namespace tarvox {
namespace {

std::vector<std::string> Nft(std::initializer_list<std::string_view> AArguments) {
  std::vector<std::string> argv{"nft"};
  for (auto argument : AArguments) argv.emplace_back(argument);
  return argv;
}

std::string TrimmedText(std::string_view AText) {
  auto begin = AText.find_first_not_of(" \t\r\n");
  if (begin == std::string_view::npos) return {};
  auto end = AText.find_last_not_of(" \t\r\n");
  return std::string(AText.substr(begin, end - begin + 1));
}

std::string Describe(const std::vector<std::string>& AArgv, const TCommandResult& AResult) {
  std::string text;
  for (const auto& argument : AArgv) text += (text.empty() ? "" : " ") + argument;
  text += " failed";
  if (auto errors = TrimmedText(AResult.Errors); !errors.empty()) text += ": " + errors;
  return text;
}

bool RunStep(ICommandRunner& ARunner, const std::vector<std::string>& AArgv, std::string* AError) {
  auto result = ARunner.Run(AArgv);
  if (result.Succeeded()) return true;
  if (AError) *AError = Describe(AArgv, result);
  return false;
}

// A comment is written between double quotes and holds at most 128 bytes.
bool IsUsableCaption(std::string_view ACaption) {
  if (ACaption.empty() || ACaption.size() > 128) return false;
  return std::ranges::none_of(ACaption, [](char c) {
    auto byte = static_cast<unsigned char>(c);
    return c == '"' || c == '\\' || byte < 0x20 || byte == 0x7f;
  });
}

std::string PingCaption(std::string_view ACaption) { return std::string(ACaption) + " (ping)"; }

bool ParsePort(std::string_view AText, std::uint16_t& APort) {
  auto [end, error] = std::from_chars(AText.data(), AText.data() + AText.size(), APort);
  return error == std::errc() && end == AText.data() + AText.size();
}

// "5656", "{ 5655, 5656 }" or ranges "5655-5657" after "tcp dport".
std::vector<std::uint16_t> ParseDestinationPorts(std::string_view ALine) {
  std::vector<std::uint16_t> ports;
  auto at = ALine.find("tcp dport ");
  if (at == std::string_view::npos) return ports;
  std::string_view rest = ALine.substr(at + 10);
  std::string_view list = rest.substr(0, rest.find(' '));
  if (!rest.empty() && rest[0] == '{') list = rest.substr(1, rest.find('}') - 1);
  std::string item;
  std::istringstream items{std::string(list)};
  while (std::getline(items, item, ',')) {
    item = TrimmedText(item);
    std::uint16_t first = 0, last = 0;
    auto dash = item.find('-');
    if (dash == std::string::npos) {
      if (ParsePort(item, first)) ports.push_back(first);
    } else if (ParsePort(std::string_view(item).substr(0, dash), first) &&
               ParsePort(std::string_view(item).substr(dash + 1), last) && first <= last) {
      for (unsigned port = first; port <= last; ++port) ports.push_back(port);
    }
  }
  std::ranges::sort(ports);
  return ports;
}

std::string PortsArgument(std::vector<std::uint16_t> APorts) {
  std::ranges::sort(APorts);
  if (APorts.size() == 1) return std::to_string(APorts[0]);
  std::string text = "{ ";
  for (std::size_t i = 0; i < APorts.size(); ++i) {
    text += (i ? ", " : "") + std::to_string(APorts[i]);
  }
  return text + " }";
}

bool EnsureChain(ICommandRunner& ARunner, std::string* AError) {
  using F = TMyFirewall;
  return RunStep(ARunner, Nft({"add", "table", F::kFamily, F::kTable}), AError) &&
         RunStep(ARunner,
                 Nft({"add", "chain", F::kFamily, F::kTable, F::kChain,
                      "{ type filter hook input priority 0 ; policy accept ; }"}),
                 AError);
}

bool AddRule(ICommandRunner& ARunner, std::initializer_list<std::string_view> AMatch,
             std::string_view ACaption, std::string* AError) {
  using F = TMyFirewall;
  auto argv = Nft({"add", "rule", F::kFamily, F::kTable, F::kChain});
  for (auto part : AMatch) argv.emplace_back(part);
  argv.insert(argv.end(), {"accept", "comment", "\"" + std::string(ACaption) + "\""});
  return RunStep(ARunner, argv, AError);
}

}  // namespace

TFirewallRules TMyFirewall::ParseRules(std::string_view AListing) {
  TFirewallRules rules;
  std::istringstream lines{std::string(AListing)};
  std::string line;
  while (std::getline(lines, line)) {
    auto handleAt = line.rfind("# handle ");
    if (handleAt == std::string::npos) continue;
    std::string body = TrimmedText(std::string_view(line).substr(0, handleAt));
    if (body.empty() || body.starts_with("chain ") || body.starts_with("table ")) continue;
    TFirewallRule rule;
    std::string handle = TrimmedText(std::string_view(line).substr(handleAt + 9));
    auto [end, error] = std::from_chars(handle.data(), handle.data() + handle.size(), rule.Handle);
    if (error != std::errc()) continue;
    if (auto at = body.find("comment \""); at != std::string::npos) {
      auto close = body.find('"', at + 9);
      if (close != std::string::npos) rule.Comment = body.substr(at + 9, close - at - 9);
    }
    rule.Ports = ParseDestinationPorts(body);
    rule.Text = body;
    rules.push_back(std::move(rule));
  }
  return rules;
}

std::vector<TMyFirewall::TInputChain> TMyFirewall::ParseForeignInputChains(
    std::string_view AChainListing) {
  std::vector<TInputChain> chains;
  std::istringstream lines{std::string(AChainListing)};
  std::string line, family, table, chain;
  const std::string own = std::string(kFamily) + " " + std::string(kTable);
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string first;
    words >> first;
    if (first == "table") {
      words >> family >> table;
    } else if (first == "chain") {
      words >> chain;
    } else if (line.find("hook input") != std::string::npos) {
      bool filtersHosts = family == "ip" || family == "ip6" || family == "inet";
      if (!filtersHosts || family + " " + table == own) continue;
      chains.push_back(
          {family + " " + table + " " + chain, line.find("policy drop") != std::string::npos});
    }
  }
  return chains;
}

bool TMyFirewall::IsFirewallActive(ICommandRunner& ARunner) {
  if (FindOnPath("nft").empty()) return false;
  auto result = ARunner.Run(Nft({"list", "chains"}));
  return result.Succeeded() && !ParseForeignInputChains(result.Output).empty();
}

std::vector<std::string> TMyFirewall::DroppingInputChains(ICommandRunner& ARunner) {
  std::vector<std::string> names;
  auto result = ARunner.Run(Nft({"list", "chains"}));
  if (!result.Succeeded()) return names;
  for (const auto& chain : ParseForeignInputChains(result.Output)) {
    if (chain.Drops) names.push_back(chain.Name);
  }
  return names;
}

TFirewallRules TMyFirewall::ListRules(ICommandRunner& ARunner) {
  auto result = ARunner.Run(Nft({"-a", "list", "chain", kFamily, kTable, kChain}));
  return result.Succeeded() ? ParseRules(result.Output) : TFirewallRules{};
}

bool TMyFirewall::IsRuleExists(const TFirewallRules& ARules, std::string_view ARuleCaption,
                               const std::vector<std::uint16_t>& APorts) {
  auto wanted = APorts;
  std::ranges::sort(wanted);
  return std::ranges::any_of(ARules, [&](const TFirewallRule& rule) {
    return rule.Comment == ARuleCaption && rule.Ports == wanted;
  });
}

bool TMyFirewall::RemoveRule(const TFirewallRules& ARules, std::string_view ARuleCaption,
                             ICommandRunner& ARunner, std::string* AError) {
  bool ok = true;
  for (const auto& rule : ARules) {
    if (rule.Comment != ARuleCaption) continue;
    auto handle = std::to_string(rule.Handle);
    ok = RunStep(ARunner, Nft({"delete", "rule", kFamily, kTable, kChain, "handle", handle}),
                 AError) &&
         ok;
  }
  return ok;
}

TFirewallResult TMyFirewall::IntegrateFirewall(const std::filesystem::path& AExeName,
                                               std::string_view ACaption,
                                               std::string_view ADescription, bool ARewrite,
                                               bool AAllowPing,
                                               const std::vector<std::uint16_t>& APorts,
                                               ICommandRunner& ARunner, std::string* AError) {
  if (FindOnPath("nft").empty()) return TFirewallResult::NoFirewallTool;
  if (!IsUsableCaption(ACaption) || APorts.empty()) {
    if (AError) *AError = "a rule needs a caption without quotes and at least one port";
    return TFirewallResult::Failed;
  }
  if (!IsFirewallActive(ARunner)) return TFirewallResult::NotActive;
  DebugOutput("Firewall: " + std::string(ACaption) + " for " + AExeName.string() + " (" +
              std::string(ADescription) + ")");
  if (!EnsureChain(ARunner, AError)) return TFirewallResult::Failed;
  auto rules = ListRules(ARunner);
  bool keep = !ARewrite && IsRuleExists(rules, ACaption, APorts);
  if (!keep) {
    if (!RemoveRule(rules, ACaption, ARunner, AError)) return TFirewallResult::Failed;
    auto ports = PortsArgument(APorts);
    if (!AddRule(ARunner, {"tcp", "dport", ports}, ACaption, AError)) {
      return TFirewallResult::Failed;
    }
  }
  auto ping = PingCaption(ACaption);
  bool hasPing = std::ranges::any_of(rules, [&](const auto& rule) { return rule.Comment == ping; });
  if (AAllowPing && !hasPing) {
    if (!AddRule(ARunner, {"icmp", "type", "echo-request"}, ping, AError) ||
        !AddRule(ARunner, {"icmpv6", "type", "echo-request"}, ping, AError)) {
      return TFirewallResult::Failed;
    }
  }
  return TFirewallResult::Done;
}

}  // namespace tarvox
