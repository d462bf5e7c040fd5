// Pager: a user's device object, bound to the user's record in the
// configuration database and to a hidden folder in the user's mailbox.
//
// The configuration database object (configdb/pm_database.h) makes one
// device object per cached user through CreatePagerImp, tells it the user's
// id, and keys the user's cached record by it; the record owns the object and
// deletes it unless the object reports itself trashed. Making the object
// does no I/O: the mailbox is touched only when a host opens the object on
// the user's message store.
//
// The mailbox side: under the root folder of the user's store, the folder
// "QuorrelHandheldInfo" holds one message of class
// "ZEV.Quorrel.Handheld.Config" (the device's settings) and one of class
// "ZEV.Quorrel.Handheld.Stats" (its statistics). Open finds (or, when
// asked, creates) them and loads both into memory; the accessors read and
// write the copies; SaveChanges, SaveStats, Reload, LoadStats and Refresh
// move them between memory and the mailbox; Reset deletes the folder so that
// the next Open with create builds it afresh.
//
// Results: operations return a success flag (Open a result code) and log
// the details; nothing is thrown to the caller.
//
// Threads: Open, Close, Reset, IsOpen and PingMailbox take the object's own
// (re-entrant) lock; the accessors, SaveChanges, SaveStats, Reload,
// LoadStats and Refresh rely on the locks of the two property stores. The
// user id, which the configuration database and each reconciliation set, the
// free value and the trashed mark may be set and read from any thread, the
// mark also while a change notification reads it; so may the creation time
// be read, also while another thread opens or closes the object.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class ConfigChannel;
class PMDatabase;
class OTACRRequest;
class PagerImp;
struct IMsgStore;

// The host's receiver of changes to a device object's configuration
// message in the mailbox; told with the cookie its registration was made
// with and no further data.
class PagerChangeListener {
 public:
  virtual void OnPagerChange(std::int32_t cookie, void* data) = 0;

 protected:
  ~PagerChangeListener() = default;
};

