#pragma once
// The server's entry in the machine's firewall, on nftables: the table "inet tarvox_id" holds an
// input chain (policy accept, so it never drops anything itself) with one rule that accepts the
// server's TCP ports; the rule's comment is the caption. nftables cannot match inbound packets by
// program, so the ports stand for the program.
//
// nftables runs every base chain of a hook: an accept here does not undo a drop in another
// table's input chain. So the same rule, with the same comment, also goes to the top of every
// other input chain whose policy is drop; chains that accept by default are left alone. The
// comment is what finds the rule again, to replace it or to take it out.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "uProcessRunner.h"

namespace tarvox {

inline constexpr std::string_view kFirewallCaption = "Quorvex - Server";
inline constexpr std::string_view kFirewallDescription = "Remote access software.";

// One rule of the server's chain as nft lists it.
struct TFirewallRule {
  std::uint64_t Handle = 0;
  std::string Comment;
  std::vector<std::uint16_t> Ports;  // TCP destination ports it accepts, sorted
  std::string Text;                  // the rule as listed
};
using TFirewallRules = std::vector<TFirewallRule>;

enum class TFirewallResult {
  Done,
  NoFirewallTool,  // nft is not on PATH
  NotActive,       // no input filter in the rule set: nothing changed
  Failed           // an nft command failed; the error text says which
};

class TMyFirewall {
 public:
  TMyFirewall() = delete;
  static constexpr std::string_view kFamily = "inet";
  static constexpr std::string_view kTable = "tarvox_id";
  static constexpr std::string_view kChain = "input";

  // Accepts APorts under the name ACaption. ARewrite replaces an existing rule of that caption;
  // without it a rule of that caption for exactly these ports is kept as it is. AAllowPing also
  // accepts inbound echo requests (a rule "<caption> (ping)", kept across rewrites). AExeName and
  // ADescription have no place in an nft rule and only appear in diagnostics.
  static TFirewallResult IntegrateFirewall(const std::filesystem::path& AExeName,
                                           std::string_view ACaption, std::string_view ADescription,
                                           bool ARewrite, bool AAllowPing,
                                           const std::vector<std::uint16_t>& APorts,
                                           ICommandRunner& ARunner, std::string* AError = nullptr);
  // nft is present and some table other than ours hooks a chain into the input path.
  static bool IsFirewallActive(ICommandRunner& ARunner);
  // The rules of the server's chain; empty when the table does not exist.
  static TFirewallRules ListRules(ICommandRunner& ARunner);
  // A rule named ARuleCaption exists and accepts exactly APorts.
  static bool IsRuleExists(const TFirewallRules& ARules, std::string_view ARuleCaption,
                           const std::vector<std::uint16_t>& APorts);
  // Deletes every rule named ARuleCaption from the server's chain. False when a deletion failed.
  static bool RemoveRule(const TFirewallRules& ARules, std::string_view ARuleCaption,
                         ICommandRunner& ARunner, std::string* AError = nullptr);
  // Undoes IntegrateFirewall: deletes the rules named ACaption (and its ping rules) from the
  // input chains of other tables, whatever their policy is now, and the server's own table.
  // NotActive when none of it was there.
  static TFirewallResult RemoveIntegration(std::string_view ACaption, ICommandRunner& ARunner,
                                           std::string* AError = nullptr);

  // Input chains of other tables whose policy is drop ("inet filter input").
  static std::vector<std::string> DroppingInputChains(ICommandRunner& ARunner);

  // Parsers of nft's listings (public for tests).
  struct TInputChain {
    std::string Family, Table, Chain;
    bool Drops = false;
    std::string Name() const { return Family + " " + Table + " " + Chain; }
  };
  static TFirewallRules ParseRules(std::string_view AListing);
  static std::vector<TInputChain> ParseForeignInputChains(std::string_view AChainListing);
};

}  // namespace tarvox
