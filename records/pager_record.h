// PagerRecord: the in-memory copy of one user's UserConfig row, plus the few
// values only the server keeps in memory (the event flags, the database
// status byte, HomeMDB, the policy status, times and blob, the key-generation
// attempt counts).
//
// The configuration database object keeps one per user of its server,
// owned through its pager map, with the user's device object as owner: the
// record deletes that device object when it is destroyed, unless the object
// reports itself trashed. A device object may keep a record of its own
// with no owner. Records are copied only through CopyFrom.
//
// Accessor rules, by kind of field:
//   narrow texts   Set copies (null leaves the field null), Get hands out
//                  the stored pointer itself (null when unset); Check
//                  compares ignoring the case of ASCII letters in every
//                  locale, two nulls are equal, and a null equals a
//                  non-null text only when that text is empty.
//   wide arrays    ServiceBookName and MailStoreDisplayName hold at most 63
//                  characters in place; a longer text is refused.
//   keys           three 72-byte slots: kind 1 PreviousKey, 2 CurrentKey,
//                  3 PendingKey.
//   byte buffers   Set empties the buffer, then copies length bytes when
//                  bytes is not null and length above 0; false when they
//                  cannot be held (SetField refuses an unsigned length
//                  above INT_MAX and keeps the buffer).
//
// The user-field table (records/user_field.h, records/user_fields.cpp)
// names every field that a UserConfig column or a cached-value id reaches,
// with the rules by which the loaders fill it, SetCachedValueById and
// GetCachedValueById apply and read it, and CopyFrom copies it.
//
// The record embeds the user's over-the-air certificate requests
// (CertificateInfo, records/certificate_info.h), stored in the column
// ClientCertificateInfo and named after the user's MailboxSMTPAddr.
//
// Every buffer that held text or key material is wiped before it is freed.
// Nothing here logs or throws; failures are results.
//
// Thread safety: none. The database object reads and writes its records only
// under its user lock; an embedded or temporary record belongs to one thread.
#pragma once

#include <cstdint>
#include <span>

#include "foundation/byte_buffer.h"
#include "foundation/secure_wipe.h"
#include "foundation/zev_string.h"
#include "records/cached_value.h"
#include "records/certificate_info.h"
#include "records/device_id_record.h"
#include "records/user_field.h"

class Pager;

class PagerRecord {
 public:
  static constexpr int kKeySize = 72;
  static constexpr int kLurnumSize = 8;
  // Characters of ServiceBookName and MailStoreDisplayName, terminator
  // included.
  static constexpr int kWideArrayChars = UserFieldSlot::kWideArrayChars;
  // RichContentTrainingFileId when none is set.
  static constexpr int kNoTrainingFile = -1;

  // Flags 0, texts null, strings and buffers empty, numbers and times 0,
  // RichContentTrainingFileId -1, key slots and wide arrays zero.
  PagerRecord(Pager* owner, int userId);
  // Deletes the owner unless it is trashed.
  ~PagerRecord();
  PagerRecord(const PagerRecord&) = delete;
  PagerRecord& operator=(const PagerRecord&) = delete;

  // The user-field table, in the order the loaders read the columns.
  static std::span<const UserField> UserFields();
  // The row of cached-value id `id` (for id 11, the key slot of `keyKind`);
  // null for an id that no row has.
  static const UserField* FindUserField(int id, int keyKind);
  // The row whose UserConfig column is `column` (exactly as the table
  // names it); null for a name that no row has.
  static const UserField* FindUserColumn(const char* column);

  // Copies every field whose row is marked copied (the UserConfig values:
  // not the flags, the owner, Id, HomeMDB, the database status byte, the
  // policy status, times and blob); buffers, keys and certificate requests
  // only when they differ. Null does nothing.
  void CopyFrom(const PagerRecord* other);
  // The three event flags.
  void CopyFlagsFrom(const PagerRecord& other);

