// The SQL of the mail rescan of the sync store
// (configdb/sync/mail_rescan.cpp): the user's mail rows with a VexRefId,
// not yet filtered, at or below the mail peak and in DeliveryStatus 8 or 16
// (user, peak, 8, 16), and the mark that hands each out once: Filtered 16
// for a row in DeliveryStatus 16, else 8, set on the rows by Id once their
// items are in the caller's list.
//
// Constants; any thread.
#pragma once

constexpr wchar_t kRescanMbMailSync[] =
    L"SELECT Id, FolderID, MessageStatus, DeliveryStatus, VEXRefID, PrevFolderID FROM MbMailSync WHERE ( "
    L"UserConfigId = ? AND VEXRefID <> 0 AND Filtered = 0 AND Id <= ? AND  ( DeliveryStatus = ? OR DeliveryStatus = "
    L"? ) )";
// Completed with the Ids' placeholders (configdb/sync/id_list_statement.h);
// the Filtered value first.
constexpr wchar_t kMarkMbMailSyncFiltered[] = L"UPDATE MbMailSync SET Filtered = ? WHERE Id IN (";
