// The server's nftables rule: parsing nft's listings, the exact commands against a recording
// fake, and the real nft inside a network namespace of the test's own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>

#include "Firewall.h"
#include "PlatformTestSupport.h"
#include "uTarvoxService.h"

namespace tarvox {
namespace {

using namespace tarvox::testing;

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
  ASSERT_EQ(rules.size(), 4u);
  EXPECT_EQ(rules[0].Handle, 3u);
  EXPECT_EQ(rules[0].Comment, "Quorvex - Server");
  EXPECT_EQ(rules[0].Ports, (std::vector<std::uint16_t>{5655, 5656}));
  EXPECT_EQ(rules[1].Ports, (std::vector<std::uint16_t>{7000, 7001, 7002}));
  EXPECT_TRUE(rules[2].Ports.empty());
  EXPECT_EQ(rules[3].Handle, 9u);
  EXPECT_EQ(rules[3].Ports, (std::vector<std::uint16_t>{5656}));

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
      chains.push_back((chain.Drops ? "!" : "") + chain.Name);
    }
    EXPECT_EQ(chains, test.Chains) << test.Listing;
  }
}

// nft is a fake: "list chains" prints <temp>/chains, "-a list chain" prints <temp>/own (or fails
// as nft does for a missing table).
class FirewallCommands : public ::testing::Test {
 protected:
  FirewallCommands() : FPath("PATH", PathWith(FTemp / "fakebin")) {
    fs::create_directories(FTemp / "fakebin");
    WriteFakeTool(FTemp / "fakebin", "nft", Log(),
                  "case \"$*\" in\n"
                  "  'list chains') cat '" +
                      (FTemp / "chains").string() +
                      "' 2>/dev/null ;;\n"
                      "  '-a list chain'*) cat '" +
                      (FTemp / "own").string() +
                      "' 2>/dev/null || { echo 'No such file or directory' >&2; exit 1; } ;;\n"
                      "esac\nexit 0\n");
    WriteText(FTemp / "chains",
              "table inet filter {\n\tchain input {\n\t\ttype filter hook input priority "
              "filter; policy accept;\n\t}\n}\n");
  }
  fs::path Log() const { return FTemp / "nft.log"; }
  std::vector<std::string> Calls() {
    return fs::exists(Log()) ? ReadLines(Log()) : std::vector<std::string>{};
  }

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
  const std::vector<std::string> prefix = {
      "nft list chains", "nft add table inet tarvox_id",
      "nft add chain inet tarvox_id input { type filter hook input priority 0 ; policy accept ; }",
      "nft -a list chain inet tarvox_id input"};
  const std::string add =
      "nft add rule inet tarvox_id input tcp dport { 5655, 5656 } accept comment \"Quorvex - "
      "Server\"";
  ASSERT_EQ(Integrate(true), TFirewallResult::Done) << FError;
  auto expected = prefix;
  expected.push_back(add);
  EXPECT_EQ(Calls(), expected);

  // The second run finds the first run's rule and replaces it.
  fs::remove(Log());
  WriteText(FTemp / "own", kOwnChain);
  ASSERT_EQ(Integrate(true), TFirewallResult::Done) << FError;
  expected = prefix;
  expected.insert(expected.end(), {"nft delete rule inet tarvox_id input handle 3",
                                   "nft delete rule inet tarvox_id input handle 9", add});
  EXPECT_EQ(Calls(), expected);
}

TEST_F(FirewallCommands, WithoutRewriteAMatchingRuleStays) {
  WriteText(FTemp / "own", kOwnChain);
  ASSERT_EQ(Integrate(false), TFirewallResult::Done) << FError;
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
  WriteText(FTemp / "own", kOwnChain);  // already holds the ping rule
  ASSERT_EQ(Integrate(true, true), TFirewallResult::Done) << FError;
  for (const auto& call : Calls()) EXPECT_EQ(call.find("echo-request"), std::string::npos) << call;
}

TEST_F(FirewallCommands, NoFirewallNoChange) {
  WriteText(FTemp / "chains", "");
  EXPECT_EQ(Integrate(true), TFirewallResult::NotActive);
  EXPECT_EQ(Calls(), (std::vector<std::string>{"nft list chains"}));
}

TEST_F(FirewallCommands, FailingNftIsReported) {
  WriteFakeTool(FTemp / "fakebin", "nft", Log(),
                "case \"$*\" in\n  'list chains') cat '" + (FTemp / "chains").string() +
                    "' ;;\n  'add table'*) echo 'Operation not permitted' >&2; exit 1 ;;\nesac\n");
  EXPECT_EQ(Integrate(true), TFirewallResult::Failed);
  EXPECT_EQ(FError, "nft add table inet tarvox_id failed: Operation not permitted");
}

TEST_F(FirewallCommands, MissingNft) {
  TEnvOverride bare("PATH", (FTemp / "empty").string());
  EXPECT_EQ(Integrate(true), TFirewallResult::NoFirewallTool);
  EXPECT_FALSE(TMyFirewall::IsFirewallActive(TProcessRunner::Default()));
}

// Runs the test body in a new network namespace of its own and returns to the old one after.
class TPrivateNetwork {
 public:
  TPrivateNetwork() {
    FOld = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    if (FOld >= 0 && unshare(CLONE_NEWNET) == 0) FEntered = true;
  }
  ~TPrivateNetwork() {
    if (FEntered) setns(FOld, CLONE_NEWNET);
    if (FOld >= 0) close(FOld);
  }
  bool Entered() const { return FEntered; }

 private:
  int FOld = -1;
  bool FEntered = false;
};

std::string Nft(const std::vector<std::string>& AArguments) {
  std::vector<std::string> argv{"nft"};
  argv.insert(argv.end(), AArguments.begin(), AArguments.end());
  auto result = TProcessRunner::Default().Run(argv);
  EXPECT_TRUE(result.Succeeded()) << result.Errors;
  return result.Output;
}

TEST(FirewallRealNft, RuleSetAfterIntegratingTwice) {
  if (FindOnPath("nft").empty()) GTEST_SKIP() << "nft is not installed (package nftables)";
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
  ASSERT_EQ(integrate(true), TFirewallResult::Done) << error;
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
  EXPECT_EQ(TMyFirewall::DroppingInputChains(runner),
            (std::vector<std::string>{"inet filter input"}));
}

TEST(FirewallRealNft, FirewallSwitchOfTheProgram) {
  if (FindOnPath("nft").empty()) GTEST_SKIP() << "nft is not installed (package nftables)";
  TPrivateNetwork network;
  if (!network.Entered()) GTEST_SKIP() << "this machine refuses a private network namespace";
  Nft({"add", "table", "ip", "filter"});
  Nft({"add", "chain", "ip", "filter", "INPUT",
       "{ type filter hook input priority 0 ; policy accept ; }"});
  TServiceHooks hooks;
  hooks.IsAdministrator = [] { return true; };
  hooks.ServerPorts = [] { return std::vector<std::uint16_t>{5656, 5655, 5670}; };
  std::string program = "/opt/tarvox/TarvoxService", argument = "-FIREWALL";
  char* argv[] = {program.data(), argument.data()};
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

}  // namespace
}  // namespace tarvox
