// The getters of the server values the store holds: each reads under the
// server lock as a reader, and every one refuses a null out pointer.
#include <algorithm>
#include <climits>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "configdb/pm_database_types.h"
#include "configdb/servers/server_store.h"

// Runs `read` under the server lock as a reader and always answers true, so a getter's answer
// depends only on its own null checks. Many readers may hold the lock at once; they wait only
// while a loader or a setter's store step holds it as a writer, never on a setter's SQL.
template <typename Read>
bool ServerStore::ReadServer(Read read) const {
  std::shared_lock<std::shared_mutex> reader(serverLock_);
  read(server_);
  return true;
}

bool ServerStore::GetServerBytesSize(const ByteBuffer ServerConfigValues::*member, std::uint32_t* size) const {
  if (size == nullptr) return false;
  return ReadServer([&](const ServerConfigValues& s) { *size = (s.*member).GetSize(); });
}

// `*length` comes in as the caller's buffer capacity and goes out as the count copied. With 16
// bytes held: a length of 8 is refused, leaving the buffer and `*length` untouched; a length of 32
// copies 16 and sets `*length` to 16.
bool ServerStore::GetServerBytes(const ByteBuffer ServerConfigValues::*member, void* buffer,
                                 std::uint32_t* length) const {
  if (buffer == nullptr || length == nullptr) return false;
  std::shared_lock<std::shared_mutex> reader(serverLock_);
  const ByteBuffer& bytes = server_.*member;
  if (*length < bytes.GetSize()) return false;
  // An empty value copies nothing but still answers true with `*length` set to 0.
  if (bytes.GetSize() != 0) std::memcpy(buffer, bytes.GetData(), bytes.GetSize());
  *length = bytes.GetSize();
  return true;
}

// Every getter refuses a null out pointer: the value goes nowhere.
#define MORVALE_SERVER_GETTER(Operation, Type, Expression)                                           \
  bool ServerStore::Operation(Type* value) {                                                         \
    if (value == nullptr) return false;                                                              \
    return ReadServer([&](const ServerConfigValues& s) { *value = static_cast<Type>(Expression); }); \
  }

// ExternalServices and OTAFMEnable are held as integers, and any value above 0 reads as true. The
// other members are cast straight to the out type.
MORVALE_SERVER_GETTER(GetExternalServices, bool, s.ExternalServices > 0)
MORVALE_SERVER_GETTER(GetOTAFMEnable, bool, s.OTAFMEnable > 0)
MORVALE_SERVER_GETTER(GetEnableSMIME, int, s.EnableSMIME)
MORVALE_SERVER_GETTER(GetExternalServicesPort, int, s.ExternalServicesPort)
MORVALE_SERVER_GETTER(GetOTAFMSupport, int, s.OTAFMSupport)
MORVALE_SERVER_GETTER(GetPolicyResendTimeout, std::int64_t, s.PolicyResendTimeout)
MORVALE_SERVER_GETTER(GetInternalQIPPPort, int, s.InternalQIPPPort)
MORVALE_SERVER_GETTER(GetEnabledEncryptionAlgs, std::uint8_t, s.EnabledEncryptionAlgs)
MORVALE_SERVER_GETTER(GetOTAFMHardDeleteEnabled, bool, s.OTAFMHardDeleteEnabled)
MORVALE_SERVER_GETTER(GetServerRichContentEnabled, bool, s.RichContentEnabled)
MORVALE_SERVER_GETTER(GetServerInlineImagesEnabled, bool, s.RichContentInlineEnabled)
MORVALE_SERVER_GETTER(GetMessageStateDbSize, int, s.MessageStateDbSize)
MORVALE_SERVER_GETTER(GetMaxAttachUploadSize, int, s.MaxAttachUploadSize)
MORVALE_SERVER_GETTER(GetMaxAttachTotalUploadSize, int, s.MaxAttachTotalUploadSize)
MORVALE_SERVER_GETTER(GetMaxAttachDownloadSize, int, s.MaxAttachDownloadSize)
MORVALE_SERVER_GETTER(GetRemoteSearchEnabled, bool, s.RemoteSearchEnabled)
MORVALE_SERVER_GETTER(GetRemoteSearchMaxNumOfResults, int, s.RemoteSearchMaxNumOfResults)
MORVALE_SERVER_GETTER(GetFreeBusyEnabled, bool, s.FreeBusyEnabled)
MORVALE_SERVER_GETTER(GetDisclaimerTextRuleLow, int, s.DisclaimerTextRuleLow)
MORVALE_SERVER_GETTER(GetDisclaimerTextRuleHigh, int, s.DisclaimerTextRuleHigh)