  // Applies `value` to the field of cached-value id `id` (for id 11, the
  // slot of the value's key kind) as the field's setter does: narrow and
  // wide texts from the text, integers from the low 32 bits, flags from the
  // low byte, times whole, bytes with their length. The setter's result;
  // false for an id whose row is not applied.
  bool SetCachedValueById(int id, CachedValue& value);
  // Fills `out` (type and value part; column, key kind and empty-is-NULL
  // stay) with the field of cached-value id `id`. False, type 0, for an id
  // that cannot be read, for id 11 with a key kind outside 1 to 3, and when
  // memory for the bytes runs out.
  bool GetCachedValueById(int id, CachedValue& out) const;

  // The field of a row set as its own setter sets it, by the value's form:
  // a number for integers (the low 32 bits), flags (the low byte) and
  // times; narrow text for narrow texts; wide text for the wide text, the
  // wide arrays and strings; bytes for buffers, key slots, lurnum and the
  // certificate requests (a ClientCertificateInfo value). False when the
  // row's kind takes no value of that form, or as the setter fails.
  bool SetField(const UserField& field, std::int64_t number);
  bool SetField(const UserField& field, const char* text);
  bool SetField(const UserField& field, const wchar_t* text);
  bool SetField(const UserField& field, const zev::ZEVString& text);
  bool SetField(const UserField& field, const void* bytes, unsigned length);

  // Owner.
  void SetPagerImp(Pager* owner) { owner_ = owner; }
  Pager* GetPagerImp() const { return owner_; }

  // Event flags and status byte.
  std::uint8_t GetChangedFlag() const { return changedFlag_; }
  void SetChangedFlag(std::uint8_t flag) { changedFlag_ = flag; }
  std::uint8_t GetDeletedFlag() const { return deletedFlag_; }
  void SetDeletedFlag(std::uint8_t flag) { deletedFlag_ = flag; }
  std::uint8_t GetChangeValue() const { return changeValue_; }
  void SetChangeValue(std::uint8_t value) { changeValue_ = value; }
  std::uint8_t GetDBStatus() const { return dbStatus_; }
  void SetDBStatus(std::uint8_t status) { dbStatus_ = status; }

  // Narrow texts. Set is false (the field null) when memory runs out.
  bool SetServerDN(const char* text) { return SetText(serverDN_, text); }
  void GetServerDN(char** out) const { *out = serverDN_.get(); }
  bool CheckServerDN(const char* text) const { return TextsMatch(serverDN_.get(), text); }
  bool SetMailboxDN(const char* text) { return SetText(mailboxDN_, text); }
  void GetMailboxDN(char** out) const { *out = mailboxDN_.get(); }
  bool CheckMailboxDN(const char* text) const { return TextsMatch(mailboxDN_.get(), text); }
  bool SetHomeMDB(const char* text) { return SetText(homeMDB_, text); }
  void GetHomeMDB(char** out) const { *out = homeMDB_.get(); }
  bool CheckHomeMDB(const char* text) const { return TextsMatch(homeMDB_.get(), text); }
  bool SetRoutingInfo(const char* text) { return SetText(routingInfo_, text); }
  void GetRoutingInfo(char** out) const { *out = routingInfo_.get(); }
  bool SetPendingRoutingInfo(const char* text) { return SetText(pendingRoutingInfo_, text); }
  void GetPendingRoutingInfo(char** out) const { *out = pendingRoutingInfo_.get(); }
  bool SetOverrideSMTPAddr(const char* text) { return SetText(overrideSMTPAddr_, text); }
  void GetOverrideSMTPAddr(char** out) const { *out = overrideSMTPAddr_.get(); }
  bool CheckOverrideSMTPAddr(const char* text) const { return TextsMatch(overrideSMTPAddr_.get(), text); }
  bool SetMailboxSMTPAddr(const char* text) { return SetText(mailboxSMTPAddr_, text); }
  void GetMailboxSMTPAddr(char** out) const { *out = mailboxSMTPAddr_.get(); }
  bool CheckMailboxSMTPAddr(const char* text) const { return TextsMatch(mailboxSMTPAddr_.get(), text); }
  // Nothing fills these: they read as null.
  void GetServiceName(char** out) const { *out = nullptr; }
  void GetPendingServiceName(char** out) const { *out = nullptr; }
  void GetPolicyName(char** out) const { *out = nullptr; }

