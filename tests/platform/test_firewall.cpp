// The server's nftables rule: parsing nft's listings, the exact commands against a recording
// fake, and the real nft inside a network namespace of the test's own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>

#include "Firewall.h"
#include "NetworkNamespaces.h"
#include "PlatformTestSupport.h"
#include "uServiceSettings.h"
#include "uTarvoxService.h"

namespace tarvox {
namespace {

using namespace tarvox::testing;

// A listing as an earlier run could have left it. Handles 3 and 9 carry the server's comment,
// handle 5 is its ping rule, and handle 4 belongs to somebody else. Later tests use these numbers
// to tell which rules are deleted and which are kept.
const char* kOwnChain = R"nft(table inet tarvox_id {
	chain input { # handle 1
		type filter hook input priority filter; policy accept;
		tcp dport { 5655, 5656 } accept comment "Quorvex - Server" # handle 3
		tcp dport 7000-7002 accept comment "x" # handle 4
		icmp type echo-request accept comment "Quorvex - Server (ping)" # handle 5
		tcp dport 5656 accept comment "Quorvex - Server" # handle 9
	}
}
)nft";

TEST(FirewallListing, RulesWithHandlesCommentsAndPorts) {
  auto rules = TMyFirewall::ParseRules(kOwnChain);
  // The chain's own line ends in a handle as well, but only the four rule lines count.
  ASSERT_EQ(rules.size(), 4u);
  EXPECT_EQ(rules[0].Handle, 3u);
  EXPECT_EQ(rules[0].Comment, "Quorvex - Server");
  EXPECT_EQ(rules[0].Ports, (std::vector<std::uint16_t>{5655, 5656}));
  // A range is expanded to single ports: 7000-7002 gives three entries. The ICMP rule below has no
  // ports and gives an empty list.
  EXPECT_EQ(rules[1].Ports, (std::vector<std::uint16_t>{7000, 7001, 7002}));
  EXPECT_TRUE(rules[2].Ports.empty());
  EXPECT_EQ(rules[3].Handle, 9u);
  EXPECT_EQ(rules[3].Ports, (std::vector<std::uint16_t>{5656}));

  // The order of the wanted ports does not matter, and a rule may open more than was asked for.
  // One port that is not covered is enough for false, as 5670 shows, and so is a different
  // comment.
  EXPECT_TRUE(TMyFirewall::IsRuleExists(rules, "Quorvex - Server", {5656, 5655}));
  EXPECT_TRUE(TMyFirewall::IsRuleExists(rules, "Quorvex - Server", {5656}));
  EXPECT_FALSE(TMyFirewall::IsRuleExists(rules, "Quorvex - Server", {5656, 5670}));
  EXPECT_FALSE(TMyFirewall::IsRuleExists(rules, "Other", {5656}));
}

TEST(FirewallListing, OnlyOtherTablesInputHooksMakeAFirewall) {
  struct TCase {
    std::string Listing;
    std::vector<std::string> Chains;  // foreign input chains, "!" prefix when they drop
  };
  const std::vector<TCase> cases = {
      {"", {}},
      {"table inet tarvox_id {\n\tchain input {\n\t\ttype filter hook input priority filter; "
       "policy accept;\n\t}\n}\n",
       {}},
      {"table ip filter {\n\tchain INPUT {\n\t\ttype filter hook input priority filter; policy "
       "accept;\n\t}\n\tchain OUTPUT {\n\t\ttype filter hook output priority filter; policy "
       "accept;\n\t}\n}\n",
       {"ip filter INPUT"}},
      {"table inet firewalld {\n\tchain filter_INPUT {\n\t\ttype filter hook input priority "
       "filter + 10; policy drop;\n\t}\n}\ntable bridge b {\n\tchain input {\n\t\ttype filter "
       "hook input priority filter; policy accept;\n\t}\n}\n",
       {"!inet firewalld filter_INPUT"}},
  };
  for (const auto& test : cases) {
    std::vector<std::string> chains;
    for (const auto& chain : TMyFirewall::ParseForeignInputChains(test.Listing)) {
      // Appended in place: g++ 12 at -O3 reports a false -Wrestrict overlap on "" + std::string.
      chains.push_back(std::string(chain.Drops ? "!" : "").append(chain.Name()));
    }
    EXPECT_EQ(chains, test.Chains) << test.Listing;
  }
}