#undef MORVALE_SERVER_GETTER

template <typename Text>
bool ServerStore::GetServerTextSize(const Text ServerConfigValues::*member, int* size) const {
  // The size counts the terminator: "abc" gives 4, and a wide text gives characters, not bytes.
  // The empty text gives 0, not 1.
  if (size == nullptr) return false;
  return ReadServer([&](const ServerConfigValues& s) {
    const Text& text = s.*member;
    *size = text.empty() ? 0 : static_cast<int>(text.size() + 1);
  });
}

template <typename Char>
bool ServerStore::GetServerText(const std::basic_string<Char> ServerConfigValues::*member, Char* buffer,
                                unsigned size) const {
  if (buffer == nullptr) return false;
  std::shared_lock<std::shared_mutex> reader(serverLock_);
  const std::basic_string<Char>& text = server_.*member;
  // The buffer must be strictly larger than the text. For "abc", a size of 4 copies 'a','b','c'
  // and NUL, while a size of 3 is refused with the buffer untouched. An empty text is refused at
  // size 0 and copies a lone NUL at size 1 or more.
  if (text.size() >= size) return false;
  std::copy(text.c_str(), text.c_str() + text.size() + 1, buffer);
  return true;
}

bool ServerStore::GetServerTextTruncated(const std::string ServerConfigValues::*member, char* buffer,
                                         int size) const {
  // A size below 1 is refused because the terminator is written at `buffer[size - 1]`.
  if (buffer == nullptr || size < 1) return false;
  std::shared_lock<std::shared_mutex> reader(serverLock_);
  // strncpy pads with NULs when the text is shorter than `size`, but leaves no terminator when the
  // text fills the buffer. The next line always ends it instead: "abcdef" with a size of 4 becomes
  // "abc".
  std::strncpy(buffer, (server_.*member).c_str(), static_cast<std::size_t>(size));
  buffer[size - 1] = '\0';
  return true;
}

// The size and copying getters of the server texts.
#define MORVALE_SERVER_TEXT(Name, Member, Char)                                                                      \
  bool ServerStore::Get##Name##Size(int* size) { return GetServerTextSize(&ServerConfigValues::Member, size); }      \
  bool ServerStore::Get##Name(Char* buffer, unsigned size) {                                                         \
    return GetServerText(&ServerConfigValues::Member, buffer, size);                                                 \
  }

MORVALE_SERVER_TEXT(SRPID, SRPID, char)
MORVALE_SERVER_TEXT(MachineName, MachineName, char)
MORVALE_SERVER_TEXT(RPCEndPoint, RPCEndPoint, char)
MORVALE_SERVER_TEXT(HRT, HRT, char)
MORVALE_SERVER_TEXT(ServerDisclaimerText, DisclaimerText, char)
MORVALE_SERVER_TEXT(ServerDisclaimerTextW, DisclaimerTextW, wchar_t)
MORVALE_SERVER_TEXT(ServerPrependDisclaimerText, DisclaimerTextPrepended, char)
MORVALE_SERVER_TEXT(ServerPrependDisclaimerTextW, DisclaimerTextPrependedW, wchar_t)
MORVALE_SERVER_TEXT(AutoBCCName, AutoBCCName, char)
MORVALE_SERVER_TEXT(AutoBCCAddr, AutoBCCAddr, char)
MORVALE_SERVER_TEXT(VexVersion, VEXVersion, char)

#undef MORVALE_SERVER_TEXT

bool ServerStore::GetServiceInstallNameSize(int* size) {
  // ServiceName holds the name Open was given (SetServiceName), so this size is known before the
  // row is loaded.
  return GetServerTextSize(&ServerConfigValues::ServiceName, size);
}
bool ServerStore::GetMailServerNameSize(int* size) {
  return GetServerTextSize(&ServerConfigValues::MailServerName, size);
}
// Unlike the other text getters, this one and GetMailServerName never refuse a short buffer. They
// give as much of the text as fits.
bool ServerStore::GetServiceInstallName(char* buffer, int size) {
  return GetServerTextTruncated(&ServerConfigValues::ServiceName, buffer, size);
}
bool ServerStore::GetMailServerName(char* buffer, unsigned size) {
  // A size beyond the int range is as good as the largest int.
  return GetServerTextTruncated(&ServerConfigValues::MailServerName, buffer,
                                size > static_cast<unsigned>(INT_MAX) ? INT_MAX : static_cast<int>(size));
}