// The signature of each accessor rule (MORVALE_PAGER_ACCESSORS below). Buffers
// and sizes: B- a byte block with its size in bytes (in: the room, out: the
// block's size), S- narrow text with the buffer's size in bytes, W- wide
// text with its count of characters; -SIZE the size a read needs (text:
// length plus 1). A flag is stored as the long 0 or 1; I64 values keep the
// low 32 bits; times are seconds since 1970.
#define MORVALE_PAGER_SIGNATURE_B_SIZE(name) bool name(std::uint32_t* size)
#define MORVALE_PAGER_SIGNATURE_B_GET(name) bool name(std::uint8_t* buffer, std::uint32_t* size)
#define MORVALE_PAGER_SIGNATURE_B_SET(name) bool name(const std::uint8_t* data, std::uint32_t size)
#define MORVALE_PAGER_SIGNATURE_S_SIZE(name) bool name(std::int32_t* length)
#define MORVALE_PAGER_SIGNATURE_S_GET(name) bool name(char* buffer, std::int32_t bufferSize)
#define MORVALE_PAGER_SIGNATURE_S_SET(name) bool name(const char* text)
#define MORVALE_PAGER_SIGNATURE_S_SET_TWIN(name) bool name(const char* text)
#define MORVALE_PAGER_SIGNATURE_W_GET(name) bool name(wchar_t* buffer, std::int32_t count)
#define MORVALE_PAGER_SIGNATURE_W_SET(name) bool name(const wchar_t* text)
#define MORVALE_PAGER_SIGNATURE_W_SET_TWIN(name) bool name(const wchar_t* text)
#define MORVALE_PAGER_SIGNATURE_F_GET(name) bool name(bool* value)
#define MORVALE_PAGER_SIGNATURE_F_SET(name) bool name(bool value)
#define MORVALE_PAGER_SIGNATURE_L_GET(name) bool name(std::int32_t* value)
#define MORVALE_PAGER_SIGNATURE_LONG_SET(name) bool name(std::int32_t value)
#define MORVALE_PAGER_SIGNATURE_I64_GET(name) bool name(std::int64_t* value)
#define MORVALE_PAGER_SIGNATURE_I64_SET(name) bool name(std::int64_t value)
#define MORVALE_PAGER_SIGNATURE_T_GET(name) bool name(std::int64_t* seconds)
#define MORVALE_PAGER_SIGNATURE_T_SET(name) bool name(std::int64_t seconds)
#define MORVALE_PAGER_SIGNATURE_T_RET(name) std::int64_t name()
#define MORVALE_PAGER_SIGNATURE_N_INC(name) bool name()
#define MORVALE_PAGER_SIGNATURE_N_GET(name) bool name(std::int32_t* value)
#define MORVALE_PAGER_SIGNATURE_N_RET(name) std::int32_t name()
#define MORVALE_PAGER_SIGNATURE_L_RET(name) std::int32_t name()
#define MORVALE_PAGER_SIGNATURE_L_RET64(name) std::int64_t name()
#define MORVALE_PAGER_SIGNATURE_L_FLAGVAL(name) bool name(bool* flag, std::int32_t* value)
#define MORVALE_PAGER_SIGNATURE_L_BYTE(name) bool name(std::uint8_t* value)
#define MORVALE_PAGER_SIGNATURE_L_BYTESET(name) bool name(std::uint8_t value)
#define MORVALE_PAGER_SIGNATURE_LS_SET(name) bool name(const std::vector<std::string>& list)
#define MORVALE_PAGER_SIGNATURE_LISTS_GET(name) bool name(std::vector<std::string>& list)
#define MORVALE_PAGER_SIGNATURE_R_GET_FLAG(name) bool name(bool* value)
#define MORVALE_PAGER_SIGNATURE_R_GET_INT(name) bool name(std::int32_t* value)
#define MORVALE_PAGER_SIGNATURE_R_SET_FLAG(name) bool name(bool value)
#define MORVALE_PAGER_SIGNATURE_R_SET_INT(name) bool name(std::int32_t value)
#define MORVALE_PAGER_SIGNATURE_KEYDATE_IS(name) bool name()
#define MORVALE_PAGER_SIGNATURE_KEYDATE_SET(name) void name(bool changed)
// Kind 0 to 3; any other kind fails.
#define MORVALE_PAGER_SIGNATURE_KEY_KIND_GET(name) bool name(std::uint32_t kind, std::uint8_t* buffer, std::uint32_t* size)
#define MORVALE_PAGER_SIGNATURE_KEY_KIND_SET(name) bool name(std::uint32_t kind, const std::uint8_t* data, std::uint32_t size)
#define MORVALE_PAGER_SIGNATURE_CERT_SAVE(name) bool name(OTACRRequest* request)
#define MORVALE_PAGER_SIGNATURE_CERT_LOAD(name) bool name(OTACRRequest* request)
// A copy of the message's entry id in a new block the caller frees with
// delete[].
#define MORVALE_PAGER_SIGNATURE_ENTRY_ID(name) bool name(std::uint8_t** block, std::uint32_t* size)

