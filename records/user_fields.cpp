// The user-field table (records/user_field.h): one row per field of the
// cached user record that a UserConfig column or a cached-value id reaches.
//
// The rows the loaders read come first, in the order they read the columns
// of the user SELECT, which is also the order a failed load names: column
// 10 (OTAFMState) before column 8 (OTAFMUserConfig), which fill one field,
// so OTAFMUserConfig wins when it holds a value; column 14 (MailboxSMTPAddr)
// before column 62 (ClientCertificateInfo), whose requests are named after
// it. Then the fields no column of the SELECT fills.
//
// Columns 44 to 47 (UnId, NotesAdminServer, RedirectionSuspended, UserName)
// and 63 (OOOReturnDate) are selected and read by nobody.
#include "records/pager_record.h"

using enum UserField::Rule;

namespace {

// Most rows with a cached-value id carry both rules. The ClientCertificateInfo row (id 40) is
// copied but not applied by id, and the id-25 row carries neither. The OTAFMState row carries no
// rules, so otafmUserConfig_ is copied only through the OTAFMUserConfig row.
constexpr unsigned kCopiedAndApplied = kCopied | kAppliedById;

}  // namespace

// clang-format off
const UserField PagerRecord::kUserFields[] = {
  // select column                        id  read  rules                                      field
  {0,  "DisplayName",                     0,  0,    kCopied,                                   &PagerRecord::displayName_},
  {1,  "MailboxDN",                       0,  0,    kCopied,                                   &PagerRecord::mailboxDN_},
  {2,  "ServerDN",                        0,  0,    kCopied,                                   &PagerRecord::serverDN_},
  {3,  "DeviceType",                      7,  3,    kCopiedAndApplied,                         &PagerRecord::deviceType_},
  {4,  "PIN",                             1,  200,  kCopiedAndApplied,                         &PagerRecord::pin_},
  {5,  "RedirectionState",                2,  11,   kCopiedAndApplied,                         &PagerRecord::redirectionState_},
  {6,  "ExtServicesState",                3,  11,   kCopiedAndApplied,                         &PagerRecord::extServicesState_},
  {7,  "CalendarEnableState",             4,  3,    kCopiedAndApplied,                         &PagerRecord::calendarEnableState_},
  {20, "CreationTime",                    0,  0,    kCopied,                                   &PagerRecord::creationTime_},
  {11, "OverrideSMTPAddr",                10, 200,  kCopiedAndApplied,                         &PagerRecord::overrideSMTPAddr_},
  {10, "OTAFMState",                      0,  0,    0,                                         &PagerRecord::otafmUserConfig_},
  {9,  "OTAFMConflictResolution",         34, 3,    kCopiedAndApplied,                         &PagerRecord::otafmConflictResolution_},
  {12, "OTAPIMState",                     6,  3,    kCopiedAndApplied,                         &PagerRecord::otapimState_},
  {13, "lurnum",                          0,  0,    kCopied,                                   UserFieldKind::kLurnum},
  {14, "MailboxSMTPAddr",                 0,  0,    kCopied,                                   &PagerRecord::mailboxSMTPAddr_},
  {15, "ServerConfigId",                  0,  0,    kCopied,                                   &PagerRecord::serverConfigId_},
  {16, "PendingServerConfigId",           0,  0,    kCopied,                                   &PagerRecord::pendingServerConfigId_},
  {17, "PendingKey",                      11, 204,  kCopiedAndApplied,                         UserFieldSlot::Key(3)},
  {18, "CurrentKey",                      11, 204,  kCopiedAndApplied,                         UserFieldSlot::Key(2)},
  {19, "PreviousKey",                     11, 204,  kCopiedAndApplied,                         UserFieldSlot::Key(1)},
  {8,  "OTAFMUserConfig",                 5,  3,    kCopiedAndApplied,                         &PagerRecord::otafmUserConfig_},
  {21, "ITPolicy2Id",                     0,  0,    kCopied,                                   &PagerRecord::itPolicy2Id_},
  {22, "Id",                              0,  0,    0,                                         &PagerRecord::id_},
  {23, "DeviceCapabilities",              8,  204,  kCopiedAndApplied | kEmptyReadsAsNone,     &PagerRecord::deviceCapabilities_},
  {24, "KeyDate",                         12, 205,  kCopiedAndApplied,                         &PagerRecord::keyDate_},
  {25, "DataSourceId",                    15, 204,  kCopiedAndApplied | kEmptyReadsAsNone,     &PagerRecord::dataSourceId_},
  {26, "ServiceBookName",                 16, 202,  kCopiedAndApplied,                         &PagerRecord::serviceBookName_},
  {27, "AckData",                         9,  204,  kCopiedAndApplied | kEmptyReadsAsNone,     &PagerRecord::ackData_},
  {28, "ActivationTime",                  13, 205,  kCopiedAndApplied,                         &PagerRecord::activationTime_},
  {29, "RoutingInfo",                     14, 200,  kCopiedAndApplied,                         &PagerRecord::routingInfo_},
  {30, "UserDeleteStatus",                0,  0,    kCopied,                                   &PagerRecord::userDeleteStatus_},
  {31, "PendingRoutingInfo",              0,  0,    kCopied,                                   &PagerRecord::pendingRoutingInfo_},
  {32, "KeyGenPassword",                  0,  0,    kCopied | kNullResets,                     &PagerRecord::keyGenPassword_},
  {33, "KeyGenExpiryTime",                0,  0,    kCopied,                                   &PagerRecord::keyGenExpiryTime_},
  {34, "AutoSignature",                   19, 130,  kCopiedAndApplied | kNullResets | kCrLf,   &PagerRecord::autoSignature_},
  {35, "RedirectWhenInCradle",            17, 11,   kCopiedAndApplied,                         &PagerRecord::redirectWhenInCradle_},
  {36, "DisableSentItems",                18, 11,   kCopiedAndApplied,                         &PagerRecord::disableSentItems_},
  {37, "AutoKeyGenerate",                 21, 11,   kCopiedAndApplied,                         &PagerRecord::autoKeyGenerate_},
  {38, "DefaultFilterAction",             20, 11,   kCopiedAndApplied,                         &PagerRecord::defaultFilterAction_},
  {39, "Filters",                         22, 130,  kCopiedAndApplied | kNullResets | kCrLf | kTrimmed,
                                                                                               &PagerRecord::filters_},
  {40, "SMIMEEnabled",                    23, 11,   kCopiedAndApplied,                         &PagerRecord::smimeEnabled_},
  {41, "GlobalResourceId",                0,  0,    kCopied | kLetters,                        &PagerRecord::globalResourceId_},
  {42, "RefIdGenerator",                  24, 3,    kCopiedAndApplied | kNullResets,           &PagerRecord::refIdGenerator_},
  {48, "DisclaimerText",                  0,  0,    kCopied | kNullResets,                     &PagerRecord::disclaimerText_},
  {49, "DisclaimerTextPrepended",         0,  0,    kCopied | kNullResets,                     &PagerRecord::disclaimerTextPrepended_},
  {51, "RichContentEnabled",              26, 0,    kCopiedAndApplied | kNullResets | kShortColumn,
                                                                                               &PagerRecord::richContentEnabled_},
  {52, "RichContentInlineEnabled",        27, 0,    kCopiedAndApplied | kNullResets | kShortColumn,
                                                                                               &PagerRecord::richContentInlineEnabled_},
  {53, "RichContentTrainingFileId",       28, 0,    kCopiedAndApplied | kNullResets | kShortColumn,
                                                                                               &PagerRecord::richContentTrainingFileId_,
                                                                                               kNoTrainingFile},
  {50, "RedirectFromSelectedFolders",     29, 11,   kCopiedAndApplied,                         &PagerRecord::redirectFromSelectedFolders_},
  {54, "NumberOfSelectedFolders",         30, 3,    kCopiedAndApplied,                         &PagerRecord::numberOfSelectedFolders_},
  {55, "SelectedFolderTime",              31, 3,    kCopiedAndApplied,                         &PagerRecord::selectedFolderTime_},
  {56, "UserCertificates",                32, 204,  kCopiedAndApplied,                         &PagerRecord::userCertificates_},
  {57, "UserPeerToPeerKey",               33, 204,  kCopiedAndApplied,                         &PagerRecord::userPeerToPeerKey_},
  {43, "MailStoreDisplayName",            35, 202,  kCopiedAndApplied,                         &PagerRecord::mailStoreDisplayName_},
  {58, "SyncingPersonalFolders",          36, 11,   kCopiedAndApplied,                         &PagerRecord::syncingPersonalFolders_},
  {59, "DisableRedirectRead",             37, 11,   kCopiedAndApplied,                         &PagerRecord::disableRedirectRead_},
  {60, "RedirectFromSentItems",           38, 11,   kCopiedAndApplied,                         &PagerRecord::redirectFromSentItems_},
  {61, "DeviceUserId",                    39, 3,    kCopiedAndApplied,                         &PagerRecord::deviceUserId_},
  {62, "ClientCertificateInfo",           40, 0,    kCopied,                                   UserFieldKind::kCertificates},

  // Fields that no column of the user SELECT fills.
  {-1, "KeyGenMaxAttempts",               0,  0,    kCopied,                                   &PagerRecord::keyGenMaxAttempts_},
  {-1, "KeyGenNumAttempts",               0,  0,    kCopied,                                   &PagerRecord::keyGenNumAttempts_},
  // The delivery of the user's IT policy: written by the policy setters;
  // the user SELECT does not read them back.
  {-1, "ITPolicyStatus",                  0,  0,    0,                                         &PagerRecord::itPolicyStatus_},
  {-1, "ITPolicyTimeSent",                0,  0,    0,                                         &PagerRecord::itPolicyTimeSent_},
  {-1, "ITPolicyTimeReceived",            0,  0,    0,                                         &PagerRecord::itPolicyTimeReceived_},
  // Id 25 names a byte block that nothing fills: it reads as an empty one.
  {-1, nullptr,                           25, 204,  0,                                         UserFieldKind::kNone},
};
// clang-format on

std::span<const UserField> PagerRecord::UserFields() { return kUserFields; }
