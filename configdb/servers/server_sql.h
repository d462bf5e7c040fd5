// The SQL texts of the server's own rows: its configuration row (by name or
// by id), its capabilities and the procedure that stores them, the column
// writers and setters of the row, and the server's connector data, mail
// account and service-book templates. The ServerStats texts are made by
// SQLDBObject from its columns and keys.
//
// Constants and pure functions; any thread.
#pragma once

#include <string>

#define MORVALE_SERVER_CONFIG_COLUMNS                                                                               \
  L"SELECT s.Id, ServiceName, ServerDN, MachineName, MailServerName, LinkStatus, SRPHostName, SRPId, SRPKey, "      \
  L"ExternalServicesPort, AdminAcctName, ExternalServices, ExternalServicesPort, GlobalFilter, RPCEndPoint, HRT, "  \
  L"DisclaimerText, AutoBCCName, AutoBCCAddr, VEXVersion, EnableSMIME, g.PeerToPeerKeyData, OTAFMSupport, "         \
  L"OTAFMEnable, ServerLTKeyPair, SendHeadersOnly, PrePopulationDays, PrePopulationMessage, MigrationComplete, "     \
  L"InternalQIPPPort, PolicyResendTimeout, EnabledEncryptionAlgs, OTAFMHardDeleteEnabled, MessageStateDbSize, "     \
  L"MaxAttachUploadSize, MaxAttachTotalUploadSize, DisclaimerTextPrepended, DisclaimerTextRule, "                   \
  L"MaxAttachDownloadSize, GlobalFilterBin, RichContentEnabled, RichContentInlineEnabled, RemoteSearchEnabled, "    \
  L"FreeBusyEnabled, RemoteSearchMaxNumOfResults"

// One "?": the server's Id (integer).
constexpr wchar_t kServerConfigById[] =
    MORVALE_SERVER_CONFIG_COLUMNS L" FROM ServerConfig s, GlobalSettings g WHERE g.Container = 'Site' and s.Id = ?";
// One "?": the server's ServiceName (wide text).
constexpr wchar_t kServerConfigByName[] = MORVALE_SERVER_CONFIG_COLUMNS
    L" FROM ServerConfig s, GlobalSettings g WHERE g.Container = 'Site' and ServiceName = ?";

#undef MORVALE_SERVER_CONFIG_COLUMNS

// One "?": the server's Id.
constexpr wchar_t kSelectPrePopulation[] =
    L" SELECT SendHeadersOnly, PrePopulationDays, PrePopulationMessage FROM ServerConfig  where Id = ? ";
// One "?": the server's Id.
constexpr wchar_t kSelectServerCapabilities[] =
    L"SELECT ServiceType, Capabilities FROM ServerCapabilities WHERE ServerConfigId = ?";
// Stored procedure of (ServerConfigId, service type, capabilities); its one
// row's first field says: above 0 a new service, 0 an update, below 0 (or
// NULL) refused.
constexpr wchar_t kServerCapabilitiesSet[] = L"ServerCapabilitiesSet";

// The column writers' statement: one column of the server's row, by its
// Id. `column` is a fixed ASCII name of the calling setter, never a
// caller's text. Two "?": the value, the server's Id.
inline std::wstring UpdateServerColumnSql(const char* column) {
  return L"UPDATE ServerConfig SET " + std::wstring(column, column + std::char_traits<char>::length(column)) +
         L" = ? WHERE Id = ?";
}
// The server removal's statement for RemoveFromDB (the blanks are part of
// it). One "?": the server's ServiceName.
constexpr char kDeleteServerConfig[] = " delete from ServerConfig where ServiceName = ? ";

// The global filter. Two "?": the filter text, the server's Id.
constexpr wchar_t kSaveGlobalFilter[] = L"UPDATE ServerConfig SET GlobalFilter = ? WHERE Id = ?";
// One "?": the server's Id.
constexpr wchar_t kSelectGlobalFilterBin[] = L"SELECT GlobalFilterBin FROM ServerConfig WHERE Id = ?";
constexpr wchar_t kClearGlobalFilterBin[] = L"UPDATE ServerConfig SET GlobalFilterBin = NULL WHERE Id = ?";
// The site's peer-to-peer key, shared by every server. One "?": the bytes.
constexpr wchar_t kSetSitePeerToPeerKey[] =
    L"UPDATE GlobalSettings SET PeerToPeerKeyData = ? WHERE Container = 'Site'";
// The catalogue's type code of ServerConfig.SRPKey (165 varbinary, 173
// binary); no parameters.
constexpr wchar_t kSRPKeyColumnType[] =
    L"select c.xtype from syscolumns c, sysobjects o where o.name = 'ServerConfig' and c.name = 'SRPKey' and c.id = "
    L"o.id";
// The key text into a text SRPKey column. Two "?": the text, the server's Id.
constexpr wchar_t kSetSRPKeyText[] = L"UPDATE ServerConfig SET SRPKey = ? WHERE Id = ?";
// The server's counters back to 0, all but MsgsPending; no parameters.
inline std::wstring ResetGlobalStatsSql(int serverConfigId) {
  return L"UPDATE ServerStats SET MsgsForwarded=0, MsgsSent=0, MsgsExpired=0, MsgsFiltered=0 WHERE ServerConfigId = " +
         std::to_wstring(serverConfigId);
}

// The connector configuration data of a service instance. One "?": its Id.
constexpr wchar_t kSelectConnectorConfigData[] =
    L"SELECT Data FROM TulServiceInstanceData WHERE ServiceInstanceId = ?";
// The mail account of a server, by its ServiceName. One "?": the name.
constexpr wchar_t kSelectAppConfigCredentials[] =
    L"SELECT MailUserName, MailPassword, MailServer, MailPort FROM AppConfig where (select id from Serverconfig "
    L"where serviceName = ?) = ServerConfigID";
// The service-book application templates of one property related to a
// server. Two "?": the server's Id, the property id.
constexpr wchar_t kSelectServiceBookAppTemplates[] =
    L"SELECT template from SBAppTemplate as sbat JOIN RelationSBSC as rsbsc ON sbat.Id = rsbsc.SBAppTemplateId JOIN "
    L"ServerConfig as sc on sc.Id = rsbsc.ServerConfigId where sc.id = ? and sbat.PropertyId = ?";