// The settings accessors of the device object, one row each, in the order
// of their virtual slots in Pager: X(rule, name, store, tag).
//
// The rule names the accessor's form and what it does: its signature is
// MORVALE_PAGER_SIGNATURE_<rule> above, and device/pager_imp.cpp turns it
// into the accessor's body. `store` is the property store the
// value lives in (Config, Stats), Record for the values kept in the object's
// own record (the tag is then the cached-value id) and None for members of
// the object; `tag` is the full property tag (0 where the rule picks its
// own tags). The _TWIN rules write the text in both its narrow and wide
// property of the same id, which hold one value.
// clang-format off
#define MORVALE_PAGER_ACCESSORS(X) \
  X(B_GET, GetDeviceId, Config, 0x60100102) \
  X(B_SIZE, GetDeviceIdSize, Config, 0x60100102) \
  X(B_SET, SetDeviceId, Config, 0x60100102) \
  X(I64_GET, GetHandheldConfig6093, Config, 0x60930003) \
  X(I64_SET, SetHandheldConfig6093, Config, 0x60930003) \
  X(B_SIZE, GetPendingKeySize, Config, 0x60020102) \
  X(B_SIZE, GetCurrentKeySize, Config, 0x60030102) \
  X(B_SIZE, GetPreviousKeySize, Config, 0x60040102) \
  X(B_GET, GetPendingKey, Config, 0x60020102) \
  X(B_GET, GetCurrentKey, Config, 0x60030102) \
  X(B_GET, GetPreviousKey, Config, 0x60040102) \
  X(B_SET, SetPendingKey, Config, 0x60020102) \
  X(B_SET, SetCurrentKey, Config, 0x60030102) \
  X(B_SET, SetPreviousKey, Config, 0x60040102) \
  X(F_GET, GetAutoKeyGenerate, Config, 0x600A0003) \
  X(F_SET, SetAutoKeyGenerate, Config, 0x600A0003) \
  X(I64_GET, GetHandheldConfig600B, Config, 0x600B0003) \
  X(I64_SET, SetHandheldConfig600B, Config, 0x600B0003) \
  X(KEYDATE_IS, IsKeyDateChanged, None, 0) \
  X(KEYDATE_SET, SetKeyDateChanged, None, 0) \
  X(B_SIZE, GetPendingKeyExtraSize, Config, 0x60900102) \
  X(B_SIZE, GetCurrentKeyExtraSize, Config, 0x60910102) \
  X(B_SIZE, GetPreviousKeyExtraSize, Config, 0x60920102) \
  X(B_GET, GetPendingKeyExtra, Config, 0x60900102) \
  X(B_GET, GetCurrentKeyExtra, Config, 0x60910102) \
  X(B_GET, GetPreviousKeyExtra, Config, 0x60920102) \
  X(B_SET, SetPendingKeyExtra, Config, 0x60900102) \
  X(B_SET, SetCurrentKeyExtra, Config, 0x60910102) \
  X(B_SET, SetPreviousKeyExtra, Config, 0x60920102) \
  X(B_SIZE, GetHandheldConfig6005Size, Config, 0x60050102) \
  X(B_GET, GetHandheldConfig6005, Config, 0x60050102) \
  X(B_SET, SetHandheldConfig6005, Config, 0x60050102) \
  X(F_GET, GetRedirectWhenInCradle, Config, 0x60070003) \
  X(F_SET, SetRedirectWhenInCradle, Config, 0x60070003) \
  X(L_FLAGVAL, GetHandheldConfig6008, Config, 0x60080003) \
  X(LONG_SET, SetHandheldConfig6008, Config, 0x60080003) \
  X(F_SET, SetHandheldConfig6008Flag, Config, 0x60080003) \
  X(F_GET, GetHandheldConfig6012, Config, 0x60120003) \
  X(F_SET, SetHandheldConfig6012, Config, 0x60120003) \
  X(L_GET, GetHandheldConfig6013, Config, 0x60130003) \
  X(LONG_SET, SetHandheldConfig6013, Config, 0x60130003) \
  X(F_GET, GetRedirectionState, Config, 0x60060003) \
  X(F_SET, SetRedirectionState, Config, 0x60060003) \
  X(F_GET, GetExtServicesState, Config, 0x602D0003) \
  X(F_SET, SetExtServicesState, Config, 0x602D0003) \
  X(F_GET, GetHandheldConfig6014, Config, 0x60140003) \
  X(F_SET, SetHandheldConfig6014, Config, 0x60140003) \
  X(F_GET, GetHandheldConfig6017, Config, 0x60170003) \
  X(F_SET, SetHandheldConfig6017, Config, 0x60170003) \
  X(F_GET, GetHandheldConfig6018, Config, 0x60180003) \
  X(F_SET, SetHandheldConfig6018, Config, 0x60180003) \
  X(F_GET, GetRedirectFromSelectedFolders, Config, 0x60220003) \
  X(F_SET, SetRedirectFromSelectedFolders, Config, 0x60220003) \
  X(F_GET, GetRedirectFromSentItems, Config, 0x60700003) \
  X(F_SET, SetRedirectFromSentItems, Config, 0x60700003) \
  X(T_GET, GetHandheldConfig6071, Config, 0x60710040) \
  X(T_SET, SetHandheldConfig6071, Config, 0x60710040) \
  X(F_GET, GetHandheldConfig6019, Config, 0x60190003) \
  X(F_SET, SetHandheldConfig6019, Config, 0x60190003) \
  X(F_GET, GetDisableSentItems, Config, 0x60210003) \
  X(F_SET, SetDisableSentItems, Config, 0x60210003) \
  X(F_GET, GetDisableRedirectRead, Config, 0x60440003) \
  X(F_SET, SetDisableRedirectRead, Config, 0x60440003) \
  X(L_GET, GetCalendarEnableState, Config, 0x60230003) \
  X(LONG_SET, SetCalendarEnableState, Config, 0x60230003) \
  X(S_SIZE, GetHandheldConfig6009Size, Config, 0x6009001E) \
  X(S_GET, GetHandheldConfig6009, Config, 0x6009001E) \
  X(S_SET, SetHandheldConfig6009, Config, 0x6009001E) \
  X(F_GET, GetHandheldConfig600D, Config, 0x600D0003) \
  X(F_SET, SetHandheldConfig600D, Config, 0x600D0003) \
  X(L_GET, GetHandheldConfig601E, Config, 0x601E0003) \
  X(LONG_SET, SetHandheldConfig601E, Config, 0x601E0003) \
  X(L_GET, GetHandheldConfig601F, Config, 0x601F0003) \
  X(LONG_SET, SetHandheldConfig601F, Config, 0x601F0003) \
  X(F_GET, GetHandheldConfig6020, Config, 0x60200003) \
  X(F_SET, SetHandheldConfig6020, Config, 0x60200003) \
  X(L_GET, GetNumberOfSelectedFolders, Config, 0x60240003) \
  X(LONG_SET, SetNumberOfSelectedFolders, Config, 0x60240003) \
  X(T_GET, GetSelectedFolderTime, Config, 0x60250040) \
  X(T_SET, SetSelectedFolderTime, Config, 0x60250040) \
  X(T_GET, GetActivationTime, Config, 0x60270040) \
  X(T_SET, SetActivationTime, Config, 0x60270040) \
  X(T_GET, GetHandheldConfig6028, Config, 0x60280040) \
  X(T_SET, SetHandheldConfig6028, Config, 0x60280040) \
  X(S_SIZE, GetHandheldConfig6029Size, Config, 0x6029001E) \
  X(S_GET, GetHandheldConfig6029, Config, 0x6029001E) \
  X(S_SET, SetHandheldConfig6029, Config, 0x6029001E) \
  X(S_SIZE, GetHandheldConfig602ASize, Config, 0x602A001E) \
  X(S_GET, GetHandheldConfig602A, Config, 0x602A001E) \
  X(S_SET, SetHandheldConfig602A, Config, 0x602A001E) \
  X(B_SIZE, GetHandheldConfig602BSize, Config, 0x602B0102) \
  X(B_GET, GetHandheldConfig602B, Config, 0x602B0102) \
  X(B_SET, SetHandheldConfig602B, Config, 0x602B0102) \
  X(B_SIZE, GetHandheldConfig603DSize, Config, 0x603D0102) \
  X(B_GET, GetHandheldConfig603D, Config, 0x603D0102) \
  X(B_SET, SetHandheldConfig603D, Config, 0x603D0102) \
  X(S_SIZE, GetHandheldConfig600CSize, Config, 0x600C001E) \
  X(S_GET, GetHandheldConfig600C, Config, 0x600C001E) \
  X(S_SET, SetHandheldConfig600C, Config, 0x600C001E) \
  X(S_SIZE, GetHandheldConfig601ASize, Config, 0x601A001E) \
  X(S_GET, GetHandheldConfig601A, Config, 0x601A001E) \
  X(S_SET, SetHandheldConfig601A, Config, 0x601A001E) \
  X(S_SIZE, GetRoutingInfoSize, Config, 0x6015001E) \
  X(S_GET, GetRoutingInfo, Config, 0x6015001E) \
  X(S_SET, SetRoutingInfo, Config, 0x6015001E) \
  X(S_SIZE, GetHandheldConfig601BSize, Config, 0x601B001E) \
  X(S_GET, GetHandheldConfig601B, Config, 0x601B001E) \
  X(S_SET, SetHandheldConfig601B, Config, 0x601B001E) \
  X(S_SIZE, GetOverrideSMTPAddrSize, Config, 0x6016001E) \
  X(S_GET, GetOverrideSMTPAddr, Config, 0x6016001E) \
  X(S_SET, SetOverrideSMTPAddr, Config, 0x6016001E) \
  X(S_SIZE, GetServiceBookNameSize, Config, 0x601C001E) \
  X(S_GET, GetServiceBookName, Config, 0x601C001E) \
  X(S_SET, SetServiceBookName, Config, 0x601C001E) \
  X(S_SIZE, GetAutoSignatureSize, Config, 0x601D001E) \
  X(S_SIZE, GetAutoSignatureSizeW, Config, 0x601D001F) \
  X(W_GET, GetAutoSignatureW, Config, 0x601D001F) \
  X(S_GET, GetAutoSignature, Config, 0x601D001E) \
  X(W_SET_TWIN, SetAutoSignatureW, Config, 0x601D001F) \
  X(S_SET_TWIN, SetAutoSignature, Config, 0x601D001E) \
  X(CERT_SAVE, SaveCertificateRequest, Config, 0) \
  X(CERT_LOAD, LoadCertificateRequest, Config, 0) \
  X(B_SIZE, GetAckDataSize, Config, 0x60370102) \
  X(B_GET, GetAckData, Config, 0x60370102) \
  X(B_SET, SetAckData, Config, 0x60370102) \
  X(B_SIZE, GetDeviceCapabilitiesSize, Config, 0x60810102) \
  X(B_GET, GetDeviceCapabilities, Config, 0x60810102) \
  X(B_SET, SetDeviceCapabilities, Config, 0x60810102) \
  X(S_SIZE, GetHandheldConfig6083Size, Config, 0x6083001E) \
  X(S_GET, GetHandheldConfig6083, Config, 0x6083001E) \
  X(S_SET, SetHandheldConfig6083, Config, 0x6083001E) \
  X(S_SIZE, GetHandheldConfig6086Size, Config, 0x6086001E) \
  X(S_GET, GetHandheldConfig6086, Config, 0x6086001E) \
  X(S_SET, SetHandheldConfig6086, Config, 0x6086001E) \
  X(S_SIZE, GetHandheldConfig6084Size, Config, 0x6084001E) \
  X(S_SET, SetHandheldConfig6084, Config, 0x6084001E) \
  X(B_SIZE, GetUserCertificatesSize, Config, 0x603B0102) \
  X(B_GET, GetUserCertificates, Config, 0x603B0102) \
  X(B_SET, SetUserCertificates, Config, 0x603B0102) \
  X(S_SET, SetHandheldConfig6094, Config, 0x6094001E) \
  X(LS_SET, SetHandheldConfigList6095, Config, 0x6095101E) \
  X(LS_SET, SetHandheldConfigList6097, Config, 0x6097101E) \
  X(LS_SET, SetHandheldConfigList6098, Config, 0x6098101E) \
  X(LISTS_GET, GetHandheldConfigLists, Config, 0) \
  X(N_INC, IncrementHandheldStat6009, Stats, 0x60090003) \
  X(N_GET, GetHandheldStat6009, Stats, 0x60090003) \
  X(LONG_SET, SetHandheldStat6009, Stats, 0x60090003) \
  X(N_INC, IncrementHandheldStat6008, Stats, 0x60080003) \
  X(N_GET, GetHandheldStat6008, Stats, 0x60080003) \
  X(LONG_SET, SetHandheldStat6008, Stats, 0x60080003) \
  X(N_INC, IncrementHandheldStat600A, Stats, 0x600A0003) \
  X(N_GET, GetHandheldStat600A, Stats, 0x600A0003) \
  X(LONG_SET, SetHandheldStat600A, Stats, 0x600A0003) \
  X(N_GET, GetHandheldStat6007, Stats, 0x60070003) \
  X(LONG_SET, SetHandheldStat6007, Stats, 0x60070003) \
  X(I64_GET, GetHandheldStat600B, Stats, 0x600B0003) \
  X(I64_SET, SetHandheldStat600B, Stats, 0x600B0003) \
  X(F_GET, GetHandheldConfig6011, Config, 0x60110003) \
  X(F_SET, SetHandheldConfig6011, Config, 0x60110003) \
  X(T_RET, GetHandheldStat6001, Stats, 0x60010040) \
  X(T_RET, GetHandheldStat6002, Stats, 0x60020040) \
  X(N_RET, GetHandheldStat6005, Stats, 0x60050003) \
  X(N_RET, GetHandheldStat6006, Stats, 0x60060003) \
  X(N_RET, GetHandheldStat6007Alt, Stats, 0x60070003) \
  X(T_SET, SetHandheldStat6001, Stats, 0x60010040) \
  X(T_SET, SetHandheldStat6002, Stats, 0x60020040) \
  X(LONG_SET, SetHandheldStat6005, Stats, 0x60050003) \
  X(LONG_SET, SetHandheldStat6006, Stats, 0x60060003) \
  X(I64_SET, SetHandheldStat6003, Stats, 0x60030003) \
  X(L_RET64, GetHandheldStat6003, Stats, 0x60030003) \
  X(LONG_SET, SetHandheldStat6004, Stats, 0x60040003) \
  X(L_RET, GetHandheldStat6004, Stats, 0x60040003) \
  X(ENTRY_ID, GetStatsEntryId, Stats, 0) \
  X(ENTRY_ID, GetConfigEntryId, Config, 0) \
  X(LONG_SET, SetOTAFMUserConfig, Config, 0x60260003) \
  X(L_GET, GetOTAFMUserConfig, Config, 0x60260003) \
  X(LONG_SET, SetOTAFMConflictResolution, Config, 0x603E0003) \
  X(L_GET, GetOTAFMConflictResolution, Config, 0x603E0003) \
  X(LONG_SET, SetHandheldConfig603F, Config, 0x603F0003) \
  X(L_GET, GetHandheldConfig603F, Config, 0x603F0003) \
  X(LONG_SET, SetHandheldConfig6040, Config, 0x60400003) \
  X(L_GET, GetHandheldConfig6040, Config, 0x60400003) \
  X(T_SET, SetHandheldConfig6045, Config, 0x60450040) \
  X(T_GET, GetHandheldConfig6045, Config, 0x60450040) \
  X(L_GET, GetOTAPIMState, Config, 0x60430003) \
  X(LONG_SET, SetOTAPIMState, Config, 0x60430003) \
  X(S_SIZE, GetHandheldConfig6041Size, Config, 0x6041001E) \
  X(S_GET, GetHandheldConfig6041, Config, 0x6041001E) \
  X(S_SET, SetHandheldConfig6041, Config, 0x6041001E) \
  X(S_SIZE, GetMailStoreDisplayNameSize, Config, 0x6046001F) \
  X(W_GET, GetMailStoreDisplayNameW, Config, 0x6046001F) \
  X(W_SET, SetMailStoreDisplayNameW, Config, 0x6046001F) \
  X(F_SET, SetHandheldConfig602C, Config, 0x602C0003) \
  X(F_GET, GetHandheldConfig602C, Config, 0x602C0003) \
  X(F_SET, SetHandheldConfig602E, Config, 0x602E0003) \
  X(F_GET, GetHandheldConfig602E, Config, 0x602E0003) \
  X(F_SET, SetHandheldConfig6038, Config, 0x60380003) \
  X(F_GET, GetHandheldConfig6038, Config, 0x60380003) \
  X(F_SET, SetHandheldConfig6039, Config, 0x60390003) \
  X(F_GET, GetHandheldConfig6039, Config, 0x60390003) \
  X(F_SET, SetSMIMEEnabled, Config, 0x603A0003) \
  X(F_GET, GetSMIMEEnabled, Config, 0x603A0003) \
  X(F_SET, SetSyncingPersonalFolders, Config, 0x60420003) \
  X(F_GET, GetSyncingPersonalFolders, Config, 0x60420003) \
  X(KEY_KIND_GET, GetKeyByKind, Config, 0) \
  X(KEY_KIND_SET, SetKeyByKind, Config, 0) \
  X(B_SET, SetHandheldConfig6050, Config, 0x60500102) \
  X(B_SIZE, GetHandheldConfig6050Size, Config, 0x60500102) \
  X(B_GET, GetHandheldConfig6050, Config, 0x60500102) \
  X(I64_SET, SetHandheldConfig6051, Config, 0x60510003) \
  X(I64_GET, GetHandheldConfig6051, Config, 0x60510003) \
  X(LONG_SET, SetHandheldConfig6052, Config, 0x60520003) \
  X(L_GET, GetHandheldConfig6052, Config, 0x60520003) \
  X(LONG_SET, SetHandheldConfig6053, Config, 0x60530003) \
  X(L_GET, GetHandheldConfig6053, Config, 0x60530003) \
  X(B_SIZE, GetHandheldConfig6055Size, Config, 0x60550102) \
  X(B_GET, GetHandheldConfig6055, Config, 0x60550102) \
  X(B_SET, SetHandheldConfig6055, Config, 0x60550102) \
  X(B_GET, GetHandheldConfig6057, Config, 0x60570102) \
  X(B_SET, SetHandheldConfig6057, Config, 0x60570102) \
  X(B_SIZE, GetHandheldConfig6056Size, Config, 0x60560102) \
  X(B_GET, GetHandheldConfig6056, Config, 0x60560102) \
  X(B_SET, SetHandheldConfig6056, Config, 0x60560102) \
  X(B_SIZE, GetHandheldConfig6058Size, Config, 0x60580102) \
  X(B_GET, GetHandheldConfig6058, Config, 0x60580102) \
  X(B_SET, SetHandheldConfig6058, Config, 0x60580102) \
  X(L_BYTESET, SetHandheldConfig6059, Config, 0x60590003) \
  X(L_BYTE, GetHandheldConfig6059, Config, 0x60590003) \
  X(L_GET, GetRefIdGenerator, Config, 0x60800003) \
  X(LONG_SET, SetRefIdGenerator, Config, 0x60800003) \
  X(S_SIZE, GetDataSourceIdSize, Config, 0x6082001E) \
  X(S_GET, GetDataSourceId, Config, 0x6082001E) \
  X(S_SET, SetDataSourceId, Config, 0x6082001E) \
  X(L_GET, GetHandheldConfig6085, Config, 0x60850003) \
  X(LONG_SET, SetHandheldConfig6085, Config, 0x60850003) \
  X(R_GET_FLAG, GetRichContentEnabled, Record, 26) \
  X(R_SET_FLAG, SetRichContentEnabled, Record, 26) \
  X(R_GET_FLAG, GetRichContentInlineEnabled, Record, 27) \
  X(R_SET_FLAG, SetRichContentInlineEnabled, Record, 27) \
  X(R_GET_INT, GetRichContentTrainingFileId, Record, 28) \
  X(R_SET_INT, SetRichContentTrainingFileId, Record, 28)