// nft is a fake: "list chains" prints <temp>/chains, "-a list chain F T C" prints <temp>/chain F T
// C and "list table F T" succeeds when <temp>/chain F T input exists (both fail as nft does for a
// missing table); every other command succeeds.
class FirewallCommands : public ::testing::Test {
 protected:
  FirewallCommands() : FPath("PATH", PathWith(FTemp / "fakebin")) {
    fs::create_directories(FTemp / "fakebin");
    const std::string temp = FTemp.Path().string();
    // The call is logged before this body runs, so failing commands are in the log too. The fake
    // finds its answers in files with spaces in their names: "-a list chain inet filter input"
    // prints the file "chain inet filter input", and "list table inet tarvox_id" looks for "chain
    // inet tarvox_id input".
    WriteFakeTool(FTemp / "fakebin", "nft", Log(),
                  "missing() { echo 'No such file or directory' >&2; exit 1; }\n"
                  "case \"$*\" in\n"
                  "  'list chains') cat '" +
                      temp +
                      "/chains' 2>/dev/null ;;\n"
                      "  '-a list chain '*) c=\"$*\"; cat \"" +
                      temp +
                      "/chain ${c#-a list chain }\" 2>/dev/null || missing ;;\n"
                      "  'list table '*) [ -f \"" +
                      temp + "/chain $3 $4 input\" ] || missing ;;\n" + "esac\nexit 0\n");
    // One foreign input chain makes the machine count as having a firewall. As it accepts by
    // default, the rule goes to the server's own chain alone; tests that need dropping chains
    // overwrite this file.
    WriteText(FTemp / "chains",
              "table inet filter {\n\tchain input {\n\t\ttype filter hook input priority "
              "filter; policy accept;\n\t}\n}\n");
  }
  fs::path Log() const { return FTemp / "nft.log"; }
  // Tests remove the log between two runs, so that this returns the second run's calls alone;
  // until the next call there is no file, which gives an empty list.
  std::vector<std::string> Calls() {
    return fs::exists(Log()) ? ReadLines(Log()) : std::vector<std::string>{};
  }
  // What "nft -a list chain <AChain>" prints from now on.
  void SetChain(const std::string& AChain, const std::string& AListing) {
    WriteText(FTemp / ("chain " + AChain), AListing);
  }
  void SetOwnChain(const std::string& AListing) { SetChain("inet tarvox_id input", AListing); }

  // The ports are passed in falling order on purpose of no command: the expected rules list them
  // sorted, as { 5655, 5656 }.
  TFirewallResult Integrate(bool ARewrite, bool APing = false) {
    return TMyFirewall::IntegrateFirewall("/opt/tarvox/TarvoxService", kFirewallCaption,
                                          kFirewallDescription, ARewrite, APing, {5656, 5655},
                                          TProcessRunner::Default(), &FError);
  }

  TTempFolder FTemp;
  TEnvOverride FPath;
  std::string FError;
};

TEST_F(FirewallCommands, FirstAndSecondRunCommandByCommand) {
  // The foreign chains are looked up before anything is created. Adding a table or chain that
  // exists already succeeds in nft, so these commands can be the same in both runs. In the first
  // run the last one fails for want of a listing, and that counts as a chain without rules.
  const std::vector<std::string> prefix = {
      "nft list chains", "nft add table inet tarvox_id",
      "nft add chain inet tarvox_id input { type filter hook input priority 0 ; policy accept ; }",
      "nft -a list chain inet tarvox_id input"};
  // The quotation marks are part of the argument that nft receives: its own syntax needs them
  // around a comment with spaces.
  const std::string add =
      "nft add rule inet tarvox_id input tcp dport { 5655, 5656 } accept comment \"Quorvex - "
      "Server\"";
  ASSERT_EQ(Integrate(true), TFirewallResult::Done) << FError;
  auto expected = prefix;
  expected.push_back(add);
  EXPECT_EQ(Calls(), expected);

  // The second run finds the first run's rule and replaces it.
  fs::remove(Log());
  SetOwnChain(kOwnChain);
  ASSERT_EQ(Integrate(true), TFirewallResult::Done) << FError;
  expected = prefix;
  // Both rules with the server's comment go, and one new rule takes their place. Handles 4 and 5
  // are left alone because their comments differ.
  expected.insert(expected.end(), {"nft delete rule inet tarvox_id input handle 3",
                                   "nft delete rule inet tarvox_id input handle 9", add});
  EXPECT_EQ(Calls(), expected);
}

