#include <gtest/gtest.h>

#include <fstream>

#include "TestSupport.h"
#include "uOperationsSettings.h"

namespace tarvox {
namespace {

// Stops at the first stage that fails, so AError comes from either the parser or the key check,
// and ASettings is not touched when parsing fails.
bool FromText(const std::string& AText, TOperationsSettings& ASettings, std::string& AError) {
  TKeyValueSettings values;
  if (!values.Parse(AText, AError)) return false;
  return TOperationsSettings::FromKeyValues(values, ASettings, AError);
}

TEST(OperationsSettings, ReadsEveryKey) {
  TOperationsSettings settings;
  std::string error;
  ASSERT_TRUE(
      FromText("metrics_address = 0.0.0.0\nmetrics_port = 9187\npair_rate_limit = 1048576\n"
               "total_rate_limit = 10485760\n"
               "proxy_trusted_sources = 10.0.0.0/8, 2001:db8::1 192.0.2.7\n"
               "max_connections_per_address = 5000\nconnection_rate_per_address = 0\n"
               "metrics_allowed_sources = 192.0.2.0/28\n",
               settings, error))
      << error;
  EXPECT_EQ(settings.MetricsAddress, "0.0.0.0");
  EXPECT_EQ(settings.MetricsPort, 9187);
  EXPECT_EQ(settings.PairRateLimit, 1048576u);
  EXPECT_EQ(settings.TotalRateLimit, 10485760u);
  ASSERT_EQ(settings.ProxyTrustedRanges.size(), 3u);
  EXPECT_TRUE(settings.ProxyTrustedRanges[0].Contains(std::string_view("10.9.8.7")));
  EXPECT_TRUE(settings.MetricsReachableFromOutside());
  EXPECT_EQ(settings.MaxConnectionsPerAddress, 5000u);
  EXPECT_EQ(settings.ConnectionRatePerAddress, 0u);
  ASSERT_EQ(settings.MetricsAllowedRanges.size(), 1u);
  EXPECT_TRUE(settings.MetricsAllowedRanges[0].Contains(std::string_view("192.0.2.15")));
  EXPECT_FALSE(settings.MetricsAllowedRanges[0].Contains(std::string_view("192.0.2.16")));
}

// A value out of place refuses the whole file and names what is wrong; the settings handed in
// keep what they held.
TEST(OperationsSettings, RefusesABadValueAndKeepsThePrevious) {
  struct TCase {
    const char* Text;
    const char* ErrorNames;
  };
  const TCase cases[] = {
      {"metrics_port = 70000", "metrics_port"},
      {"metrics_port = -1", "metrics_port"},
      {"metrics_address = localhost", "metrics_address"},
      {"metrics_address = ::1", "IPv4"},  // the exporter cannot listen on IPv6
      {"pair_rate_limit = 65535", "pair_rate_limit"},
      {"total_rate_limit = lots", "total_rate_limit"},
      {"proxy_trusted_sources = 10.0.0.0/8 front.example", "front.example"},
      {"metrics_allowed_sources = 10.0.0.1/8", "metrics_allowed_sources"},
      {"metric_port = 9100", "metric_port"},  // a typo must not pass unnoticed
      {"max_connections_per_address = 0", "max_connections_per_address"},  // no one could connect
      {"connection_rate_per_address = -5", "connection_rate_per_address"},
  };
  for (const TCase& c : cases) {
    TOperationsSettings settings;
    settings.PairRateLimit = 70000;
    std::string error;
    EXPECT_FALSE(FromText(c.Text, settings, error)) << c.Text;
    EXPECT_NE(error.find(c.ErrorNames), std::string::npos) << c.Text << ": " << error;
    EXPECT_EQ(settings.PairRateLimit, 70000u) << c.Text;
  }
}

TEST(OperationsSettings, NoFileMeansTheDefaultsAndABrokenFileSaysWhere) {
  TTempFolder home("tarvox-operations");
  TOperationsSettings settings;
  settings.MetricsPort = 1;
  std::string error;
  ASSERT_TRUE(TOperationsSettings::Load(home.Path(), settings, error)) << error;
  EXPECT_EQ(settings.MetricsPort, 0);
  EXPECT_EQ(settings.MetricsAddress, "127.0.0.1");
  EXPECT_EQ(settings.MaxConnectionsPerAddress, 1000u);
  EXPECT_EQ(settings.ConnectionRatePerAddress, 100u);
  EXPECT_FALSE(settings.MetricsReachableFromOutside());

  std::filesystem::create_directories(home.Path() / "settings");
  std::ofstream(TOperationsSettings::FilePath(home.Path())) << "metrics_port = 1\nnonsense\n";
  EXPECT_FALSE(TOperationsSettings::Load(home.Path(), settings, error));
  EXPECT_NE(error.find("operations"), std::string::npos) << error;
  EXPECT_NE(error.find("line 2"), std::string::npos) << error;
}

TEST(OperationsSettings, MetricsOnLoopbackNeedNoFirewallRule) {
  for (const char* address : {"127.0.0.1", "127.1.2.3"}) {
    TOperationsSettings settings;
    settings.MetricsAddress = address;
    settings.MetricsPort = 9100;
    EXPECT_FALSE(settings.MetricsReachableFromOutside()) << address;
  }
  TOperationsSettings outside;
  outside.MetricsAddress = "0.0.0.0";
  outside.MetricsPort = 9100;
  EXPECT_TRUE(outside.MetricsReachableFromOutside());
  // With port 0 even a wildcard address does not count as reachable.
  outside.MetricsPort = 0;
  EXPECT_FALSE(outside.MetricsReachableFromOutside());
}

}  // namespace
}  // namespace tarvox
