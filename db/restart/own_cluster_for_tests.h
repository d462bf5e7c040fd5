// A PostgreSQL cluster of one test's own, for the tests that restart or
// freeze the server: no other test can meet its outages, so ctest may run
// them beside the rest. It is made with the script named by
// MORVALE_TEST_PG_SCRIPT (scripts/pg-cluster) in a fresh folder below /tmp
// and removed when the object goes. Should the test process die first, a
// small guard process it leaves behind thaws and removes the cluster.
//
// FrozenServer keeps the server's processes stopped for its lifetime: a
// server that holds its connections and answers nothing. It thaws the
// server on every way out of the scope, a failed assertion's included.
//
// OwnClusterTest is the fixture: a cluster, a pool the test makes on it
// with its settings in a registry of the test's own, and the test's thread
// in the multithreaded apartment. Without MORVALE_TEST_PG_SCRIPT the test
// is skipped (failed under CI=true).
//
// One thread at a time; tests create it in SetUp and drop it in TearDown.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "db/connection_pool.h"
#include "platform/com/apartment.h"
#include "testing/postgres.h"
#include "testing/registry_fixture.h"

extern char** environ;

class OwnCluster {
 public:
  OwnCluster() = default;
  ~OwnCluster() {
    if (!started_) return;
    Run("stop");
    rmdir(parent_.c_str());
    // Tells the guard that nothing is left to do (should the word not get
    // through, its stop finds no cluster and does nothing).
    [[maybe_unused]] const ssize_t told = write(guard_, "done\n", 5);
    close(guard_);
    waitpid(guardPid_, nullptr, 0);
  }
  OwnCluster(const OwnCluster&) = delete;
  OwnCluster& operator=(const OwnCluster&) = delete;

  // The script's path, or null when the environment names none.
  static const char* Script() { return std::getenv("MORVALE_TEST_PG_SCRIPT"); }

  // Makes and starts the cluster; false with the reason in *error.
  bool Start(std::string* error) {
    script_ = Script() != nullptr ? Script() : "";
    char parent[] = "/tmp/morvale-own-pg-XXXXXX";
    if (script_.empty() || mkdtemp(parent) == nullptr) {
      *error = "no script or no folder for a cluster";
      return false;
    }
    parent_ = parent;
    // The server may run as another user, who must reach the folder.
    chmod(parent, 0755);
    dir_ = parent_ + "/cluster";
    if (!StartGuard()) {
      rmdir(parent);
      *error = "the guard process could not be started";
      return false;
    }
    started_ = true;  // from here on, stop removes whatever start made
    const std::string command = Quoted(script_) + " start " + Quoted(dir_);
    FILE* out = popen(command.c_str(), "r");
    if (out == nullptr) {
      *error = "could not run " + command;
      return false;
    }
    char line[1024] = {};
    const bool read = std::fgets(line, sizeof line, out) != nullptr;
    const int status = pclose(out);
    std::string text = read ? line : "";
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (status != 0 || text.empty()) {
      *error = command + " failed";
      return false;
    }
    odbc_.assign(text.begin(), text.end());
    return true;
  }

  // The cluster's ODBC connection string (the postgres database).
  const std::wstring& odbc() const { return odbc_; }
  // Stops the server and starts it again on the same port.
  bool Restart() const { return Run("restart"); }
  bool Freeze() const { return Run("freeze"); }
  bool Thaw() const { return Run("thaw"); }

 private:
  static std::string Quoted(const std::string& text) { return "'" + text + "'"; }
  bool Run(const char* command) const {
    const std::string line = Quoted(script_) + " " + command + " " + Quoted(dir_) + " >/dev/null";
    return std::system(line.c_str()) == 0;
  }
  // A shell that waits on a pipe only this process writes to: "done" when
  // the cluster is gone, or the end of the pipe when the process died.
  bool StartGuard() {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[0], 0);
    // Nothing of the test's own output is held open by it.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const std::string body = "read -r word; [ \"$word\" = done ] || { \"$0\" stop \"$1\"; rmdir \"$2\"; }";
    const char* argv[] = {"sh", "-c", body.c_str(), script_.c_str(), dir_.c_str(), parent_.c_str(), nullptr};
    const int rc = posix_spawn(&guardPid_, "/bin/sh", &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(ends[0]);
    if (rc != 0) {
      close(ends[1]);
      return false;
    }
    guard_ = ends[1];
    return true;
  }

  std::string script_;
  std::string parent_;
  std::string dir_;
  std::wstring odbc_;
  bool started_ = false;
  int guard_ = -1;
  pid_t guardPid_ = -1;
};

class FrozenServer {
 public:
  explicit FrozenServer(const OwnCluster& cluster) : cluster_(cluster) { frozen_ = cluster_.Freeze(); }
  ~FrozenServer() { cluster_.Thaw(); }
  FrozenServer(const FrozenServer&) = delete;
  FrozenServer& operator=(const FrozenServer&) = delete;
  bool frozen() const { return frozen_; }

 private:
  const OwnCluster& cluster_;
  bool frozen_ = false;
};

class OwnClusterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (OwnCluster::Script() == nullptr) {
      if (morvale::testing::InContinuousIntegration()) FAIL() << "CI=true but MORVALE_TEST_PG_SCRIPT names no script";
      GTEST_SKIP() << "MORVALE_TEST_PG_SCRIPT names no cluster script (README: the tests against PostgreSQL)";
    }
    std::string error;
    ASSERT_TRUE(cluster_.Start(&error)) << error;
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    initialized_ = true;
  }
  void TearDown() override {
    pool_.reset();
    if (initialized_) CoUninitialize();
  }

  // Makes pool_ with these values of the database settings key (lines of
  // a registry file, such as "\"ConnectionTimeOut\"=dword:00000005\n").
  void MakePool(const std::string& settings) {
    registry_.WriteRoot("HKLM",
                        "[HKEY_LOCAL_MACHINE\\Software\\Quillon\\Quorrel Dazadevari Server\\Database]\n" +
                            settings);
    pool_ = std::make_unique<ConnectionPool>();
  }

  // Runs a statement on a borrowed item; throws its _com_error.
  static void Run(ConnectionItem* item, const wchar_t* sql, LONG timeout = 30) {
    ado::_CommandPtr command = item->GetCommand();
    command->PutCommandText(_bstr_t(sql));
    command->PutCommandType(ado::adCmdText);
    command->PutCommandTimeout(timeout);
    command->Execute(nullptr, nullptr, ado::adExecuteNoRecords);
  }
  static LONG Scalar(ConnectionItem* item, const wchar_t* sql) {
    ado::_CommandPtr command = item->GetCommand();
    command->PutCommandText(_bstr_t(sql));
    command->PutCommandType(ado::adCmdText);
    ado::_RecordsetPtr rows = command->Execute(nullptr, nullptr, ado::adCmdText);
    return static_cast<INT>(rows->GetFields()->GetItem(_variant_t(0))->GetValue());
  }

  morvale::testing::ScopedRegistryDirectory registry_;
  OwnCluster cluster_;
  std::unique_ptr<ConnectionPool> pool_;

 private:
  bool initialized_ = false;
};
