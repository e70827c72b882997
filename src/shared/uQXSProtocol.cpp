#include "uQXSProtocol.h"

#include <openssl/evp.h>

#include <fstream>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

#include "ZelmUtils.h"
#include "uHashAndBase64.h"

namespace tarvox {
namespace {

// Mixed into SyncData; any fixed ASCII text of 14 characters, the same in every program.
constexpr const char* kSyncDataText = "TarvoxSyncSalt";

// The value of one KEY=value line of /etc/os-release, quotes removed; empty when absent.
std::string OsReleaseValue(const std::string& AContent, std::string_view AKey) {
  std::size_t pos = 0;
  while (pos < AContent.size()) {
    std::size_t end = AContent.find('\n', pos);
    if (end == std::string::npos) end = AContent.size();
    std::string_view line(AContent.data() + pos, end - pos);
    pos = end + 1;
    if (line.size() > AKey.size() && line.substr(0, AKey.size()) == AKey &&
        line[AKey.size()] == '=') {
      std::string_view value = line.substr(AKey.size() + 1);
      if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
          value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
      }
      return std::string(value);
    }
  }
  return {};
}

std::string ReadSmallFile(const char* APath) {
  std::ifstream file(APath, std::ios::binary);
  if (!file) return {};
  std::string content(16 * 1024, '\0');
  file.read(content.data(), static_cast<std::streamsize>(content.size()));
  content.resize(static_cast<std::size_t>(file.gcount()));
  return content;
}

// The fingerprint text: machine identity, the root volume's serial, the operating system's name
// and identity from /etc/os-release (each only if present), and the fully qualified name.
std::string FingerprintText(const std::string& AFullName) {
  std::string text = TMyUtils::GetComputerSID() + TMyUtils::GetVolumeSerial("/");
  std::string osRelease = ReadSmallFile("/etc/os-release");
  if (osRelease.empty()) osRelease = ReadSmallFile("/usr/lib/os-release");
  for (const char* key : {"PRETTY_NAME", "ID", "VERSION_ID"})
    text += OsReleaseValue(osRelease, key);
  return text + AFullName;
}

// MD5 of a file read in blocks (upper-case hex); empty when it cannot be read or AStop asks.
std::string FileMD5(const char* APath, std::stop_token AStop) {
  std::ifstream file(APath, std::ios::binary);
  if (!file) return {};
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) != 1) return {};
  std::string block(64 * 1024, '\0');
  while (file) {
    if (AStop.stop_requested()) return {};
    file.read(block.data(), static_cast<std::streamsize>(block.size()));
    auto count = static_cast<std::size_t>(file.gcount());
    if (count > 0 && EVP_DigestUpdate(context.get(), block.data(), count) != 1) return {};
  }
  if (file.bad()) return {};
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1) return {};
  return TMyHashUtils::ToHex(std::string_view(reinterpret_cast<const char*>(digest), length));
}

}  // namespace

// ---- TQvexMessage ----

namespace {

// Only the code is always written; a reader takes a missing parameter as empty or zero.
using TMessage = TQvexMessage;
constexpr auto kMessageFields = std::make_tuple(
    Field("code", &TMessage::Code, 0u).As(TFieldCoding::Low32Bits),
    Field("string_param", &TMessage::StringParam).OmitWhenEmpty(),
    Field("string_param_2", &TMessage::StringParam2).OmitWhenEmpty(),
    Field("string_param_3", &TMessage::StringParam3).OmitWhenEmpty(),
    Field("int_param", &TMessage::IntParam, std::int64_t{0}).OmitWhenEmpty(),
    Field("int_32_param", &TMessage::Int32Param, 0).As(TFieldCoding::Low32Bits).OmitWhenEmpty(),
    Field("data", &TMessage::Data).As(TFieldCoding::Base64Data).OmitWhenEmpty());

}  // namespace

TQvexMessage::TQvexMessage() : TMyXmlBase("qvex_message") { ResetDefault(); }

TQvexMessage::TQvexMessage(std::uint32_t ACode) : TQvexMessage() { Code = ACode; }

void TQvexMessage::ResetDefault() { ResetFields(*this, kMessageFields); }

void TQvexMessage::SerializeToNode(pugi::xml_node ANode) {
  WriteFields(ANode, *this, kMessageFields);
}