// The id is written even when it is 0, but the answer is then false: no load by name has found the
// server's row yet.
bool ServerStore::GetLocalServerConfigId(int* serverConfigId) {
  if (serverConfigId == nullptr) return false;
  std::shared_lock<std::shared_mutex> reader(serverLock_);
  *serverConfigId = serverConfigId_;
  return serverConfigId_ != 0;
}

// There is no failure path here: the held status is returned as it stands, even before any load.
int ServerStore::GetLinkStatus() {
  std::shared_lock<std::shared_mutex> reader(serverLock_);
  return server_.LinkStatus;
}

bool ServerStore::GetAuthenticationKeySize(std::uint32_t* size) {
  return GetServerBytesSize(&ServerConfigValues::SRPKey, size);
}
bool ServerStore::GetAuthenticationKey(void* buffer, std::uint32_t* length) {
  return GetServerBytes(&ServerConfigValues::SRPKey, buffer, length);
}
bool ServerStore::GetServerLTKeyPairSize(std::uint32_t* size) {
  return GetServerBytesSize(&ServerConfigValues::ServerLTKeyPair, size);
}
bool ServerStore::GetServerLTKeyPair(void* buffer, std::uint32_t* length) {
  return GetServerBytes(&ServerConfigValues::ServerLTKeyPair, buffer, length);
}
bool ServerStore::GetFilterBlobSize(std::uint32_t* size) {
  return GetServerBytesSize(&ServerConfigValues::GlobalFilterBin, size);
}
bool ServerStore::GetFilterBlob(void* buffer, std::uint32_t* length) {
  return GetServerBytes(&ServerConfigValues::GlobalFilterBin, buffer, length);
}
bool ServerStore::GetServerPeerToPeerKeyBlobSize(std::uint32_t* size) {
  return GetServerBytesSize(&ServerConfigValues::PeerToPeerKeyData, size);
}
bool ServerStore::GetServerPeerToPeerKeyBlob(void* buffer, std::uint32_t* length) {
  return GetServerBytes(&ServerConfigValues::PeerToPeerKeyData, buffer, length);
}

// The returned string is constructed from the held filter while the reader lock is still held, so
// it cannot mix the filter from before and after a concurrent store.
zev::ZEVString ServerStore::GetXMLFilter() {
  std::shared_lock<std::shared_mutex> reader(serverLock_);
  return server_.GlobalFilter;
}

bool ServerStore::GetASConnectorConfigData(zev::ZEVString& out) {
  std::shared_lock<std::shared_mutex> reader(serverLock_);
  out = server_.ConnectorConfigData;
  return true;
}

// Always gives 0 and true. It reads no held value and takes no lock.
bool ServerStore::Reserved246(std::int64_t* value) {
  if (value == nullptr) return false;
  *value = 0;
  return true;
}

void ServerStore::NotifyServerConfigChanges(ChangeListener* listener, const bool* externalServices,
                                            const bool* otafmEnable, const int* enableSMIME, const char* srpid,
                                            const char* autoBCCAddr) {
  // Without a listener there is nobody to tell, so not even the server lock is taken.
  if (listener == nullptr) return;
  // The events are collected under the reader lock and told only after it is released, since no
  // store lock may be held while the listener runs.
  std::vector<int> events;
  {
    std::shared_lock<std::shared_mutex> reader(serverLock_);
    const ServerConfigValues& s = server_;
    // A held SRPID that is empty raises no event, whatever is given. Texts here compare exactly,
    // including case, unlike the setters, which ignore case.
    if (srpid != nullptr && !s.SRPID.empty() && s.SRPID != srpid) events.push_back(18);
    if (otafmEnable != nullptr && *otafmEnable != (s.OTAFMEnable > 0)) events.push_back(19);
    if (externalServices != nullptr && *externalServices != (s.ExternalServices > 0)) events.push_back(16);
    if (enableSMIME != nullptr && *enableSMIME != s.EnableSMIME) events.push_back(66);
    // Unlike SRPID there is no empty check: a held empty address against a given "x" raises event
    // 65.
    if (autoBCCAddr != nullptr && s.AutoBCCAddr != autoBCCAddr) events.push_back(65);
  }
  // Each change is told on its own: what the listener throws on one is
  // logged and the others are told still.
  for (int event : events) TellListener(listener, event, "PMDatabaseSQLImp::NotifyServerConfigChanges");
}
