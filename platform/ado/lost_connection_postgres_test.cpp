// Connections lost around a statement, against the real PostgreSQL test
// server: a statement runs again on a new connection only when its own
// connection was found dead before it was sent, never when the connection
// failed after the server may have run it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/ado/ado.h"
#include "platform/ado/idle_cache.h"
#include "testing/test_database.h"

namespace ado {
namespace {

using morvale::testing::DatabaseTest;
using Steady = std::chrono::steady_clock;

// A relay on 127.0.0.1 between the driver and the server. Once a client
// has sent `marker`, the relay still passes on what that client sends but
// keeps back every byte the server answers it, until CutClient closes that
// client's side: a connection lost after the server ran a statement and
// before its answer arrived. Later connections are relayed as they are.
class AnswerKeepingRelay {
 public:
  AnswerKeepingRelay(int serverPort, std::string marker) : serverPort_(serverPort), marker_(std::move(marker)) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = Loopback(0);
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener_, 8);
    socklen_t length = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    if (pipe(wake_) != 0) wake_[0] = wake_[1] = -1;
    thread_ = std::thread([this] { Loop(); });
  }
  ~AnswerKeepingRelay() {
    stop_ = true;
    Wake();
    thread_.join();
    for (int fd : {listener_, wake_[0], wake_[1]}) close(fd);
  }
  AnswerKeepingRelay(const AnswerKeepingRelay&) = delete;
  AnswerKeepingRelay& operator=(const AnswerKeepingRelay&) = delete;

  int port() const { return port_; }
  bool MarkerSeen() const { return marked_.load(); }
  void CutClient() {
    cut_ = true;
    Wake();
  }

 private:
  struct Pair {
    int client;
    int server;
    std::string tail;  // the client's last bytes, for a marker sent in two pieces
    bool marked = false;
  };

  static sockaddr_in Loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    return address;
  }
  void Wake() {
    const char byte = 0;
    if (write(wake_[1], &byte, 1) != 1) return;
  }
  static void Close(Pair& pair) {
    close(pair.client);
    close(pair.server);
    pair.client = pair.server = -1;
  }
  static bool Forward(int to, const char* data, ssize_t size) {
    while (size > 0) {
      const ssize_t sent = send(to, data, static_cast<std::size_t>(size), MSG_NOSIGNAL);
      if (sent <= 0) return false;
      data += sent;
      size -= sent;
    }
    return true;
  }

  void Loop() {
    std::vector<Pair> pairs;
    while (!stop_) {
      std::vector<pollfd> watched = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      for (const Pair& pair : pairs) {
        watched.push_back({pair.client, POLLIN, 0});
        watched.push_back({pair.server, POLLIN, 0});
      }
      if (poll(watched.data(), watched.size(), -1) < 0) continue;
      if (watched[1].revents != 0) {
        char byte;
        if (read(wake_[0], &byte, 1) != 1) continue;
      }
      if (cut_.exchange(false)) {
        for (Pair& pair : pairs) {
          if (pair.marked) Close(pair);
        }
      }
      for (std::size_t i = 0; i < pairs.size(); ++i) {
        Pair& pair = pairs[i];
        char buffer[16384];
        if (pair.client >= 0 && watched[2 + 2 * i].revents != 0) {
          const ssize_t got = recv(pair.client, buffer, sizeof buffer, 0);
          if (got > 0) {
            // Marked before the bytes go on: the server may run the
            // statement, and the test see its row, as soon as they do.
            pair.tail.append(buffer, static_cast<std::size_t>(got));
            if (!marked_.load() && pair.tail.find(marker_) != std::string::npos) {
              pair.marked = true;
              marked_ = true;
            }
            if (pair.tail.size() > marker_.size()) pair.tail.erase(0, pair.tail.size() - marker_.size());
          }
          if (got <= 0 || !Forward(pair.server, buffer, got)) {
            Close(pair);
            continue;
          }
        }
        if (pair.client >= 0 && watched[3 + 2 * i].revents != 0) {
          const ssize_t got = recv(pair.server, buffer, sizeof buffer, 0);
          if (got <= 0 || (!pair.marked && !Forward(pair.client, buffer, got))) Close(pair);
        }
      }
      std::erase_if(pairs, [](const Pair& pair) { return pair.client < 0; });
      if (watched[0].revents != 0) {
        const int client = accept(listener_, nullptr, nullptr);
        const int server = socket(AF_INET, SOCK_STREAM, 0);
        const sockaddr_in address = Loopback(serverPort_);
        if (client >= 0 && connect(server, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
          pairs.push_back(Pair{client, server, {}});
        } else {
          close(client);
          close(server);
        }
      }
    }
    for (Pair& pair : pairs) Close(pair);
  }

  const int serverPort_;
  const std::string marker_;
  int listener_ = -1;
  int port_ = 0;
  int wake_[2] = {-1, -1};
  std::atomic<bool> stop_{false};
  std::atomic<bool> cut_{false};
  std::atomic<bool> marked_{false};
  std::thread thread_;
};

