/*
 * Builds a statement ending in one placeholder per id and runs it over the ids in chunks of at
 * most kIdsPerStatement.
 */
#include "configdb/sync/id_list_statement.h"

#include <algorithm>

std::wstring IdListStatement(std::wstring_view head, std::size_t count) {
  std::wstring sql(head);
  sql.reserve(head.size() + 2 * count + 1);
  for (std::size_t i = 0; i < count; ++i) sql.append(i == 0 ? L"?" : L",?");
  sql += L')';
  return sql;
}

bool RunForIdChunks(QueryCore& core, const char* name, std::wstring_view head,
                    const std::vector<SyncParameter>& leading, const std::vector<std::int32_t>& ids) {
  std::wstring sql;
  std::vector<SyncParameter> parameters;
  for (std::size_t start = 0; start < ids.size(); start += kIdsPerStatement) {
    const std::size_t count = std::min(kIdsPerStatement, ids.size() - start);
    // The text is built for the first chunk and again only for a shorter last one: 2500 ids run as
    // 1000, 1000, then 500, and the text is built twice.
    if (sql.empty() || count != kIdsPerStatement) sql = IdListStatement(head, count);
    parameters.assign(leading.begin(), leading.end());
    for (std::size_t i = start; i < start + count; ++i) parameters.push_back(IntParameter(ids[i]));
    if (!RunSyncStatement(core, name, sql.c_str(), parameters)) return false;
  }
  return true;
}
