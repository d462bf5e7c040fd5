#include "platform/mapi/internal/notifications.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <iterator>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/mapi/internal/database.h"

namespace mapi_internal {

struct NotificationHub::State {
  struct Registration {
    std::int64_t object;
    ULONG objectType;
    std::string entryId;
    std::string parentId;
    ULONG eventMask;
    IMAPIAdviseSink* sink;
    std::int64_t seenVersion;
  };

  std::string path;
  std::mutex lock;
  std::condition_variable wake;
  bool stop = false;
  // A registration came since the dispatcher took the objects to look at:
  // its next look reads the counts whether or not the file changed since.
  bool added = false;
  ULONG nextConnection = 1;
  std::map<ULONG, Registration> registrations;
  std::deque<ULONG> queue;  // connections with a notification due
  // The dispatcher has let go of everything but this state: joining its
  // thread takes no wait beyond its return.
  std::atomic<bool> ended{false};

  // Queues a notification for every registration of `object` that has not
  // seen `version`. Called with `lock` held.
  void Raise(std::int64_t object, std::int64_t version) {
    for (auto& [connection, registration] : registrations) {
      if (registration.object != object || version <= registration.seenVersion) continue;
      registration.seenVersion = version;
      if ((registration.eventMask & fnevObjectModified) != 0) queue.push_back(connection);
    }
  }
};

namespace {

// A dispatcher of a hub that was destroyed, still to be joined.
struct ReleasedDispatcher {
  std::thread thread;
  std::shared_ptr<const std::atomic<bool>> ended;  // the flag of the hub's state
};

// The dispatchers of hubs that were destroyed, still to be joined. Never
// destroyed, so that a list not yet joined at exit ends nothing.
std::mutex releasedLock;
std::vector<ReleasedDispatcher>& Released() {
  static auto* released = new std::vector<ReleasedDispatcher>;
  return *released;
}

void Join(std::vector<ReleasedDispatcher>& dispatchers) {
  for (ReleasedDispatcher& dispatcher : dispatchers) {
    if (dispatcher.thread.get_id() == std::this_thread::get_id()) {
      dispatcher.thread.detach();  // ends when the callback that called this returns
    } else {
      dispatcher.thread.join();
    }
  }
}

}  // namespace

void JoinReleasedDispatchers() {
  std::vector<ReleasedDispatcher> dispatchers;
  {
    std::lock_guard<std::mutex> hold(releasedLock);
    dispatchers.swap(Released());
  }
  Join(dispatchers);
}

NotificationHub::NotificationHub(std::string path) : state_(std::make_shared<State>()) {
  state_->path = std::move(path);
  thread_ = std::thread(&NotificationHub::Run, state_);
}

NotificationHub::~NotificationHub() {
  std::vector<IMAPIAdviseSink*> sinks;
  {
    std::lock_guard<std::mutex> hold(state_->lock);
    state_->stop = true;
    for (auto& [connection, registration] : state_->registrations) sinks.push_back(registration.sink);
    state_->registrations.clear();
    state_->queue.clear();
  }
  state_->wake.notify_all();
  // Never waits: a callback in progress may be waiting for a lock of the
  // thread that let the session go (or be that thread). The dispatcher ends
  // by itself once the callback returns; it owns the state it uses. The
  // end of a later hub joins it once it has ended (which then takes no
  // wait), so that a program that stays initialised while sessions come
  // and go keeps no thread of each; the last MAPIUninitialize joins those
  // left, and after that call nothing would.
  if (Initializations() > 0) {
    std::vector<ReleasedDispatcher> ended;
    {
      std::lock_guard<std::mutex> hold(releasedLock);
      auto& released = Released();
      const auto endedFrom = std::stable_partition(
          released.begin(), released.end(),
          [](const ReleasedDispatcher& dispatcher) { return !dispatcher.ended->load(); });
      ended.assign(std::make_move_iterator(endedFrom), std::make_move_iterator(released.end()));
      released.erase(endedFrom, released.end());
      released.push_back(
          {std::move(thread_), std::shared_ptr<const std::atomic<bool>>(state_, &state_->ended)});
    }
    Join(ended);
  } else {
    thread_.detach();
  }
  for (IMAPIAdviseSink* sink : sinks) sink->Release();
}

ULONG NotificationHub::Advise(std::int64_t object, ULONG objectType, std::string entryId,
                              std::string parentId, ULONG eventMask, IMAPIAdviseSink* sink,
                              std::int64_t version) {
  sink->AddRef();
  std::lock_guard<std::mutex> hold(state_->lock);
  const ULONG connection = state_->nextConnection++;
  state_->registrations.emplace(
      connection, State::Registration{object, objectType, std::move(entryId), std::move(parentId),
                                      eventMask, sink, version});
  state_->added = true;
  state_->wake.notify_all();  // the dispatcher starts looking at the file
  return connection;
}

bool NotificationHub::Unadvise(ULONG connection) {
  IMAPIAdviseSink* sink = nullptr;
  {
    std::lock_guard<std::mutex> hold(state_->lock);
    auto found = state_->registrations.find(connection);
    if (found == state_->registrations.end()) return false;
    sink = found->second.sink;
    state_->registrations.erase(found);
  }
  sink->Release();
  return true;
}

void NotificationHub::Saved(std::int64_t object, std::int64_t version) {
  {
    std::lock_guard<std::mutex> hold(state_->lock);
    state_->Raise(object, version);
    if (state_->queue.empty()) return;
  }
  state_->wake.notify_all();
}

namespace {

// Reads the save counts of `objects` when the file changed since the last
// look; false when it did not (or cannot be read now: the next look then
// reads them again).
bool ReadVersions(const std::string& path, std::unique_ptr<Database>* db, std::int64_t* dataVersion,
                  const std::vector<std::int64_t>& objects,
                  std::vector<std::pair<std::int64_t, std::int64_t>>* versions) {
  Failure failure;
  if (*db == nullptr && FAILED(Database::Open(path, false, db, &failure))) return false;
  Database::Operation operation(**db);  // one state of the file
  Statement changed;
  bool row = false;
  if (FAILED((*db)->Prepare("PRAGMA data_version", &changed, &failure)) ||
      FAILED(changed.Step(&row, &failure)) || !row) {
    return false;
  }
  const std::int64_t now = changed.Int(0);
  if (now == *dataVersion) return false;
  for (std::int64_t object : objects) {
    Statement read;
    if (FAILED((*db)->Prepare("SELECT version FROM objects WHERE id = ?", &read, &failure))) {
      return false;
    }
    read.Bind(1, object);
    if (FAILED(read.Step(&row, &failure))) return false;
    if (row) versions->emplace_back(object, read.Int(0));
  }
  *dataVersion = now;
  return true;
}

}  // namespace

void NotificationHub::Run(std::shared_ptr<State> state) {
  using Clock = std::chrono::steady_clock;
  const auto interval = std::chrono::milliseconds(kMapiNotificationPollMilliseconds);
  std::unique_ptr<Database> db;
  std::int64_t dataVersion = -1;
  Clock::time_point nextLook = Clock::now();

  std::unique_lock<std::mutex> lock(state->lock);
  while (!state->stop) {
    if (state->queue.empty()) {
      if (state->registrations.empty()) {
        state->wake.wait(lock);
        continue;
      }
      if (Clock::now() < nextLook) {
        state->wake.wait_until(lock, nextLook);
        continue;
      }
      // A save of a newly watched object may be in the file state the last
      // look read already, while that look did not read its count.
      if (state->added) dataVersion = -1;
      state->added = false;
      std::vector<std::int64_t> objects;
      for (const auto& [connection, registration] : state->registrations) {
        objects.push_back(registration.object);
      }
      lock.unlock();
      std::vector<std::pair<std::int64_t, std::int64_t>> versions;
      ReadVersions(state->path, &db, &dataVersion, objects, &versions);
      lock.lock();
      for (const auto& [object, version] : versions) state->Raise(object, version);
      nextLook = Clock::now() + interval;
      continue;
    }

    const ULONG connection = state->queue.front();
    state->queue.pop_front();
    auto found = state->registrations.find(connection);
    if (found == state->registrations.end()) continue;  // unadvised meanwhile
    IMAPIAdviseSink* sink = found->second.sink;
    std::string entryId = found->second.entryId;
    std::string parentId = found->second.parentId;
    const ULONG objectType = found->second.objectType;
    sink->AddRef();
    lock.unlock();

    NOTIFICATION notification{};
    notification.ulEventType = fnevObjectModified;
    notification.info.obj.cbEntryID = static_cast<ULONG>(entryId.size());
    notification.info.obj.lpEntryID = reinterpret_cast<LPENTRYID>(entryId.data());
    notification.info.obj.ulObjType = objectType;
    notification.info.obj.cbParentID = static_cast<ULONG>(parentId.size());
    notification.info.obj.lpParentID =
        parentId.empty() ? nullptr : reinterpret_cast<LPENTRYID>(parentId.data());
    sink->OnNotify(1, &notification);
    sink->Release();

    lock.lock();
  }
  lock.unlock();
  db.reset();
  state->ended.store(true);
}

}  // namespace mapi_internal
