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

  // Every accessor fails (0 for those that return the value), but the
  // long values written to the statistics are kept.
#define MORVALE_FAKE_ANSWER(rule, name, store, tag) \
  MORVALE_PAGER_SIGNATURE_##rule(name) override { MORVALE_FAKE_BODY_##rule(store, tag) }
#define MORVALE_FAKE_BODY_B_SIZE(store, tag) return false;
#define MORVALE_FAKE_BODY_B_GET(store, tag) return false;
#define MORVALE_FAKE_BODY_B_SET(store, tag) return false;
#define MORVALE_FAKE_BODY_S_SIZE(store, tag) return false;
#define MORVALE_FAKE_BODY_S_GET(store, tag) return false;
#define MORVALE_FAKE_BODY_S_SET(store, tag) return false;
#define MORVALE_FAKE_BODY_S_SET_TWIN(store, tag) return false;
#define MORVALE_FAKE_BODY_W_GET(store, tag) return false;
#define MORVALE_FAKE_BODY_W_SET(store, tag) return false;
#define MORVALE_FAKE_BODY_W_SET_TWIN(store, tag) return false;
#define MORVALE_FAKE_BODY_F_GET(store, tag) return false;
#define MORVALE_FAKE_BODY_F_SET(store, tag) return false;
#define MORVALE_FAKE_BODY_L_GET(store, tag) return false;
#define MORVALE_FAKE_BODY_LONG_SET(store, tag) return Kept(MORVALE_FAKE_##store, tag, value);
#define MORVALE_FAKE_BODY_I64_GET(store, tag) return false;
#define MORVALE_FAKE_BODY_I64_SET(store, tag) return false;
#define MORVALE_FAKE_BODY_T_GET(store, tag) return false;
#define MORVALE_FAKE_BODY_T_SET(store, tag) return false;
#define MORVALE_FAKE_BODY_T_RET(store, tag) return 0;
#define MORVALE_FAKE_BODY_N_INC(store, tag) return false;
#define MORVALE_FAKE_BODY_N_GET(store, tag) return false;
#define MORVALE_FAKE_BODY_N_RET(store, tag) return 0;
#define MORVALE_FAKE_BODY_L_RET(store, tag) return 0;
#define MORVALE_FAKE_BODY_L_RET64(store, tag) return 0;
#define MORVALE_FAKE_BODY_L_FLAGVAL(store, tag) return false;
#define MORVALE_FAKE_BODY_L_BYTE(store, tag) return false;
#define MORVALE_FAKE_BODY_L_BYTESET(store, tag) return false;
#define MORVALE_FAKE_BODY_LS_SET(store, tag) return false;
#define MORVALE_FAKE_BODY_LISTS_GET(store, tag) return false;
#define MORVALE_FAKE_BODY_R_GET_FLAG(store, tag) return false;
#define MORVALE_FAKE_BODY_R_GET_INT(store, tag) return false;
#define MORVALE_FAKE_BODY_R_SET_FLAG(store, tag) return false;
#define MORVALE_FAKE_BODY_R_SET_INT(store, tag) return false;
#define MORVALE_FAKE_BODY_KEYDATE_IS(store, tag) return false;
#define MORVALE_FAKE_BODY_KEYDATE_SET(store, tag) (void)changed;
#define MORVALE_FAKE_BODY_KEY_KIND_GET(store, tag) return false;
#define MORVALE_FAKE_BODY_KEY_KIND_SET(store, tag) return false;
#define MORVALE_FAKE_BODY_CERT_SAVE(store, tag) return false;
#define MORVALE_FAKE_BODY_CERT_LOAD(store, tag) return false;
#define MORVALE_FAKE_BODY_ENTRY_ID(store, tag) return false;
#define MORVALE_FAKE_Config false
#define MORVALE_FAKE_Stats true
#define MORVALE_FAKE_Record false
#define MORVALE_FAKE_None false
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
  MORVALE_PAGER_ACCESSORS(MORVALE_FAKE_ANSWER)
#pragma GCC diagnostic pop

  std::vector<std::pair<int, std::int32_t>> stats;
  int saves = 0;

 private:
  // Keeps a long written to the statistics as (property id, value).
  bool Kept(bool statistics, unsigned long tag, std::int32_t value) {
    if (!statistics) return false;
    stats.emplace_back(static_cast<int>(tag >> 16), value);
    return true;
  }

  int* destroyed_;
  bool trashed_;
  std::int32_t auxValue_ = 0;
  std::int32_t userId_ = 0;
};
