// The registry keys of the server family that this library and the morvale
// command read, spelled once. Each is a path below a root key
// (HKEY_LOCAL_MACHINE or HKEY_CURRENT_USER, as the reader chooses), in the
// narrow form that Registry takes and, where a reader needs it, in wide form.
// MORVALE_SERVER_KEY is the family's own key as a string literal, for texts
// that spell a path inside a longer literal (help texts).
//
// Constants only; any thread.
#pragma once

#define MORVALE_SERVER_KEY "Software\\Quillon\\Quorrel Dazadevari Server"

namespace registry_keys {

// The database settings: kind, server, port, name, pool and command settings.
inline constexpr char kDatabase[] = MORVALE_SERVER_KEY "\\Database";
inline constexpr wchar_t kDatabaseW[] = L"" MORVALE_SERVER_KEY "\\Database";
// The encrypted database login, below HKEY_CURRENT_USER.
inline constexpr char kDatabaseAuth[] = MORVALE_SERVER_KEY "\\Database\\Auth";
// The management settings.
inline constexpr char kManagement[] = MORVALE_SERVER_KEY "\\Management";
// The mail connector's settings (the retry limit of the missed-mail scan).
inline constexpr char kGroupWise[] = MORVALE_SERVER_KEY "\\GroupWise";

}  // namespace registry_keys