TEST_F(FirewallCommands, WithoutRewriteAMatchingRuleStays) {
  SetOwnChain(kOwnChain);
  ASSERT_EQ(Integrate(false), TFirewallResult::Done) << FError;
  // Handle 3 already covers both ports, so no rule is deleted or added. The commands that add the
  // table and the chain may still run, which is why the search is for "add rule".
  for (const auto& call : Calls()) {
    EXPECT_EQ(call.find("delete"), std::string::npos) << call;
    EXPECT_EQ(call.find("add rule"), std::string::npos) << call;
  }
}

TEST_F(FirewallCommands, PingRulesAreAddedOnce) {
  ASSERT_EQ(Integrate(true, true), TFirewallResult::Done) << FError;
  auto calls = Calls();
  EXPECT_EQ(std::ranges::count_if(
                calls,
                [](const std::string& c) {
                  return c.find("echo-request accept comment \"Quorvex - Server (ping)\"") !=
                         std::string::npos;
                }),
            2);  // ICMP and ICMPv6
  fs::remove(Log());
  SetOwnChain(kOwnChain);  // already holds the ping rule
  // The listing holds the ICMP rule and none for ICMPv6, and still neither is added. Rewriting
  // does not touch the ping rule either, though it replaces the port rule.
  ASSERT_EQ(Integrate(true, true), TFirewallResult::Done) << FError;
  for (const auto& call : Calls()) EXPECT_EQ(call.find("echo-request"), std::string::npos) << call;
}

TEST_F(FirewallCommands, NoFirewallNoChange) {
  WriteText(FTemp / "chains", "");
  EXPECT_EQ(Integrate(true), TFirewallResult::NotActive);
  // The work ends after the first look: without a foreign input chain not even the server's own
  // table is made.
  EXPECT_EQ(Calls(), (std::vector<std::string>{"nft list chains"}));
}

TEST_F(FirewallCommands, FailingNftIsReported) {
  // Takes the place of the fixture's fake. Listing the chains still works, so the run gets as far
  // as creating the table, which is refused.
  WriteFakeTool(FTemp / "fakebin", "nft", Log(),
                "case \"$*\" in\n  'list chains') cat '" + (FTemp / "chains").string() +
                    "' ;;\n  'add table'*) echo 'Operation not permitted' >&2; exit 1 ;;\nesac\n");
  EXPECT_EQ(Integrate(true), TFirewallResult::Failed);
  // The error text joins the command line and what nft wrote to its error output, without the line
  // break that echo adds.
  EXPECT_EQ(FError, "nft add table inet tarvox_id failed: Operation not permitted");
}

TEST_F(FirewallCommands, MissingNft) {
  // The folder is never created, so no nft can be found. This override ends before the fixture's
  // own, so PATH is restored step by step in the right order.
  TEnvOverride bare("PATH", (FTemp / "empty").string());
  EXPECT_EQ(Integrate(true), TFirewallResult::NoFirewallTool);
  EXPECT_FALSE(TMyFirewall::IsFirewallActive(TProcessRunner::Default()));
}

// Two foreign chains that drop, one of them for IPv6 alone, and one that accepts. Their order here
// is the order in which the dropping ones are expected to be handled.
const char* kDroppingChains = R"nft(table inet filter {
	chain input {
		type filter hook input priority filter; policy drop;
	}
}
table ip6 other {
	chain INPUT {
		type filter hook input priority filter; policy drop;
	}
}
table ip open {
	chain INPUT {
		type filter hook input priority filter; policy accept;
	}
}
)nft";

// inet filter input as an earlier run left it: the operator's rule and ours.
const char* kFilterWithOurRules = R"nft(table inet filter {
	chain input { # handle 1
		type filter hook input priority filter; policy drop;
		tcp dport 5656 accept comment "Quorvex - Server" # handle 7
		icmp type echo-request accept comment "Quorvex - Server (ping)" # handle 8
		tcp dport 22 accept comment "ssh" # handle 2
	}
}
)nft";