  // Wide text. The check ignores case, folded alike in every locale, with
  // the narrow texts' rule for null.
  bool SetDisplayName(const wchar_t* text);
  void GetDisplayName(wchar_t** out) const { *out = displayName_.get(); }
  bool CheckDisplayName(const wchar_t* text) const;

  // Strings.
  void SetPIN(zev::ZEVString pin) { pin_ = pin; }
  zev::ZEVString GetPIN() const { return pin_; }
  void SetKeyGenPassword(zev::ZEVString password) { keyGenPassword_ = password; }
  zev::ZEVString GetKeyGenPassword() const { return keyGenPassword_; }
  void SetAutoSignature(zev::ZEVString signature) { autoSignature_ = signature; }
  zev::ZEVString GetAutoSignature() const { return autoSignature_; }
  // Trims white space at both ends.
  void SetFilters(zev::ZEVString filters);
  zev::ZEVString GetFilters() const { return filters_; }
  bool SetDisclaimerText(const wchar_t* text);
  zev::ZEVString GetDisclaimerText() const { return disclaimerText_; }
  bool SetDisclaimerTextPrepended(const wchar_t* text);
  zev::ZEVString GetDisclaimerTextPrepended() const { return disclaimerTextPrepended_; }

  // The PIN as a number: "%08lX" above 0x1FFFFFFF, else decimal (and back).
  void SetPINNumber(unsigned pin);
  unsigned GetPINNumber() const;
  // DeviceType and the PIN.
  void SetDeviceIDCache(int deviceType, unsigned pin);
  void GetDeviceIDCache(DeviceIDRecord* out) const;

  // 32-bit values.
  void SetUserId(int id) { id_ = id; }
  int GetUserId() const { return id_; }
  void SetDeviceType(int value) { deviceType_ = value; }
  int GetDeviceType() const { return deviceType_; }
  void SetCalendarEnableState(int value) { calendarEnableState_ = value; }
  int GetCalendarEnableState() const { return calendarEnableState_; }
  void SetITPolicy2Id(int value) { itPolicy2Id_ = value; }
  int GetITPolicy2Id() const { return itPolicy2Id_; }
  void SetITPolicyStatus(int value) { itPolicyStatus_ = value; }
  int GetITPolicyStatus() const { return itPolicyStatus_; }
  void SetOTAFMUserConfig(int value) { otafmUserConfig_ = value; }
  int GetOTAFMUserConfig() const { return otafmUserConfig_; }
  void SetOTAFMConflictResolution(int value) { otafmConflictResolution_ = value; }
  int GetOTAFMConflictResolution() const { return otafmConflictResolution_; }
  void SetOTAPIMState(int value) { otapimState_ = value; }
  int GetOTAPIMState() const { return otapimState_; }
  void SetServerConfigId(int value) { serverConfigId_ = value; }
  int GetServerConfigId() const { return serverConfigId_; }
  void SetPendingServerConfigId(int value) { pendingServerConfigId_ = value; }
  int GetPendingServerConfigId() const { return pendingServerConfigId_; }
  void SetUserDeleteStatus(int value) { userDeleteStatus_ = value; }
  int GetUserDeleteStatus() const { return userDeleteStatus_; }
  void SetGlobalResourceId(int value) { globalResourceId_ = value; }
  int GetGlobalResourceId() const { return globalResourceId_; }
  void SetRefIdGenerator(int value) { refIdGenerator_ = value; }
  int GetRefIdGenerator() const { return refIdGenerator_; }
  void SetRichContentTrainingFileId(int value) { richContentTrainingFileId_ = value; }
  int GetRichContentTrainingFileId() const { return richContentTrainingFileId_; }
  void SetNumberOfSelectedFolders(int value) { numberOfSelectedFolders_ = value; }
  int GetNumberOfSelectedFolders() const { return numberOfSelectedFolders_; }
  void SetSelectedFolderTime(int value) { selectedFolderTime_ = value; }
  int GetSelectedFolderTime() const { return selectedFolderTime_; }
  void SetDeviceUserId(int value) { deviceUserId_ = value; }
  int GetDeviceUserId() const { return deviceUserId_; }
  void SetKeyGenMaxAttempts(int value) { keyGenMaxAttempts_ = value; }
  void GetKeyGenMaxAttempts(int* out) const { *out = keyGenMaxAttempts_; }
  void SetKeyGenNumAttempts(int value) { keyGenNumAttempts_ = value; }
  void GetKeyGenNumAttempts(int* out) const { *out = keyGenNumAttempts_; }

