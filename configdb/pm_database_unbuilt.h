// PMDatabaseUnbuilt: the operations of the configuration database that no
// built part of this system provides yet, in one place between the
// interface (configdb/pm_database.h) and the implementation
// (configdb/pm_database_sql_imp.h). Each answers with the failure value of
// its type (false, 0, -1 for the Check and counting operations, null,
// empty) and touches nothing.
//
// They are grouped by the store that will build them. Every stub closes its
// slot to overriding: building an operation means deleting its line here
// and declaring it in the implementation, so the count of closed slots in
// this file (one keyword per line, nothing else spells it) is what is left.
//
// Threads: any thread; nothing is kept.
#pragma once

#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "configdb/pm_database.h"

class PMDatabaseUnbuilt : public PMDatabase {
 public:
  // The server store: the check of a key against the server's.
  int CheckAuthenticationKey(const void*, std::uint32_t) final { return -1; }

 protected:
  ~PMDatabaseUnbuilt() override = default;
};