TEST_F(FirewallCommands, ChainsThatDropGetTheRuleAtTheirTop) {
  WriteText(FTemp / "chains", kDroppingChains);
  SetChain("inet filter input", kFilterWithOurRules);
  // The IPv6 chain has no listing file yet, so the fake fails for it. That is taken as a chain
  // without the server's rules, and both rules are inserted.
  ASSERT_EQ(Integrate(true, true), TFirewallResult::Done) << FError;
  const std::string ports = " tcp dport { 5655, 5656 } accept comment \"Quorvex - Server\"";
  const std::string icmp = " icmp type echo-request accept comment \"Quorvex - Server (ping)\"";
  const std::string icmp6 = " icmpv6 type echo-request accept comment \"Quorvex - Server (ping)\"";
  // The whole list is compared, so the order counts too. In a dropping chain the command is
  // "insert", which puts a rule at the top, where no earlier rule of the operator can drop the
  // packet first; "add" would put it at the end.
  EXPECT_EQ(
      Calls(),
      (std::vector<std::string>{
          "nft list chains", "nft add table inet tarvox_id",
          "nft add chain inet tarvox_id input { type filter hook input priority 0 ; policy "
          "accept ; }",
          // Our own chain: the rule at its end, ping for both IP versions.
          "nft -a list chain inet tarvox_id input", "nft add rule inet tarvox_id input" + ports,
          "nft add rule inet tarvox_id input" + icmp, "nft add rule inet tarvox_id input" + icmp6,
          // The earlier rule is replaced, the ping rule kept, the operator's rule untouched.
          "nft -a list chain inet filter input", "nft delete rule inet filter input handle 7",
          "nft insert rule inet filter input" + ports,
          // An IPv6-only chain gets no ICMP rule; the accepting chain is never touched.
          "nft -a list chain ip6 other INPUT", "nft insert rule ip6 other INPUT" + ports,
          "nft insert rule ip6 other INPUT" + icmp6}));

  // Without rewrite a dropping chain's matching rule stays as it is.
  fs::remove(Log());
  SetChain("ip6 other INPUT",
           "table ip6 other {\n\tchain INPUT {\n\t\ttcp dport { 5655, 5656 } accept comment "
           "\"Quorvex - Server\" # handle 3\n\t}\n}\n");
  ASSERT_EQ(Integrate(false), TFirewallResult::Done) << FError;
  for (const auto& call : Calls()) {
    // The listing now holds a rule for both ports, so looking at the chain is the one command
    // allowed for it; an insert or a delete would fail the comparison.
    if (call.find("ip6 other") != std::string::npos) {
      EXPECT_EQ(call, "nft -a list chain ip6 other INPUT");
    }
  }
}

TEST_F(FirewallCommands, RemovalTakesOutOurRulesAndTable) {
  WriteText(FTemp / "chains", kDroppingChains);
  SetChain("inet filter input", kFilterWithOurRules);
  // A chain that accepts by now still loses what an earlier run put there.
  SetChain("ip open INPUT",
           "table ip open {\n\tchain INPUT {\n\t\ttcp dport 5656 accept comment \"Quorvex - "
           "Server\" # handle 4\n\t}\n}\n");
  // The file also makes "list table inet tarvox_id" succeed, which tells the removal that the
  // server's table exists.
  SetOwnChain(kOwnChain);
  EXPECT_EQ(TMyFirewall::RemoveIntegration(kFirewallCaption, TProcessRunner::Default(), &FError),
            TFirewallResult::Done)
      << FError;
  std::vector<std::string> deletions;
  std::ranges::copy_if(Calls(), std::back_inserter(deletions),
                       [](const std::string& call) { return call.starts_with("nft delete"); });
  // Rules are recognised by the caption, with or without " (ping)", so handle 2 with the comment
  // "ssh" stays. The server's own rules are not deleted one by one: they go with their table.
  EXPECT_EQ(deletions, (std::vector<std::string>{"nft delete rule inet filter input handle 7",
                                                 "nft delete rule inet filter input handle 8",
                                                 "nft delete rule ip open INPUT handle 4",
                                                 "nft delete table inet tarvox_id"}));

  // Nothing of ours left: nothing deleted, and the caller hears so.
  fs::remove(Log());
  // Without these files the fake answers as nft does for missing chains and tables. The list of
  // foreign chains stays, so they are still searched.
  for (const auto& chain : {"inet filter input", "ip open INPUT", "inet tarvox_id input"}) {
    fs::remove(FTemp / ("chain " + std::string(chain)));
  }
  EXPECT_EQ(TMyFirewall::RemoveIntegration(kFirewallCaption, TProcessRunner::Default(), &FError),
            TFirewallResult::NotActive);
  for (const auto& call : Calls()) EXPECT_FALSE(call.starts_with("nft delete")) << call;
}