  // Flag and state bytes: Set stores the low byte.
  void SetRedirectionState(int value) { redirectionState_ = static_cast<std::uint8_t>(value); }
  std::uint8_t GetRedirectionState() const { return redirectionState_; }
  void SetExtServicesState(int value) { extServicesState_ = static_cast<std::uint8_t>(value); }
  std::uint8_t GetExtServicesState() const { return extServicesState_; }
  void SetSMIMEEnabled(int value) { smimeEnabled_ = static_cast<std::uint8_t>(value); }
  std::uint8_t GetSMIMEEnabled() const { return smimeEnabled_; }
  void SetRedirectWhenInCradle(int value) { redirectWhenInCradle_ = static_cast<std::uint8_t>(value); }
  std::uint8_t GetRedirectWhenInCradle() const { return redirectWhenInCradle_; }
  void SetDisableSentItems(int value) { disableSentItems_ = static_cast<std::uint8_t>(value); }
  std::uint8_t GetDisableSentItems() const { return disableSentItems_; }
  void SetAutoKeyGenerate(int value) { autoKeyGenerate_ = static_cast<std::uint8_t>(value); }
  std::uint8_t GetAutoKeyGenerate() const { return autoKeyGenerate_; }
  void SetRichContentEnabled(int value) { richContentEnabled_ = static_cast<std::uint8_t>(value); }
  std::uint8_t GetRichContentEnabled() const { return richContentEnabled_; }
  void SetRichContentInlineEnabled(int value) { richContentInlineEnabled_ = static_cast<std::uint8_t>(value); }
  std::uint8_t GetRichContentInlineEnabled() const { return richContentInlineEnabled_; }
  void SetDefaultFilterAction(int value) { defaultFilterAction_ = static_cast<std::uint8_t>(value); }
  std::uint8_t GetDefaultFilterAction() const { return defaultFilterAction_; }
  void SetRedirectFromSelectedFolders(int value) {
    redirectFromSelectedFolders_ = static_cast<std::uint8_t>(value);
  }
  std::uint8_t GetRedirectFromSelectedFolders() const { return redirectFromSelectedFolders_; }
  void SetSyncingPersonalFolders(int value) { syncingPersonalFolders_ = static_cast<std::uint8_t>(value); }
  std::uint8_t GetSyncingPersonalFolders() const { return syncingPersonalFolders_; }
  void SetDisableRedirectRead(int value) { disableRedirectRead_ = static_cast<std::uint8_t>(value); }
  std::uint8_t GetDisableRedirectRead() const { return disableRedirectRead_; }
  void SetRedirectFromSentItems(int value) { redirectFromSentItems_ = static_cast<std::uint8_t>(value); }
  std::uint8_t GetRedirectFromSentItems() const { return redirectFromSentItems_; }

