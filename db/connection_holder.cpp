/*
 * Lends one pool connection to a scope and gives it back through the pool once, on Release or
 * destruction.
 */
#include "db/connection_holder.h"

#include "db/connection_pool.h"

ConnectionHolder::ConnectionHolder(bool lazy) {
  if (!lazy) item_ = GetConnectionPool().GetConnection();
}

ConnectionHolder::~ConnectionHolder() {
  try {
    Release();
  } catch (...) {
  }
}

bool ConnectionHolder::Release() {
  if (item_ == nullptr) return false;
  ConnectionItem* item = item_;
  item_ = nullptr;
  return GetConnectionPool().ReleaseConnection(item);
}
