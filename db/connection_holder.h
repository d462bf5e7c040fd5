// A scoped loan of one pooled connection for a database operation.
//
// ConnectionHolder borrows one connection from the process-wide pool
// (GetConnectionPool) when constructed and gives it back when released or
// destroyed, so every early return and every exception gives it back. A
// holder whose pool lends nothing holds null (the pool has logged why):
// callers test get() before use.
//
//   ConnectionHolder holder;                 // borrows now
//   if (holder.get() == nullptr) return false;
//   command->PutRefActiveConnection(holder->GetConnection());
//
// Thread safety: a holder belongs to one thread.
#pragma once

// The configuration database still reaches ComInitializer through this
// header.
#include "db/com_initializer.h"
#include "db/connection_item.h"

class ConnectionHolder {
 public:
  // lazy: hold nothing; otherwise GetConnectionPool().GetConnection().
  explicit ConnectionHolder(bool lazy = false);
  // Release(); nothing it throws leaves the destructor.
  ~ConnectionHolder();
  ConnectionHolder(const ConnectionHolder&) = delete;
  ConnectionHolder& operator=(const ConnectionHolder&) = delete;

  // Gives the held item back to the pool and holds nothing; false when
  // nothing was held, else the pool's result.
  bool Release();

  ConnectionItem* get() const { return item_; }
  ConnectionItem* operator->() const { return item_; }

 private:
  ConnectionItem* item_ = nullptr;
};