  // Times (time64).
  void SetCreationTime(std::int64_t time) { creationTime_ = time; }
  std::int64_t GetCreationTime() const { return creationTime_; }
  void SetKeyDate(std::int64_t time) { keyDate_ = time; }
  void GetKeyDate(std::int64_t* out) const { *out = keyDate_; }
  void SetActivationTime(std::int64_t time) { activationTime_ = time; }
  void GetActivationTime(std::int64_t* out) const { *out = activationTime_; }
  void SetITPolicyTimeSent(std::int64_t time) { itPolicyTimeSent_ = time; }
  std::int64_t GetITPolicyTimeSent() const { return itPolicyTimeSent_; }
  void SetITPolicyTimeReceived(std::int64_t time) { itPolicyTimeReceived_ = time; }
  std::int64_t GetITPolicyTimeReceived() const { return itPolicyTimeReceived_; }
  void SetKeyGenExpiryTime(std::int64_t time) { keyGenExpiryTime_ = time; }
  void GetKeyGenExpiryTime(std::int64_t* out) const { *out = keyGenExpiryTime_; }

  // Byte buffers.
  bool SetAckData(const void* bytes, int length) { return SetBytes(ackData_, bytes, length); }
  unsigned GetAckDataSize() const { return ackData_.GetSize(); }
  const std::uint8_t* GetAckData() const { return ackData_.GetData(); }
  bool CopyOutAckData(void* buffer, unsigned* length) { return CopyOut(ackData_, buffer, length); }
  bool IsEqualAckData(const void* bytes, unsigned length) const { return ackData_.IsEqual(bytes, length); }
  bool SetDeviceCapabilities(const void* bytes, int length) { return SetBytes(deviceCapabilities_, bytes, length); }
  unsigned GetDeviceCapabilitiesSize() const { return deviceCapabilities_.GetSize(); }
  const std::uint8_t* GetDeviceCapabilities() const { return deviceCapabilities_.GetData(); }
  bool CopyOutDeviceCapabilities(void* buffer, unsigned* length) {
    return CopyOut(deviceCapabilities_, buffer, length);
  }
  bool IsEqualDeviceCapabilities(const void* bytes, unsigned length) const {
    return deviceCapabilities_.IsEqual(bytes, length);
  }
  bool SetDataSourceId(const void* bytes, int length) { return SetBytes(dataSourceId_, bytes, length); }
  unsigned GetDataSourceIdSize() const { return dataSourceId_.GetSize(); }
  const std::uint8_t* GetDataSourceId() const { return dataSourceId_.GetData(); }
  // Copies and sets *length only when buffer is not null and *length is at
  // least the size.
  void CopyOutDataSourceId(void* buffer, unsigned* length) const;
  bool IsEqualDataSourceId(const void* bytes, unsigned length) const { return dataSourceId_.IsEqual(bytes, length); }
  void SetUserCertificates(const void* bytes, int length) { SetBytes(userCertificates_, bytes, length); }
  unsigned GetUserCertificatesSize() const { return userCertificates_.GetSize(); }
  const std::uint8_t* GetUserCertificates() const { return userCertificates_.GetData(); }
  bool IsEqualUserCertificates(const void* bytes, unsigned length) const {
    return userCertificates_.IsEqual(bytes, length);
  }
  // The user's peer-to-peer key (UserPeerToPeerKey): loaded with the row,
  // written by its setter, read as the peer-to-peer key blob.
  void SetUserPeerToPeerKey(const void* bytes, int length) { SetBytes(userPeerToPeerKey_, bytes, length); }
  unsigned GetUserPeerToPeerKeySize() const { return userPeerToPeerKey_.GetSize(); }
  bool IsEqualUserPeerToPeerKey(const void* bytes, unsigned length) const {
    return userPeerToPeerKey_.IsEqual(bytes, length);
  }
  void GetPeerToPeerKeyBlob(const std::uint8_t** bytes, unsigned* size) const;
  bool SetPolicyBlob(const void* bytes, int length) { return SetBytes(policyBlob_, bytes, length); }
  void GetPolicyBlob(const std::uint8_t** bytes, unsigned* size) const;

