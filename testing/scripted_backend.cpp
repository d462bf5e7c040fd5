/*
 * Implements a fake database driver whose sessions answer statements from one mutex-guarded queue
 * of steps, plus scoped helpers that install a driver and make COM class creation fail. Each
 * Connect pops one queued failure and returns null while any are queued; otherwise it makes a
 * session that counts itself open for its lifetime. On Execute a session records the request, then
 * takes the next step or a default success. ScopedDriver swaps the process's driver and clears the
 * shared idle cache at both ends; ScopedCreationFailure routes one class ID to a factory returning
 * a file-wide HRESULT.
 */
#include "testing/scripted_backend.h"

#include <atomic>

#include "platform/ado/ado.h"
#include "platform/ado/idle_cache.h"
#include "platform/com/apartment.h"

namespace ado {
namespace {

// Read by FailCreation at each creation; it is one value for the whole process, so two live
// ScopedCreationFailure objects would both fail with the later one's code.
std::atomic<HRESULT> creationFailure{E_FAIL};

HRESULT FailCreation(REFIID, void** object) {
  if (object != nullptr) *object = nullptr;
  return creationFailure.load();
}

}  // namespace

class ScriptedDriver::Session final : public backend::Session {
 public:
  // The DBMS name is copied here, so a SetDbmsName after Connect leaves this session's Info
  // unchanged.
  explicit Session(ScriptedDriver* driver) : driver_(driver) {
    std::lock_guard<std::mutex> lock(driver_->mutex_);
    info_ = {{L"DBMS Name", driver_->dbms_}, {L"DBMS Version", L"1.0"}, {L"Driver Name", L"scripted"}};
    ++driver_->open_;
  }
  ~Session() override {
    std::lock_guard<std::mutex> lock(driver_->mutex_);
    --driver_->open_;
  }

  bool Execute(const backend::Request& request, backend::Response* response,
               backend::Diagnostics* diagnostics) override {
    Step step;
    {
      // The lock covers only recording the request and taking the step; results are moved into the
      // response after it is released.
      std::lock_guard<std::mutex> lock(driver_->mutex_);
      driver_->executed_.push_back(request.text);
      Recorded recorded{request.text, request.procedure, request.timeoutSeconds, {}};
      if (request.params != nullptr) recorded.params = *request.params;
      driver_->requests_.push_back(std::move(recorded));
      // An empty script answers ok (Step's default) with one result that has no row set and 0 rows
      // affected.
      if (driver_->steps_.empty()) {
        step.response.results.push_back(backend::Result{nullptr, 0});
      } else {
        step = std::move(driver_->steps_.front());
        driver_->steps_.pop_front();
      }
    }
    // Results and diagnostics are appended to whatever the caller passed in, not put in its place.
    for (backend::Result& result : step.response.results) response->results.push_back(std::move(result));
    response->notSent = step.response.notSent;
    if (diagnostics != nullptr) {
      diagnostics->insert(diagnostics->end(), step.diagnostics.begin(), step.diagnostics.end());
    }
    return step.ok;
  }
  bool BeginTransaction(backend::Diagnostics*) override { return true; }
  bool EndTransaction(bool, backend::Diagnostics*) override { return true; }
  // Reads the driver's flag on every call, so SetAlive also reaches sessions that are already
  // open.
  bool IsAlive() override {
    std::lock_guard<std::mutex> lock(driver_->mutex_);
    return driver_->alive_;
  }
  const std::vector<std::pair<std::wstring, std::wstring>>& Info() const override { return info_; }

 private:
  ScriptedDriver* driver_;
  std::vector<std::pair<std::wstring, std::wstring>> info_;
};

ScriptedDriver::ScriptedDriver() = default;
ScriptedDriver::~ScriptedDriver() = default;

// The connect string is recorded even for a connect that fails, while connects_ counts only
// successes; the login timeout is ignored.
std::unique_ptr<backend::Session> ScriptedDriver::Connect(const std::wstring& odbcString, int,
                                                          backend::Diagnostics* diagnostics) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    connectStrings_.push_back(odbcString);
    if (!connectFailures_.empty()) {
      if (diagnostics != nullptr) {
        diagnostics->insert(diagnostics->end(), connectFailures_.front().begin(), connectFailures_.front().end());
      }
      connectFailures_.pop_front();
      return nullptr;
    }
    ++connects_;
  }
  // Made outside the lock because the Session constructor takes the same non-recursive mutex.
  return std::make_unique<Session>(this);
}

void ScriptedDriver::SetDbmsName(const std::wstring& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  dbms_ = name;
}

void ScriptedDriver::FailNextConnect(backend::Diagnostics diagnostics) {
  std::lock_guard<std::mutex> lock(mutex_);
  connectFailures_.push_back(std::move(diagnostics));
}

void ScriptedDriver::Push(Step step) {
  std::lock_guard<std::mutex> lock(mutex_);
  steps_.push_back(std::move(step));
}

void ScriptedDriver::PushError(const std::string& sqlState, const std::wstring& message, std::int32_t nativeError,
                               bool notSent) {
  Step step;
  step.ok = false;
  step.response.notSent = notSent;
  step.diagnostics.push_back(backend::Diagnostic{sqlState, nativeError, message});
  Push(std::move(step));
}

// Rows affected is -1 here, against 0 in the empty-script default.
void ScriptedDriver::PushRows(std::shared_ptr<backend::RowSet> rows) {
  Step step;
  step.response.results.push_back(backend::Result{std::move(rows), -1});
  Push(std::move(step));
}

void ScriptedDriver::SetAlive(bool alive) {
  std::lock_guard<std::mutex> lock(mutex_);
  alive_ = alive;
}

int ScriptedDriver::Connects() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return connects_;
}

int ScriptedDriver::OpenSessions() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return open_;
}

std::vector<std::wstring> ScriptedDriver::Executed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return executed_;
}

std::vector<ScriptedDriver::Recorded> ScriptedDriver::Requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

std::vector<std::wstring> ScriptedDriver::ConnectStrings() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return connectStrings_;
}

// previous_ takes SetDriver's return, so the destructor can put back whatever driver was installed
// before.
ScopedDriver::ScopedDriver(backend::Driver* driver) : previous_(SetDriver(driver)) { IdleCache::Shared().Clear(); }

ScopedDriver::~ScopedDriver() {
  // The cache is emptied while this driver is still installed, before the previous one comes back.
  IdleCache::Shared().Clear();
  SetDriver(previous_);
}

// The code is stored before the factory is registered, so the very first creation through it
// already sees hr.
ScopedCreationFailure::ScopedCreationFailure(REFCLSID clsid, HRESULT hr) : clsid_(clsid) {
  RegisterAdoClasses();
  creationFailure.store(hr);
  ComRegisterClass(clsid_, &FailCreation);
}

ScopedCreationFailure::~ScopedCreationFailure() { RegisterAdoClass(clsid_); }

}  // namespace ado