// Runs the real nft in the caller's network namespace, which a child process inherits. A failure
// is recorded but does not end the test, because the ASSERT macros cannot be used in a function
// that returns a value.
std::string Nft(const std::vector<std::string>& AArguments) {
  std::vector<std::string> argv{"nft"};
  argv.insert(argv.end(), AArguments.begin(), AArguments.end());
  auto result = TProcessRunner::Default().Run(argv);
  EXPECT_TRUE(result.Succeeded()) << result.Errors;
  return result.Output;
}

TEST(FirewallRealNft, RuleSetAfterIntegratingTwice) {
  if (FindOnPath("nft").empty()) GTEST_SKIP() << "nft is not installed (package nftables)";
  // Must come before the first nft command: from here on the rules belong to a new, empty
  // namespace, and before it they would be the machine's own.
  TPrivateNetwork network;
  if (!network.Entered()) GTEST_SKIP() << "this machine refuses a private network namespace";
  auto& runner = TProcessRunner::Default();
  std::string error;
  auto integrate = [&](bool ARewrite) {
    return TMyFirewall::IntegrateFirewall("/opt/tarvox/TarvoxService", kFirewallCaption,
                                          kFirewallDescription, ARewrite, false, {5656, 5655},
                                          runner, &error);
  };
  // An empty rule set is no firewall: nothing is added.
  EXPECT_EQ(integrate(true), TFirewallResult::NotActive);
  EXPECT_EQ(Nft({"list", "ruleset"}), "");

  Nft({"add", "table", "inet", "filter"});
  Nft({"add", "chain", "inet", "filter", "input",
       "{ type filter hook input priority 0 ; policy drop ; }"});
  // The operator's own rule has no comment. It serves to check the position of the inserted rule
  // and that the removal leaves others alone.
  Nft({"add", "rule", "inet", "filter", "input", "tcp", "dport", "22", "accept"});
  Nft({"add", "table", "ip", "open"});
  Nft({"add", "chain", "ip", "open", "INPUT",
       "{ type filter hook input priority 0 ; policy accept ; }"});
  ASSERT_EQ(integrate(true), TFirewallResult::Done) << error;
  // The rules are kept for their handle. nft gives a new rule a new handle, so a changed handle
  // proves a replacement even where the text is the same.
  auto first = TMyFirewall::ListRules(runner);
  ASSERT_EQ(integrate(true), TFirewallResult::Done) << error;
  auto rules = TMyFirewall::ListRules(runner);
  ASSERT_EQ(rules.size(), 1u) << Nft({"list", "ruleset"});
  EXPECT_EQ(rules[0].Comment, "Quorvex - Server");
  EXPECT_EQ(rules[0].Ports, (std::vector<std::uint16_t>{5655, 5656}));
  EXPECT_NE(rules[0].Handle, first.at(0).Handle) << "a rewrite replaces the rule";
  std::string ruleset = Nft({"list", "table", "inet", "tarvox_id"});
  EXPECT_NE(ruleset.find("policy accept;"), std::string::npos) << ruleset;
  EXPECT_NE(ruleset.find("tcp dport { 5655, 5656 } accept comment \"Quorvex - Server\""),
            std::string::npos)
      << ruleset;

  ASSERT_EQ(integrate(false), TFirewallResult::Done) << error;
  EXPECT_EQ(TMyFirewall::ListRules(runner).at(0).Handle, rules[0].Handle)
      << "without rewrite the matching rule stays";
  // Chains are named by family, table and chain. "ip open INPUT" is missing because it accepts by
  // default.
  EXPECT_EQ(TMyFirewall::DroppingInputChains(runner),
            (std::vector<std::string>{"inet filter input"}));

  // The dropping chain holds the rule once, first, after its own; the accepting one nothing.
  auto filter = TMyFirewall::ParseRules(Nft({"-a", "list", "chain", "inet", "filter", "input"}));
  ASSERT_EQ(filter.size(), 2u) << Nft({"list", "ruleset"});
  EXPECT_EQ(filter[0].Comment, "Quorvex - Server");
  EXPECT_EQ(filter[0].Ports, (std::vector<std::uint16_t>{5655, 5656}));
  EXPECT_EQ(filter[1].Ports, (std::vector<std::uint16_t>{22}));
  EXPECT_TRUE(TMyFirewall::ParseRules(Nft({"-a", "list", "chain", "ip", "open", "INPUT"})).empty());

  // Removal leaves the operator's chains as they were before.
  ASSERT_EQ(TMyFirewall::RemoveIntegration(kFirewallCaption, runner, &error), TFirewallResult::Done)
      << error;
  // Comparing the full text shows that the server's table and the inserted rule are both gone. The
  // priority given as 0 is listed by nft under the name "filter".
  EXPECT_EQ(Nft({"list", "ruleset"}),
            "table inet filter {\n\tchain input {\n\t\ttype filter hook input priority filter; "
            "policy drop;\n\t\ttcp dport 22 accept\n\t}\n}\ntable ip open {\n\tchain INPUT "
            "{\n\t\ttype filter hook input priority filter; policy accept;\n\t}\n}\n");
  EXPECT_EQ(TMyFirewall::RemoveIntegration(kFirewallCaption, runner, &error),
            TFirewallResult::NotActive);
}

