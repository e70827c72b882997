#include "Firewall.h"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <sstream>

#include "uTextTrim.h"

namespace tarvox {
namespace {

std::vector<std::string> Nft(std::initializer_list<std::string_view> AArguments) {
  std::vector<std::string> argv{"nft"};
  for (auto argument : AArguments) argv.emplace_back(argument);
  return argv;
}

std::string TrimmedText(std::string_view AText) { return std::string(Trim(AText, " \t\r\n")); }

// Gives the command, the word "failed" and nft's own message if there is one, as in "nft list
// chains failed: ...".
std::string Describe(const std::vector<std::string>& AArgv, const TCommandResult& AResult) {
  std::string text;
  for (const auto& argument : AArgv) text += (text.empty() ? "" : " ") + argument;
  text += " failed";
  if (auto errors = TrimmedText(AResult.Errors); !errors.empty()) text += ": " + errors;
  return text;
}

// AError is written only on failure and may be null; when several steps fail, the last one's text
// remains.
bool RunStep(ICommandRunner& ARunner, const std::vector<std::string>& AArgv, std::string* AError) {
  auto result = ARunner.Run(AArgv);
  if (result.Succeeded()) return true;
  if (AError) *AError = Describe(AArgv, result);
  return false;
}

// A comment is written between double quotes and holds at most 128 bytes.
bool IsUsableCaption(std::string_view ACaption) {
  if (ACaption.empty() || ACaption.size() > 128) return false;
  return std::ranges::none_of(ACaption, [](char AChar) {
    auto byte = static_cast<unsigned char>(AChar);
    return AChar == '"' || AChar == '\\' || byte < 0x20 || byte == 0x7f;
  });
}

std::string PingCaption(std::string_view ACaption) { return std::string(ACaption) + " (ping)"; }

// The whole text must be a number that fits 16 bits: "65536", "80x", "ssh" and an empty text are
// all refused.
bool ParsePort(std::string_view AText, std::uint16_t& APort) {
  auto [end, error] = std::from_chars(AText.data(), AText.data() + AText.size(), APort);
  return error == std::errc() && end == AText.data() + AText.size();
}

// "5656", "{ 5655, 5656 }" or ranges "5655-5657" after "tcp dport".
std::vector<std::uint16_t> ParseDestinationPorts(std::string_view ALine) {
  std::vector<std::uint16_t> ports;
  auto at = ALine.find("tcp dport ");
  if (at == std::string_view::npos) return ports;
  // Ten is the length of "tcp dport ". From "5656 accept" the list is "5656"; from "{ 5655, 5656 }
  // accept" it is the text between the braces, whose items are trimmed below.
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
      // The counter is wider than a port because a 16-bit one would wrap from 65535 to 0 and the
      // loop would not end.
      for (unsigned port = first; port <= last; ++port) ports.push_back(port);
    }
  }
  // IsRuleExists compares this list with a sorted one, so the order matters.
  std::ranges::sort(ports);
  return ports;
}

// One port gives "5656", several give "{ 5655, 5656 }" as a single argument. An empty list would
// give an empty set, so IntegrateFirewall refuses it beforehand.
std::string PortsArgument(std::vector<std::uint16_t> APorts) {
  std::ranges::sort(APorts);
  if (APorts.size() == 1) return std::to_string(APorts[0]);
  std::string text = "{ ";
  for (std::size_t i = 0; i < APorts.size(); ++i) {
    text += (i ? ", " : "") + std::to_string(APorts[i]);
  }
  return text + " }";
}

using TInputChain = TMyFirewall::TInputChain;

const TInputChain kOwnChain{std::string(TMyFirewall::kFamily), std::string(TMyFirewall::kTable),
                            std::string(TMyFirewall::kChain)};

// Compares family, table and chain only; Drops plays no part.
bool IsOwnChain(const TInputChain& AChain) { return AChain.Name() == kOwnChain.Name(); }

// nft's words for a chain, ARest after them.
std::vector<std::string> NftOnChain(std::initializer_list<std::string_view> AVerb,
                                    const TInputChain& AChain,
                                    std::initializer_list<std::string_view> ARest = {}) {
  auto argv = Nft(AVerb);
  argv.insert(argv.end(), {AChain.Family, AChain.Table, AChain.Chain});
  for (auto part : ARest) argv.emplace_back(part);
  return argv;
}

// The table comes first because the chain is created inside it. nft's "add" accepts a table or
// chain that already exists, so this can run on every integration.
bool EnsureChain(ICommandRunner& ARunner, std::string* AError) {
  using F = TMyFirewall;
  return RunStep(ARunner, Nft({"add", "table", F::kFamily, F::kTable}), AError) &&
         RunStep(ARunner,
                 NftOnChain({"add", "chain"}, kOwnChain,
                            {"{ type filter hook input priority 0 ; policy accept ; }"}),
                 AError);
}

