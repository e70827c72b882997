// The cluster settings file: what makes a node's settings, and what is refused with a reason.
#include <gtest/gtest.h>

#include <fstream>

#include "TestSupport.h"
#include "uClusterSettings.h"

namespace tarvox {
namespace {

// book_node names another node than node_name, which is what makes HoldsAddressBooks false. The
// link window is left out on purpose of the text, so ReadsEveryKey sees its default of 30 seconds.
constexpr const char* kComplete =
    "# node one\n"
    "redis = 10.0.0.5:6380\n"
    "node_name = one\n"
    "node_address = 10.0.0.1:5656\n"
    "link_secret = 0123456789abcdef0123\n"
    "book_node = two\n"
    "directory_expiry = 12\n";

TEST(ClusterSettings, ReadsEveryKey) {
  std::string error;
  auto settings = TClusterSettings::Parse(kComplete, {}, error);
  ASSERT_TRUE(settings) << error;
  EXPECT_EQ(settings->Redis.Host, "10.0.0.5");
  EXPECT_EQ(settings->Redis.Port, 6380);
  EXPECT_EQ(settings->NodeName, "one");
  EXPECT_EQ(settings->NodeAddress.Host, "10.0.0.1");
  EXPECT_EQ(settings->NodeAddress.Port, 5656);
  EXPECT_EQ(settings->LinkSecret, "0123456789abcdef0123");
  EXPECT_EQ(settings->BookNode, "two");
  EXPECT_FALSE(settings->HoldsAddressBooks());
  EXPECT_EQ(settings->DirectoryExpirySeconds, 12u);
  EXPECT_EQ(settings->LinkWindowSeconds, 30u);
}

TEST(ClusterSettings, DefaultsAndSecretsFromFiles) {
  TTempFolder folder;
  // Only the first line counts as the secret, and its CR LF must not become part of it.
  std::ofstream(folder / "secret") << "fedcba9876543210fedcba\r\nignored second line\n";
  std::ofstream(folder / "redis-password") << "pw\n";
  std::string error;
  // The relative name "secret" is looked up in the folder passed as the second argument, while the
  // password file is given by its full path. The brackets separate the colons of the IPv6 host
  // from the one before the port, and are not kept in Host.
  auto settings = TClusterSettings::Parse(
      "redis = redis.example\nnode_name = one\nnode_address = [2001:db8::1]:7000\n"
      "link_secret_file = secret\nredis_password_file = " +
          (folder / "redis-password").string() + "\n",
      folder.Path(), error);
  ASSERT_TRUE(settings) << error;
  // A redis address without a port gets 6379; node_address has no such default and is refused
  // without one, as a case of RefusesWithAReason shows.
  EXPECT_EQ(settings->Redis.Port, 6379);
  EXPECT_EQ(settings->NodeAddress.Host, "2001:db8::1");
  EXPECT_EQ(settings->NodeAddress.Port, 7000);
  EXPECT_EQ(settings->LinkSecret, "fedcba9876543210fedcba");
  EXPECT_EQ(settings->RedisPassword, "pw");
  EXPECT_TRUE(settings->HoldsAddressBooks());  // the books stay here unless named elsewhere
  EXPECT_EQ(settings->DirectoryExpirySeconds, 90u);
}

TEST(ClusterSettings, RefusesWithAReason) {
  // Complete except for the link secret. It ends with a line break so that a case can append
  // further keys.
  const std::string base =
      "redis = 127.0.0.1:6379\nnode_name = one\nnode_address = 127.0.0.1:5656\n";
  // Exactly 16 characters, the shortest length accepted, so the cases that add it fail for their
  // own reason.
  const std::string secret = "link_secret = 0123456789abcdef\n";
  // Reason is only a part of the expected message, enough to show which check refused the text. A
  // colon with nothing after it is refused, unlike a redis host with no colon at all, which takes
  // the default port.
  struct TCase {
    std::string Text;
    std::string Reason;
  } cases[] = {
      {"node_name = one\nnode_address = 127.0.0.1:1\n" + secret, "redis is missing"},
      {base, "link_secret: at least 16"},
      {base + "link_secret = short\n", "link_secret: at least 16"},
      {base + secret + "link_secret_file = x\n", "both given"},
      {base + "link_secret_file = /nonexistent/secret\n", "cannot read"},
      {base + secret + "colour = blue\n", "unknown key colour"},
      {base + secret + "directory_expiry = 1\n", "directory_expiry"},
      {"redis = host:0\nnode_name = a\nnode_address = 127.0.0.1:1\n" + secret, "redis: not"},
      {"redis = host:\nnode_name = a\nnode_address = 127.0.0.1:1\n" + secret, "redis: not"},
      {"redis = h\nnode_name = a\nnode_address = 127.0.0.1\n" + secret, "node_address: not"},
      {"redis = h\nnode_name = a\nnode_address = [::1:80\n" + secret, "node_address: not"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(TClusterSettings::Parse(c.Text, {}, error)) << c.Text;
    EXPECT_NE(error.find(c.Reason), std::string::npos) << c.Text << " -> " << error;
  }
}

TEST(ClusterSettings, SentinelsNameThePrimaryInsteadOfRedis) {
  TTempFolder folder;
  std::ofstream(folder / "sentinel-password") << "spw\n";
  std::string error;
  auto settings = TClusterSettings::Parse(
      "redis_sentinels = 10.0.0.5:26380, 10.0.0.6  [2001:db8::7]:26381\n"
      "redis_master_name = tarvox\nredis_sentinel_password_file = sentinel-password\n"
      "redis_password = pw\nnode_name = one\nnode_address = 10.0.0.1:5656\n"
      "link_secret = 0123456789abcdef0123\n",
      folder.Path(), error);
  ASSERT_TRUE(settings) << error;
  ASSERT_EQ(settings->RedisSentinels.size(), 3u);
  EXPECT_EQ(NetAddressText(settings->RedisSentinels[0]), "10.0.0.5:26380");
  EXPECT_EQ(NetAddressText(settings->RedisSentinels[1]), "10.0.0.6:26379");
  EXPECT_EQ(NetAddressText(settings->RedisSentinels[2]), "[2001:db8::7]:26381");
  EXPECT_EQ(settings->RedisMasterName, "tarvox");
  EXPECT_EQ(settings->RedisSentinelPassword, "spw");
  EXPECT_EQ(settings->RedisPassword, "pw");
  EXPECT_TRUE(settings->Redis.Host.empty());

  const std::string node =
      "node_name = one\nnode_address = 127.0.0.1:5656\nlink_secret = 0123456789abcdef\n";
  struct TCase {
    std::string Text;
    std::string Reason;
  } cases[] = {
      {"redis_sentinels = 10.0.0.5\n" + node, "redis_master_name is missing"},
      {"redis_sentinels = ,\nredis_master_name = m\n" + node, "no sentinel named"},
      {"redis_sentinels = a:1, b:0\nredis_master_name = m\n" + node, "b:0 is not host:port"},
      {"redis = h\nredis_sentinels = a\nredis_master_name = m\n" + node, "both given"},
      {"redis = h\nredis_master_name = m\n" + node, "redis_master_name needs redis_sentinels"},
      {"redis_sentinels = a\nredis_master_name = m\nredis_sentinel_password = x\n"
       "redis_sentinel_password_file = y\n" +
           node,
       "both given"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(TClusterSettings::Parse(c.Text, {}, error)) << c.Text;
    EXPECT_NE(error.find(c.Reason), std::string::npos) << c.Text << " -> " << error;
  }
}

// Load returns nothing in both halves, and only the error text tells them apart: empty means there
// is no file and the node runs alone, filled means a file exists but cannot be used. A caller has
// to check both.
TEST(ClusterSettings, NoFileMeansAlone) {
  TTempFolder home;
  std::string error;
  EXPECT_FALSE(TClusterSettings::Load(home.Path(), error));
  EXPECT_TRUE(error.empty());
  // An ofstream creates no folders; without this step the write would fail silently and Load would
  // again find no file.
  std::filesystem::create_directories(home / "settings");
  // The temporary stream is closed at the end of this statement, so the text is on disk before
  // Load reads it.
  std::ofstream(TClusterSettings::FileOf(home.Path())) << "not a setting\n";
  EXPECT_FALSE(TClusterSettings::Load(home.Path(), error));
  EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace tarvox