TEST(FirewallRealNft, FirewallSwitchOfTheProgram) {
  if (FindOnPath("nft").empty()) GTEST_SKIP() << "nft is not installed (package nftables)";
  TPrivateNetwork network;
  if (!network.Entered()) GTEST_SKIP() << "this machine refuses a private network namespace";
  // Some foreign input chain is needed; in an empty rule set the switch would find no firewall and
  // add nothing.
  Nft({"add", "table", "ip", "filter"});
  Nft({"add", "chain", "ip", "filter", "INPUT",
       "{ type filter hook input priority 0 ; policy accept ; }"});
  TServiceHooks hooks;
  hooks.IsAdministrator = [] { return true; };
  // The fixed relay port may come again in the port list: it is opened and named once.
  hooks.ServerPorts = [] { return std::vector<std::uint16_t>{5656, 5655, 5670, 5656}; };
  // These are named strings because argv needs writable characters. The capital letters also take
  // the switch through the comparison that ignores case.
  std::string program = "/opt/tarvox/TarvoxService", argument = "-FIREWALL";
  char* argv[] = {program.data(), argument.data()};
  // The second pass must print the same and leave one rule, not two. The message keeps the order
  // of the hook's ports, while the rule read back below has them sorted.
  for (int run = 0; run < 2; ++run) {
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(RunTarvoxService(2, argv, hooks), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Firewall rule \"Quorvex - Server\" accepts TCP ports 5656, 5655, 5670 (table inet "
              "tarvox_id).\n");
  }
  auto rules = TMyFirewall::ListRules(TProcessRunner::Default());
  ASSERT_EQ(rules.size(), 1u);
  EXPECT_EQ(rules[0].Ports, (std::vector<std::uint16_t>{5655, 5656, 5670}));
}