  // Wide arrays: null clears (true); more than 63 characters: false,
  // unchanged.
  bool SetServiceBookName(const wchar_t* text) { return SetWideArray(serviceBookName_, text); }
  const wchar_t* GetServiceBookName() const { return serviceBookName_; }
  bool SetMailStoreDisplayName(const wchar_t* text) { return SetWideArray(mailStoreDisplayName_, text); }
  const wchar_t* GetMailStoreDisplayName() const { return mailStoreDisplayName_; }
  // Exact comparison; false for null.
  bool CheckMailStoreDisplayName(const wchar_t* text) const;

  // Keys. GetEncryptionKey points *out at the slot of kind 1 to 3 (another
  // kind leaves it) and returns 72; 0 for a null out. SetEncryptionKey
  // zeroes the slot and copies `length` bytes: false for a kind outside 1
  // to 3, a length above 72, or null bytes with a length above 0.
  int GetEncryptionKey(int kind, const std::uint8_t** out) const;
  bool SetEncryptionKey(int kind, const void* bytes, unsigned length);

  // Certificate requests. CertificateEquals is false for a blob that holds
  // nothing, else whether the own requests serialise to exactly its bytes.
  // LoadCertificates replaces them by those of a ClientCertificateInfo
  // value (a value that holds nothing changes nothing).
  bool CertificateEquals(const ByteBuffer& blob) const;
  bool SerializeCertificates(ByteBuffer& out) const { return certificateInfo_.Serialize(out); }
  bool LoadCertificates(const ByteBuffer& blob);
  // Sets the allowed extensions, then offers the attachment.
  bool AcceptCertificateAttachment(const char* attachmentName, unsigned length, const char* extensions);
  // A blob that holds bytes is offered as an attachment of its size and,
  // when taken, stored with the request whose key it carries.
  bool AcceptCertificateBlob(const char* attachmentName, const ByteBuffer& blob);
  // Reads an authority's answer for its issue id.
  bool AcceptCACertificate(const CertificateMessageFields& fields, const ByteBuffer& body);
  bool UpdateCertificateEntry(int channelKey1, int channelKey2, bool deliverCertificate, bool deliverChain) {
    return certificateInfo_.UpdateCertInfo(channelKey1, channelKey2, deliverCertificate, deliverChain);
  }
  CertificateInfo* GetCertificateInfo() { return &certificateInfo_; }

  // lurnum: stored only from exactly 8 bytes; Differs is true for another
  // length or other bytes.
  void SetLurnum(const void* bytes, unsigned length);
  bool LurnumDiffers(const void* bytes, unsigned length) const;
  const std::uint8_t* GetLurnum() const { return lurnum_; }

 private:
  // The table (records/user_fields.cpp).
  static const UserField kUserFields[];

  static bool SetText(WipedArray<char>& field, const char* text);
  static bool SetWideText(WipedArray<wchar_t>& field, const wchar_t* text);
  // The rules of a string's row that hold whenever it is set (Filters is
  // trimmed at both ends).
  static void KeepRules(const UserField& field, zev::ZEVString& string);
  static bool TextsMatch(const char* stored, const char* text);
  static bool SetBytes(ByteBuffer& buffer, const void* bytes, int length);
  static bool CopyOut(ByteBuffer& buffer, void* out, unsigned* length);
  static bool SetWideArray(wchar_t (&field)[kWideArrayChars], const wchar_t* text);
  std::uint8_t* KeySlot(int kind);
  const std::uint8_t* KeySlot(int kind) const;
  // The field of `field` into `out` (type from the row); false, for a row
  // that is not read, or when memory for the bytes runs out.
  bool ReadField(const UserField& field, CachedValue& out) const;
  // One field of `other` into this record.
  void CopyField(const UserField& field, const PagerRecord& other);
  // Takes the certificate requests of `other` (named after its
  // MailboxSMTPAddr) when they differ from these.
  void CopyCertificatesFrom(const PagerRecord& other);