void TQvexMessage::UnSerializeFromNode(pugi::xml_node ANode) {
  ResetDefault();
  ReadFields(ANode, *this, kMessageFields);
}

// ---- TMyOSInfo ----

namespace {

constexpr auto kOsInfoFields = std::make_tuple(Field("client_os", &TMyOSInfo::ClientOS, 0));

}  // namespace

TMyOSInfo::TMyOSInfo() : TMyXmlBase("my_os_info") { ResetDefault(); }

void TMyOSInfo::GetInfo() {
  std::lock_guard lock(Locker());
  ClientOS = 1;
}

void TMyOSInfo::ResetDefault() { ResetFields(*this, kOsInfoFields); }

void TMyOSInfo::SerializeToNode(pugi::xml_node ANode) { WriteFields(ANode, *this, kOsInfoFields); }

void TMyOSInfo::UnSerializeFromNode(pugi::xml_node ANode) {
  ReadFields(ANode, *this, kOsInfoFields, TAbsentField::TakesDefault);
}

// ---- TZelmVersion ----

namespace {

// The record has no defaults of its own; these are what a missing element reads as (a fresh
// record is an administrator's until a document says otherwise).
using TVersion = TZelmVersion;
constexpr auto kVersionFields = std::make_tuple(
    Field("product", &TVersion::Product), Field("version", &TVersion::Version, 0),
    Field("text_version", &TVersion::TextVersion), Field("beta_version", &TVersion::BetaVersion, 0),
    Field("protocol_version", &TVersion::ProtocolVersion, 0), Field("kind", &TVersion::Kind, 0),
    Field("id", &TVersion::ID), Field("device_name", &TVersion::DeviceName),
    Field("country_code", &TVersion::CountryCode, 0), Field("user_data", &TVersion::UserData),
    Field("system_hash", &TVersion::SystemHash), Field("is_agent", &TVersion::IsAgent, false),
    Field("is_admin", &TVersion::IsAdmin, false), Field("sync_data", &TVersion::SyncData),
    Field("ratio", &TVersion::Ratio, 0.0).As(TFieldCoding::FractionOfPi),
    Field("bph_version", &TVersion::BPHVersion, false));

}  // namespace

TZelmVersion::TZelmVersion() : TMyXmlBase("zelm_version") {}

void TZelmVersion::SetCurrent() {
  std::lock_guard lock(Locker());
  Product = kProductCode;
  Version = kSystemVersion;
  TextVersion = kTextVersion;
  BetaVersion = 0;
  ProtocolVersion = kProtocolVersion;
  DeviceName = TMyUtils::GetFullComputerName();
  CountryCode = TMyUtils::GetCurrentGeoId(false);
  BPHVersion = false;
  SystemHash = TMyHashUtils::SHA512(FingerprintText(DeviceName));
  SyncData = TMyHashUtils::MD5(SystemHash + DeviceName + kSyncDataText);
  OSInfo.GetInfo();
}

void TZelmVersion::SerializeToNode(pugi::xml_node ANode) {
  WriteFields(ANode, *this, kVersionFields);
  WriteNestedNode(ANode, OSInfo);
}

void TZelmVersion::UnSerializeFromNode(pugi::xml_node ANode) {
  if (!ANode) return;
  ReadFields(ANode, *this, kVersionFields, TAbsentField::TakesDefault);
  ReadNestedNode(ANode, OSInfo);
}

// ---- process-wide record ----

// Never destroyed: the executable digest task may still write to it while the process exits.
TZelmVersion& CurrentVersion() {
  static TZelmVersion* current = [] {
    auto* version = new TZelmVersion();
    version->SetCurrent();
    return version;
  }();
  return *current;
}

// The task runs in the background but is stopped and joined when the process exits: a thread left
// running would race the digest library's own clean-up at exit. Its holder is created after
// CurrentVersion (which already used the library), so it is destroyed before that clean-up.
void StartOwnExecutableDigest() {
  static std::once_flag started;
  std::call_once(started, [] {
    TZelmVersion& current = CurrentVersion();
    static std::jthread task([&current](std::stop_token AStop) {
      std::string digest = FileMD5("/proc/self/exe", AStop);
      if (digest.empty()) return;
      std::lock_guard lock(current.Locker());
      current.UserData = digest;
    });
  });
}

}  // namespace tarvox
