// A device object for tests of the records and of the configuration
// database: it implements the device interface (device/pager.h) without a
// mailbox, counts its own destruction in a counter the test owns, and keeps
// the statistics the database object writes to it.
//
//   int destroyed = 0;
//   auto* pager = new FakePager(&destroyed);   // or (&destroyed, true): trashed
//   ... pager->stats: (property, value) in call order; pager->saves
//
// Every mailbox operation answers with failure (Open with kMapiFailed); the
// user id, the trashed mark and the free integer are kept as the real object
// keeps them. Belongs to the test's thread.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "device/pager.h"

class FakePager : public Pager {
 public:
  explicit FakePager(int* destroyed = nullptr, bool trashed = false) : destroyed_(destroyed), trashed_(trashed) {}
  ~FakePager() override {
    if (destroyed_ != nullptr) ++*destroyed_;
  }

  int Open(IMsgStore*, bool, bool) override { return kMapiFailed; }
  void Close() override {}
  bool IsOpen() override { return false; }
  bool DeleteHandheldInfoFolder(IMsgStore*) override { return false; }
  bool Reset() override { return false; }
  bool EnableNotifications(PagerChangeListener*) override { return false; }
  void SetTrashed(bool trashed) override { trashed_ = trashed; }
  bool IsTrashed() override { return trashed_; }
  PagerImp* GetPagerImp() override { return nullptr; }
  std::int64_t GetMessageCreationTime() override { return 0; }
  void SetAuxValue(std::int32_t value) override { auxValue_ = value; }
  std::int32_t GetAuxValue() override { return auxValue_; }
  void SetUserId(std::int32_t userId) override { userId_ = userId; }
  std::int32_t GetUserId() override { return userId_; }
  bool SaveChanges() override { return false; }
  bool Refresh() override { return false; }
  bool Reload() override { return false; }
  bool LoadStats() override { return false; }
  bool SaveStats() override {
    ++saves;
    return true;
  }
  bool PingMailbox() override { return false; }

  bool SetHandheldStat6009(std::int32_t value) override { return Stat(0x6009, value); }
  bool SetHandheldStat6008(std::int32_t value) override { return Stat(0x6008, value); }
  bool SetHandheldStat600A(std::int32_t value) override { return Stat(0x600A, value); }
  bool SetHandheldStat6005(std::int32_t value) override { return Stat(0x6005, value); }
  bool SetHandheldStat6006(std::int32_t value) override { return Stat(0x6006, value); }

  bool SetRichContentEnabled(bool) override { return false; }
  bool SetRichContentInlineEnabled(bool) override { return false; }
  bool SetRichContentTrainingFileId(std::int32_t) override { return false; }

  std::vector<std::pair<int, std::int32_t>> stats;
  int saves = 0;

 private:
  bool Stat(int property, std::int32_t value) {
    stats.emplace_back(property, value);
    return true;
  }

  int* destroyed_;
  bool trashed_;
  std::int32_t auxValue_ = 0;
  std::int32_t userId_ = 0;
};