  std::uint8_t changedFlag_ = 0;
  std::uint8_t deletedFlag_ = 0;
  std::uint8_t changeValue_ = 0;
  Pager* owner_;
  int id_;
  WipedArray<char> serverDN_;
  WipedArray<char> mailboxDN_;
  WipedArray<wchar_t> displayName_;
  WipedArray<char> homeMDB_;
  WipedArray<char> routingInfo_;
  WipedArray<char> pendingRoutingInfo_;
  zev::ZEVString pin_;
  int deviceType_ = 0;
  std::uint8_t dbStatus_ = 0;
  std::uint8_t redirectionState_ = 0;
  std::uint8_t extServicesState_ = 0;
  std::uint8_t smimeEnabled_ = 0;
  std::int64_t creationTime_ = 0;
  int calendarEnableState_ = 0;
  int itPolicy2Id_ = 0;
  int itPolicyStatus_ = 0;
  std::int64_t itPolicyTimeSent_ = 0;
  std::int64_t itPolicyTimeReceived_ = 0;
  ByteBuffer policyBlob_;
  WipedArray<char> overrideSMTPAddr_;
  WipedArray<char> mailboxSMTPAddr_;
  int otafmUserConfig_ = 0;
  int otafmConflictResolution_ = 0;
  int otapimState_ = 0;
  std::uint8_t lurnum_[kLurnumSize] = {};
  int serverConfigId_ = 0;
  int pendingServerConfigId_ = 0;
  ByteBuffer deviceCapabilities_;
  ByteBuffer dataSourceId_;
  ByteBuffer ackData_;
  std::uint8_t previousKey_[kKeySize] = {};
  std::uint8_t currentKey_[kKeySize] = {};
  std::uint8_t pendingKey_[kKeySize] = {};
  std::int64_t keyDate_ = 0;
  std::int64_t activationTime_ = 0;
  wchar_t serviceBookName_[kWideArrayChars] = {};
  zev::ZEVString disclaimerText_;
  zev::ZEVString disclaimerTextPrepended_;
  zev::ZEVString keyGenPassword_;
  int keyGenMaxAttempts_ = 0;
  int keyGenNumAttempts_ = 0;
  std::int64_t keyGenExpiryTime_ = 0;
  int refIdGenerator_ = 0;
  zev::ZEVString autoSignature_;
  std::uint8_t redirectWhenInCradle_ = 0;
  std::uint8_t disableSentItems_ = 0;
  std::uint8_t autoKeyGenerate_ = 0;
  std::uint8_t richContentEnabled_ = 0;
  std::uint8_t richContentInlineEnabled_ = 0;
  int richContentTrainingFileId_ = kNoTrainingFile;
  std::uint8_t defaultFilterAction_ = 0;
  zev::ZEVString filters_;
  int userDeleteStatus_ = 0;
  int globalResourceId_ = 0;
  std::uint8_t redirectFromSelectedFolders_ = 0;
  int numberOfSelectedFolders_ = 0;
  int selectedFolderTime_ = 0;
  ByteBuffer userCertificates_;
  ByteBuffer userPeerToPeerKey_;
  wchar_t mailStoreDisplayName_[kWideArrayChars] = {};
  std::uint8_t syncingPersonalFolders_ = 0;
  std::uint8_t disableRedirectRead_ = 0;
  std::uint8_t redirectFromSentItems_ = 0;
  int deviceUserId_ = 0;
  CertificateInfo certificateInfo_;
};