// The value of `keyword` in an ODBC connection string ("" when absent).
std::string OdbcValue(const std::string& odbc, const std::string& keyword) {
  const std::string key = keyword + "=";
  std::size_t at = 0;
  while ((at = odbc.find(key, at)) != std::string::npos) {
    if (at == 0 || odbc[at - 1] == ';') {
      const std::size_t end = odbc.find(';', at);
      return odbc.substr(at + key.size(), end == std::string::npos ? std::string::npos : end - at - key.size());
    }
    at += key.size();
  }
  return {};
}

class LostConnectionPostgres : public DatabaseTest {
 protected:
  static void SetUpTestSuite() {
    RegisterAdoClasses();
    DatabaseTest::SetUpTestSuite();
  }
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    DatabaseTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    IdleCache::Shared().Clear();
    std::string error;
    ASSERT_TRUE(database().Execute("DROP TABLE IF EXISTS Written; CREATE TABLE Written (n int)", &error)) << error;
  }
  void TearDown() override {
    IdleCache::Shared().Clear();
    CoUninitialize();
  }

  // The test database's ODBC string, at `port` when given.
  static std::wstring Odbc(int port = 0) {
    std::string odbc = database().odbc_connection_string();
    if (port != 0) {
      const std::string old = "Port=" + OdbcValue(odbc, "Port");
      odbc.replace(odbc.find(old), old.size(), "Port=" + std::to_string(port));
    }
    return std::wstring(odbc.begin(), odbc.end());
  }
  static _ConnectionPtr Open(const std::wstring& connectionString) {
    _ConnectionPtr connection;
    EXPECT_TRUE(SUCCEEDED(connection.CreateInstance(CLSID_Connection)));
    connection->Open(_bstr_t(connectionString.c_str()), _bstr_t(L""), _bstr_t(L""));
    return connection;
  }
  static LONG Scalar(_Connection* connection, const wchar_t* sql) {
    _RecordsetPtr rows = connection->Execute(_bstr_t(sql), nullptr);
    return static_cast<INT>(rows->GetFields()->GetItem(_variant_t(0))->GetValue());
  }
};

// The session of a reused connection, ended by the server after the
// connection left the idle cache and before its statement: the statement
// is not sent on it, and runs once on a new session.
TEST_F(LostConnectionPostgres, AStatementFindingItsSessionEndedRunsOnceOnANewOne) {
  _ConnectionPtr killer = Open(Odbc());
  _ConnectionPtr first = Open(Odbc());
  const LONG pid = Scalar(first, L"SELECT pg_backend_pid()");
  first->Close();
  _ConnectionPtr reused = Open(Odbc());  // the same session, from the cache
  // Returns once the session's process has ended.
  ASSERT_EQ(Scalar(killer, (L"SELECT pg_terminate_backend(" + std::to_wstring(pid) + L", 10000)::int").c_str()), 1);

  reused->Execute(_bstr_t(L"INSERT INTO Written VALUES (1)"), nullptr);

  EXPECT_NE(Scalar(reused, L"SELECT pg_backend_pid()"), pid);
  EXPECT_EQ(Scalar(killer, L"SELECT count(*)::int FROM Written"), 1);
}

// The server commits an INSERT and the connection is lost before its answer
// arrives: the statement is not sent again, and the caller learns that its
// outcome is unknown.
TEST_F(LostConnectionPostgres, AnInsertWhoseAnswerIsLostRunsOnceAndItsOutcomeIsUnknown) {
  const std::string serverPort = OdbcValue(database().odbc_connection_string(), "Port");
  ASSERT_FALSE(serverPort.empty());
  AnswerKeepingRelay relay(std::stoi(serverPort), "INSERT INTO Written");
  const std::wstring relayed = Odbc(relay.port());
  Open(relayed)->Close();
  _ConnectionPtr reused = Open(relayed);  // from the cache, as the utility's connections are
  _ConnectionPtr direct = Open(Odbc());

  HRESULT raised = S_OK;
  std::wstring description;
  std::thread writer([&] {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    try {
      reused->Execute(_bstr_t(L"INSERT INTO Written VALUES (1)"), nullptr);
    } catch (const _com_error& e) {
      raised = e.Error();
      const wchar_t* text = e.Description();
      description = text != nullptr ? text : L"";
    }
    CoUninitialize();
  });
  // Cut once the row is committed.
  const Steady::time_point end = Steady::now() + std::chrono::seconds(60);
  LONG rows = 0;
  while (rows == 0 && Steady::now() < end) {
    rows = Scalar(direct, L"SELECT count(*)::int FROM Written");
    if (rows == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(relay.MarkerSeen());
  relay.CutClient();
  writer.join();

  EXPECT_EQ(rows, 1);
  EXPECT_EQ(raised, kTransactionInDoubt) << std::hex << raised;
  EXPECT_NE(description.find(L"unknown"), std::wstring::npos);
  EXPECT_EQ(Scalar(direct, L"SELECT count(*)::int FROM Written"), 1);
  reused->Close();
  EXPECT_EQ(IdleCache::Shared().Size(), 0u);
}

}  // namespace
}  // namespace ado