// A failed listing looks the same as no chains, so IntegrateFirewall then reports NotActive and
// changes nothing.
std::vector<TInputChain> ForeignInputChains(ICommandRunner& ARunner) {
  auto result = ARunner.Run(Nft({"list", "chains"}));
  return result.Succeeded() ? TMyFirewall::ParseForeignInputChains(result.Output)
                            : std::vector<TInputChain>{};
}

// The "-a" option makes nft print the "# handle" notes; ParseRules skips every line without one.
TFirewallRules ListChainRules(ICommandRunner& ARunner, const TInputChain& AChain) {
  auto result = ARunner.Run(NftOnChain({"-a", "list", "chain"}, AChain));
  return result.Succeeded() ? TMyFirewall::ParseRules(result.Output) : TFirewallRules{};
}

bool DeleteRules(const TFirewallRules& ARules, std::string_view ACaption, const TInputChain& AChain,
                 ICommandRunner& ARunner, std::string* AError) {
  bool ok = true;
  for (const auto& rule : ARules) {
    if (rule.Comment != ACaption) continue;
    auto handle = std::to_string(rule.Handle);
    // RunStep stands before "&& ok" so that the remaining rules are still deleted after one
    // deletion has failed.
    ok = RunStep(ARunner, NftOnChain({"delete", "rule"}, AChain, {"handle", handle}), AError) && ok;
  }
  return ok;
}

// Our own chain takes the rule at its end; another chain at its top, ahead of the chain's own
// drops and rejects.
bool PutRule(ICommandRunner& ARunner, const TInputChain& AChain,
             std::initializer_list<std::string_view> AMatch, std::string_view ACaption,
             std::string* AError) {
  auto argv = NftOnChain({IsOwnChain(AChain) ? "add" : "insert", "rule"}, AChain, AMatch);
  // Built in place: g++ 12 at -O3 reports a false -Wrestrict overlap on "\"" + std::string.
  std::string comment = "\"";
  comment.append(ACaption).append("\"");
  argv.insert(argv.end(), {"accept", "comment", std::move(comment)});
  return RunStep(ARunner, argv, AError);
}

bool PutPingRules(ICommandRunner& ARunner, const TInputChain& AChain, std::string_view ACaption,
                  std::string* AError) {
  // An "ip" chain gets only the icmp rule, an "ip6" chain only the icmpv6 rule, and an "inet"
  // chain both.
  bool v4 = AChain.Family != "ip6", v6 = AChain.Family != "ip";
  return (!v4 || PutRule(ARunner, AChain, {"icmp", "type", "echo-request"}, ACaption, AError)) &&
         (!v6 || PutRule(ARunner, AChain, {"icmpv6", "type", "echo-request"}, ACaption, AError));
}

// One chain's share of IntegrateFirewall: the ports rule (replaced unless it may stay) and the
// ping rules when wanted and missing.
bool OpenPortsIn(const TInputChain& AChain, std::string_view ACaption, bool ARewrite,
                 bool AAllowPing, const std::vector<std::uint16_t>& APorts, ICommandRunner& ARunner,
                 std::string* AError) {
  auto rules = ListChainRules(ARunner, AChain);
  if (ARewrite || !TMyFirewall::IsRuleExists(rules, ACaption, APorts)) {
    if (!DeleteRules(rules, ACaption, AChain, ARunner, AError)) return false;
    if (!PutRule(ARunner, AChain, {"tcp", "dport", PortsArgument(APorts)}, ACaption, AError)) {
      return false;
    }
  }
  auto ping = PingCaption(ACaption);
  bool hasPing =
      std::ranges::any_of(rules, [&](const auto& ARule) { return ARule.Comment == ping; });
  return !AAllowPing || hasPing || PutPingRules(ARunner, AChain, ping, AError);
}

}  // namespace

