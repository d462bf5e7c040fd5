#include "configdb/sync/mail_rescan.h"

#include <memory>
#include <mutex>

#include "configdb/core/column_values.h"
#include "configdb/sync/id_list_statement.h"
#include "configdb/sync/sync_columns.h"
#include "configdb/sync/sync_statement.h"
#include "configdb/sync/sync_store.h"
#include "diagnostics/log.h"

bool SyncStore::RescanMbMailSync(int userId, std::list<MailRescanItem*>& out, int folderId) {
  static constexpr char kName[] = "PMDatabaseSQLImp::RescanMbMailSync";
  // The two DeliveryStatus values rescanned; each row is marked Filtered
  // with its own. A row in kDeleteStatus (one a read marks for deletion)
  // moves to the caller's folder.
  constexpr int kRescanStatus = 8;
  constexpr int kDeleteStatus = 16;
  std::lock_guard<std::mutex> rescan(rescanLock_);
  const auto peak = static_cast<std::int32_t>(PeakRecordId(kMbMailSyncTable));
  // The Ids handed out, by the Filtered value they are marked with.
  std::vector<std::int32_t> rescanned;
  std::vector<std::int32_t> deleted;
  bool found = false;
  // Appends an item for each row with an Id and keeps the Id to mark.
  const auto handOut = [&](ado::_RecordsetPtr& rows) {
    for (; !rows->GetEndOfFile(); rows->MoveNext()) {
      found = true;
      const auto id = PresentColumn(rows, 0);
      if (!id) continue;
      const auto status = PresentColumn(rows, 3);
      const bool isDeleted = status && VariantInt(*status) == kDeleteStatus;
      auto item = std::make_unique<MailRescanItem>();
      if (auto ref = PresentColumn(rows, 4)) item->VexRefId = VariantInt(*ref);
      if (auto messageStatus = PresentColumn(rows, 2)) item->MessageStatus = VariantInt(*messageStatus);
      if (isDeleted) {
        item->FolderId = folderId;
      } else {
        if (auto folder = PresentColumn(rows, 1)) item->FolderId = VariantInt(*folder);
        if (auto previous = PresentColumn(rows, 5)) item->PrevFolderId = VariantInt(*previous);
      }
      out.push_back(item.get());
      item.release();
      (isDeleted ? deleted : rescanned).push_back(VariantInt(*id));
    }
    return true;
  };
  const bool ran = RunSyncQuery(
      core_, kName, kRescanMbMailSync, false,
      {IntParameter(userId), IntParameter(peak), IntParameter(kRescanStatus), IntParameter(kDeleteStatus)}, handOut);
  if (!found) LogMessage(4, "%s, No Entries Found (userid %d)", kName, userId);
  // The items handed out before a walk that failed part-way are the
  // caller's too: their rows are marked all the same.
  const bool marked = RunForIdChunks(core_, kName, kMarkMbMailSyncFiltered, {IntParameter(kDeleteStatus)}, deleted) &&
                      RunForIdChunks(core_, kName, kMarkMbMailSyncFiltered, {IntParameter(kRescanStatus)}, rescanned);
  return ran && marked;
}
