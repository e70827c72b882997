// The compact version record a connection keeps of its peer: what goes in comes out unchanged,
// the document it writes is the full record's, and a reset record is one read from nothing.
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include "uPeerVersion.h"

namespace tarvox {
namespace {

void Fill(TZelmVersion& AVersion) {
  AVersion.Product = "QVX";
  AVersion.Version = 69110;
  AVersion.TextVersion = "6.10.10.0";
  AVersion.BetaVersion = 3;
  AVersion.ProtocolVersion = 6;
  AVersion.Kind = kKindHost;
  AVersion.ID = "123456789";
  AVersion.DeviceName = "host.example.org";
  AVersion.CountryCode = 94;
  AVersion.UserData = std::string(32, 'u');
  AVersion.SystemHash = std::string(128, 'f');
  AVersion.IsAgent = true;
  AVersion.IsAdmin = false;
  AVersion.SyncData = std::string(32, 's');
  AVersion.Ratio = 1.25;
  AVersion.BPHVersion = true;
  AVersion.OSInfo.ClientOS = 1;
}

TEST(PeerVersion, KeepsEveryFieldAndWritesTheFullRecordsDocument) {
  TZelmVersion full;
  Fill(full);
  TPeerVersion compact;
  compact.Assign(full);
  EXPECT_EQ(compact.SerializeToBase64(), full.SerializeToBase64());
  EXPECT_EQ(compact.Serialize(), full.Serialize());
  EXPECT_EQ(compact.ID(), "123456789");
  EXPECT_EQ(compact.SystemHash(), full.SystemHash);
  EXPECT_EQ(compact.DeviceName(), "host.example.org");
  EXPECT_EQ(compact.Version, 69110);

  TZelmVersion back;
  compact.CopyTo(back);
  EXPECT_TRUE(back.IsSameAs(full));
}

TEST(PeerVersion, EmptyTextsBetweenOthersStayEmpty) {
  TZelmVersion full;
  full.Product = "QVX";
  full.SyncData = "last";  // the texts between are empty
  TPeerVersion compact;
  compact.Assign(full);
  EXPECT_EQ(compact.Product(), "QVX");
  EXPECT_TRUE(compact.ID().empty());
  EXPECT_TRUE(compact.SystemHash().empty());
  EXPECT_EQ(compact.SyncData(), "last");
  EXPECT_EQ(compact.SerializeToBase64(), full.SerializeToBase64());
}

TEST(PeerVersion, ResetIsARecordReadFromAnEmptyElement) {
  TZelmVersion full;
  Fill(full);
  TPeerVersion compact;
  compact.Assign(full);
  compact.Reset();

  TZelmVersion empty;
  pugi::xml_document doc;
  empty.UnSerializeFromNode(doc.append_child("zelm_version"));
  EXPECT_EQ(compact.SerializeToBase64(), empty.SerializeToBase64());
  EXPECT_EQ(TPeerVersion().SerializeToBase64(), empty.SerializeToBase64());
}

}  // namespace
}  // namespace tarvox