TFirewallRules TMyFirewall::ParseRules(std::string_view AListing) {
  TFirewallRules rules;
  std::istringstream lines{std::string(AListing)};
  std::string line;
  while (std::getline(lines, line)) {
    // Searched from the end, where nft puts the handle, so the same words inside a caption do not
    // mislead it.
    auto handleAt = line.rfind("# handle ");
    if (handleAt == std::string::npos) continue;
    std::string body = TrimmedText(std::string_view(line).substr(0, handleAt));
    // nft gives handles to tables and chains as well; those header lines are not rules.
    if (body.empty() || body.starts_with("chain ") || body.starts_with("table ")) continue;
    TFirewallRule rule;
    std::string handle = TrimmedText(std::string_view(line).substr(handleAt + 9));
    auto [end, error] = std::from_chars(handle.data(), handle.data() + handle.size(), rule.Handle);
    if (error != std::errc()) continue;
    if (auto at = body.find("comment \""); at != std::string::npos) {
      // Nine is the length of the opening word, space and quote; the text up to the next quote is
      // the caption.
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
  // These live outside the loop because a hook line names neither table nor chain and belongs to
  // the headers last seen. "table inet filter {", "chain input {" and "type filter hook input
  // priority 0; policy drop;" together give "inet filter input" with Drops set.
  std::string line, family, table, chain;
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
      // Families such as bridge, arp and netdev are passed over, and so is the server's own table,
      // which must not count as a firewall already in use.
      if (!filtersHosts || (family == kFamily && table == kTable)) continue;
      chains.push_back({family, table, chain, line.find("policy drop") != std::string::npos});
    }
  }
  return chains;
}

bool TMyFirewall::IsFirewallActive(ICommandRunner& ARunner) {
  // The PATH check comes first, so nft is not run when it is missing.
  return !FindOnPath("nft").empty() && !ForeignInputChains(ARunner).empty();
}

std::vector<std::string> TMyFirewall::DroppingInputChains(ICommandRunner& ARunner) {
  std::vector<std::string> names;
  for (const auto& chain : ForeignInputChains(ARunner)) {
    if (chain.Drops) names.push_back(chain.Name());
  }
  return names;
}

TFirewallRules TMyFirewall::ListRules(ICommandRunner& ARunner) {
  return ListChainRules(ARunner, kOwnChain);
}

bool TMyFirewall::IsRuleExists(const TFirewallRules& ARules, std::string_view ARuleCaption,
                               const std::vector<std::uint16_t>& APorts) {
  auto wanted = APorts;
  std::ranges::sort(wanted);
  return std::ranges::any_of(ARules, [&](const TFirewallRule& ARule) {
    return ARule.Comment == ARuleCaption && ARule.Ports == wanted;
  });
}

bool TMyFirewall::RemoveRule(const TFirewallRules& ARules, std::string_view ARuleCaption,
                             ICommandRunner& ARunner, std::string* AError) {
  // ARules should come from ListRules, since the handles are deleted from the server's own chain.
  return DeleteRules(ARules, ARuleCaption, kOwnChain, ARunner, AError);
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
  auto foreign = ForeignInputChains(ARunner);
  if (foreign.empty()) return TFirewallResult::NotActive;
  DebugOutput("Firewall: " + std::string(ACaption) + " for " + AExeName.string() + " (" +
              std::string(ADescription) + ")");
  // nft lists a set without repeats; so must the ports be to compare with it.
  auto ports = APorts;
  std::sort(ports.begin(), ports.end());
  ports.erase(std::unique(ports.begin(), ports.end()), ports.end());
  if (!EnsureChain(ARunner, AError)) return TFirewallResult::Failed;
  std::vector<TInputChain> targets{kOwnChain};
  std::ranges::copy_if(foreign, std::back_inserter(targets), &TInputChain::Drops);
  for (const auto& chain : targets) {
    if (!OpenPortsIn(chain, ACaption, ARewrite, AAllowPing, ports, ARunner, AError)) {
      return TFirewallResult::Failed;
    }
  }
  return TFirewallResult::Done;
}

TFirewallResult TMyFirewall::RemoveIntegration(std::string_view ACaption, ICommandRunner& ARunner,
                                               std::string* AError) {
  if (FindOnPath("nft").empty()) return TFirewallResult::NoFirewallTool;
  const auto ping = PingCaption(ACaption);
  bool removed = false;
  for (const auto& chain : ForeignInputChains(ARunner)) {
    auto rules = ListChainRules(ARunner, chain);
    removed = removed || std::ranges::any_of(rules, [&](const TFirewallRule& ARule) {
                return ARule.Comment == ACaption || ARule.Comment == ping;
              });
    if (!DeleteRules(rules, ACaption, chain, ARunner, AError) ||
        !DeleteRules(rules, ping, chain, ARunner, AError)) {
      return TFirewallResult::Failed;
    }
  }
  if (ARunner.Run(Nft({"list", "table", kFamily, kTable})).Succeeded()) {
    if (!RunStep(ARunner, Nft({"delete", "table", kFamily, kTable}), AError)) {
      return TFirewallResult::Failed;
    }
    removed = true;
  }
  return removed ? TFirewallResult::Done : TFirewallResult::NotActive;
}

}  // namespace tarvox