// The program itself where the machine's firewall drops by default: the relay port answers a
// client on the other side of a veth pair only while what -firewall put in place is there, and
// the rule covers every port the server's settings make it listen on.
TEST(FirewallNamespace, RelayPortOpensWithFirewallSwitchAndClosesWithUninstall) {
  if (geteuid() != 0) GTEST_SKIP() << "network namespaces need root";
  if (FindOnPath("nft").empty() || FindOnPath("ip").empty()) {
    GTEST_SKIP() << "needs nft and ip (packages nftables, iproute2)";
  }
  const fs::path program = fs::path(TARVOX_BIN_DIR) / "TarvoxService";
  ASSERT_TRUE(fs::exists(program)) << program;
  TNamespacePair network;
  if (!network.Ready()) GTEST_SKIP() << "this machine refuses network namespaces";

  // The program's data in a folder of the test's own; systemctl is a fake for -uninstall.
  TTempFolder temp;
  fs::create_directories(temp / "fakebin");
  // Replaces systemctl alone; nft and ip are still found in the system's folders behind the fake
  // one. Its fixed answer stands for a service that is not installed.
  WriteFakeTool(temp / "fakebin", "systemctl", temp / "systemctl.log", "echo not-found\n");
  constexpr std::uint16_t kRelayPort = 15656;
  // The program runs as a process of its own and gets its folders and relay port through the
  // environment. These objects come after temp, so they are undone before the folder is removed.
  TEnvOverride home("TARVOX_HOME", (temp / "home").string()),
      run("TARVOX_RUN_DIR", (temp / "run").string()),
      relay("TARVOX_RELAY_PORT", std::to_string(kRelayPort)),
      units("TARVOX_SYSTEMD_UNIT_DIR", (temp / "units").string()),
      path("PATH", PathWith(temp / "fakebin"));
  {
    // Every port the server would listen on: the fixed one, the list (repeating it), the
    // administration port and the metrics port when it listens beyond loopback.
    TMyServiceSettings settings;
    // The list repeats the relay port 15656. The rule checked at the end must name it once, beside
    // 15657, 15700 and 15800.
    settings.ConfigSettings.PortList = "15657,15656";
    settings.SecuritySettings.AllowTCPSettings = true;
    settings.SecuritySettings.TCPSettingsPort = 15700;
    settings.Save();
    // An ofstream makes no folders and the test makes none below home, so this can be written only
    // after Save has created them.
    std::ofstream(temp / "home" / "settings" / "operations")
        << "metrics_address = 0.0.0.0\nmetrics_port = 15800\n";
  }
  // Stays open to the end, so a failed connection later is the firewall's doing and not a missing
  // listener. Nothing calls accept: the kernel completes the handshake itself, and the backlog of
  // 16 has room for the two connections that succeed.
  auto listener = network.ListenOnServer(kRelayPort);
  ASSERT_GE(listener.Fd(), 0);
  // A dropped packet gets no answer, so each expected failure takes the full second.
  auto connects = [&] { return network.ClientConnects(kRelayPort, std::chrono::seconds(1)); };
  auto nft = [&](std::vector<std::string> AArguments) {
    AArguments.insert(AArguments.begin(), "nft");
    auto result = network.InServer(AArguments);
    EXPECT_TRUE(result.Succeeded()) << result.Errors;
    return result.Output;
  };
  ASSERT_TRUE(connects()) << "the way between the namespaces works";

  nft({"add", "table", "inet", "filter"});
  nft({"add", "chain", "inet", "filter", "input",
       "{ type filter hook input priority 0 ; policy drop ; }"});
  // Taken before the program changes anything, for comparison with the rule set after the removal.
  const std::string dropping = nft({"list", "ruleset"});
  ASSERT_FALSE(connects()) << "the drop policy closes the relay port";

  // The rule must be in the dropping chain as well: a packet accepted in the server's own chain
  // still passes the other input chain, whose policy would drop it.
  for (int time = 0; time < 2; ++time) {
    auto result = network.InServer({program.string(), "-firewall"});
    ASSERT_TRUE(result.Succeeded()) << result.Output << result.Errors;
    EXPECT_NE(result.Output.find(
                  "The input chain inet filter input drops by default: it holds the rule too."),
              std::string::npos)
        << result.Output;
  }
  EXPECT_TRUE(connects()) << nft({"list", "ruleset"});
  auto rules = TMyFirewall::ParseRules(nft({"-a", "list", "chain", "inet", "filter", "input"}));
  ASSERT_EQ(rules.size(), 1u) << "a second run replaces the rule";
  EXPECT_EQ(rules[0].Comment, "Quorvex - Server");
  EXPECT_EQ(rules[0].Ports, (std::vector<std::uint16_t>{kRelayPort, 15657, 15700, 15800}))
      << rules[0].Text;

  auto removal = network.InServer({program.string(), "-uninstall"});
  EXPECT_TRUE(removal.Succeeded()) << removal.Errors;
  // This is the complete output: with systemctl answering "not-found", nothing is printed about a
  // service.
  EXPECT_EQ(removal.Output, "Firewall rule \"Quorvex - Server\" is removed.\n");
  EXPECT_EQ(nft({"list", "ruleset"}), dropping) << "the operator's chain is as it was";
  EXPECT_FALSE(connects()) << "the relay port is closed again";
}

}  // namespace
}  // namespace tarvox