// clang-format on

class Pager {
 public:
  // Result codes of Open.
  enum OpenResult : int {
    kOpened = 0,
    kBadFolderContents = 3,  // a message of either class missing, or a load failed
    kNoFolder = 6,           // no hidden folder, and create was false
    kMapiFailed = 7,
    kNoStoreOrMemory = 8,
  };

  // Binds the object to `store` (one reference held until Close), finds the
  // hidden folder and its two messages by their classes (the oldest of
  // each; messages of other classes are no concern), and loads both. With
  // `create` it first makes the folder and the messages that are missing,
  // and removes later messages of the two classes that concurrent creators
  // left, so that every creator binds to the same two. Closes the object
  // first; on any result but kOpened the object ends closed. `skipSync` asks for no
  // reconciliation with the database.
  virtual int Open(IMsgStore* store, bool create, bool skipSync) = 0;
  // Drops the listener, the loaded values and the store.
  virtual void Close() = 0;
  virtual bool IsOpen() = 0;
  // Deletes the hidden folder of `store` with its messages; true also when
  // there is none.
  virtual bool DeleteHandheldInfoFolder(IMsgStore* store) = 0;
  // As Close, but keeps the store and deletes the hidden folder from it.
  virtual bool Reset() = 0;
  // Sets the listener told of changes to the configuration message.
  virtual bool EnableNotifications(PagerChangeListener* listener) = 0;
  // The trashed mark: set when the user's record no longer owns the object.
  virtual void SetTrashed(bool trashed) = 0;
  virtual bool IsTrashed() = 0;
  virtual PagerImp* GetPagerImp() = 0;
  // Creation time of the configuration message, seconds since 1970; 0
  // while the object is not open (never opened, closed, reset or failed to
  // open).
  virtual std::int64_t GetMessageCreationTime() = 0;
  // A free integer kept for callers (0 at first).
  virtual void SetAuxValue(std::int32_t value) = 0;
  virtual std::int32_t GetAuxValue() = 0;
  // The user's UserConfig Id, as the database object set it (0 before).
  virtual void SetUserId(std::int32_t userId) = 0;
  virtual std::int32_t GetUserId() = 0;
  // Writes the changed settings and statistics to the mailbox.
  virtual bool SaveChanges() = 0;
  // Reload, then LoadStats.
  virtual bool Refresh() = 0;
  // Re-reads the settings from the mailbox, keeping unsaved changes.
  virtual bool Reload() = 0;
  // Re-reads the statistics.
  virtual bool LoadStats() = 0;
  // Writes the changed statistics.
  virtual bool SaveStats() = 0;
  // A cheap round trip to the user's store; false when none is held.
  virtual bool PingMailbox() = 0;

  // The settings accessors (MORVALE_PAGER_ACCESSORS), in slot order.
#define MORVALE_PAGER_DECLARE(rule, name, store, tag) virtual MORVALE_PAGER_SIGNATURE_##rule(name) = 0;
  MORVALE_PAGER_ACCESSORS(MORVALE_PAGER_DECLARE)
#undef MORVALE_PAGER_DECLARE

  virtual ~Pager() = default;
};

// A new device object of `owner`, user id 0; null when it cannot be
// allocated. Does no I/O.
Pager* CreatePagerImp(PMDatabase* owner);

// The device configuration channel (records/config_channel.h) through
// which the configuration database delivers a user's certificate requests:
// one object for the process, holding nothing, callable from any thread.
ConfigChannel& GetDeviceConfigChannel();
