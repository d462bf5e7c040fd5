// PMDBInterface::UserConfigData: one user's device and key-generation
// values as PMDatabase::GetUserConfigData reads them from the user's
// UserConfig row. The caller owns the record and sets Id before the call;
// a NULL column leaves its field as the caller set it. The key-generation
// password is wiped, the whole block its string holds, when the record
// goes and before another record's is copied over it.
//
// A plain value; one thread at a time.
#pragma once

#include <cstdint>
#include <string>

#include "platform/win32/wiped_text.h"

namespace PMDBInterface {

class UserConfigData {
 public:
  UserConfigData() = default;
  UserConfigData(const UserConfigData&) = default;
  UserConfigData& operator=(const UserConfigData& other) {
    if (this == &other) return *this;
    // Wiped first: the copy may free the block it is in.
    win32_internal::WipeWhole(KeyGenPassword);
    Id = other.Id;
    DeviceType = other.DeviceType;
    PIN = other.PIN;
    MailboxDN = other.MailboxDN;
    DisplayName = other.DisplayName;
    KeyGenPassword = other.KeyGenPassword;
    KeyGenMaxAttempts = other.KeyGenMaxAttempts;
    KeyGenNumAttempts = other.KeyGenNumAttempts;
    KeyGenExpiryTime = other.KeyGenExpiryTime;
    return *this;
  }
  ~UserConfigData() { win32_internal::WipeWhole(KeyGenPassword); }

  std::int32_t Id = 0;
  std::int32_t DeviceType = 0;
  std::uint32_t PIN = 0;
  std::string MailboxDN;
  std::wstring DisplayName;
  std::string KeyGenPassword;
  std::int32_t KeyGenMaxAttempts = 0;
  std::int32_t KeyGenNumAttempts = 0;
  // Seconds since 1970 (UTC).
  std::int64_t KeyGenExpiryTime = 0;
};

}  // namespace PMDBInterface
