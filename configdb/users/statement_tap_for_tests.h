// StatementTap: the ODBC driver behind the ADO objects, with every request
// it runs written down, for the tests that check which statement a writer
// sent to PostgreSQL and with which parameters.
//
//   class MyTest : public TappedUserRowsTest {};
//   TEST_F(MyTest, X) {
//     Tap().Take();                                   // forget what came before
//     database_->SetCalendarEnableState(pager, 3);
//     std::vector<SentStatement> sent = Tap().Take();  // text and parameters
//   }
//
// The tap has to stand behind the ADO objects before a connection is made:
// TappedUserRowsTest puts it there for its whole suite, ahead of the pool
// the suite's fixture brings up, and takes it away after the pool is gone.
// Parameters are described as text: a number in decimal, 'narrow' and
// N'wide' texts, 0x and hex digits for bytes, a timestamp as
// YYYY-MM-DD hh:mm:ss, NULL.
//
// The tap is locked: any thread may run statements through it; the test
// reads it on its own thread.
#pragma once

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "configdb/users/user_rows_for_tests.h"
#include "platform/ado/backend.h"
#include "platform/ado/odbc_backend.h"
#include "testing/scripted_backend.h"

struct SentStatement {
  std::wstring text;
  std::vector<std::string> parameters;
};

class StatementTap final : public ado::backend::Driver {
 public:
  std::unique_ptr<ado::backend::Session> Connect(const std::wstring& odbcString, int loginTimeoutSeconds,
                                                 ado::backend::Diagnostics* diagnostics) override {
    std::unique_ptr<ado::backend::Session> inner =
        ado::backend::OdbcDriver().Connect(odbcString, loginTimeoutSeconds, diagnostics);
    if (!inner) return nullptr;
    return std::make_unique<Session>(this, std::move(inner));
  }

  // The statements sent since the last Take, in order; forgets them.
  std::vector<SentStatement> Take() {
    std::lock_guard<std::mutex> hold(mutex_);
    return std::exchange(sent_, {});
  }

  static std::string Describe(const ado::backend::Value& value) {
    using ado::backend::ValueKind;
    char text[64];
    switch (value.kind) {
      case ValueKind::Null:
        return "NULL";
      case ValueKind::Bool:
      case ValueKind::Int16:
      case ValueKind::Int32:
      case ValueKind::Int64:
        return std::to_string(value.integer);
      case ValueKind::Text: {
        std::string quoted = "'";
        quoted += ado::backend::Utf8FromWide(value.text);
        quoted += '\'';
        return quoted;
      }
      case ValueKind::Bytes: {
        std::string hex = "0x";
        for (unsigned char byte : value.bytes) {
          std::snprintf(text, sizeof text, "%02x", byte);
          hex += text;
        }
        return hex;
      }
      case ValueKind::Timestamp:
        std::snprintf(text, sizeof text, "%04d-%02u-%02u %02u:%02u:%02u", value.time.year, value.time.month,
                      value.time.day, value.time.hour, value.time.minute, value.time.second);
        return text;
      default:
        std::snprintf(text, sizeof text, "%g", value.real);
        return text;
    }
  }

 private:
  class Session final : public ado::backend::Session {
   public:
    Session(StatementTap* tap, std::unique_ptr<ado::backend::Session> inner) : tap_(tap), inner_(std::move(inner)) {}
    bool Execute(const ado::backend::Request& request, ado::backend::Response* response,
                 ado::backend::Diagnostics* diagnostics) override {
      SentStatement sent{request.text, {}};
      if (request.params != nullptr) {
        for (const ado::backend::Param& param : *request.params) {
          const std::string value = Describe(param.value);
          sent.parameters.push_back(param.value.kind == ado::backend::ValueKind::Text && param.wide ? "N" + value
                                                                                                      : value);
        }
      }
      {
        std::lock_guard<std::mutex> hold(tap_->mutex_);
        tap_->sent_.push_back(std::move(sent));
      }
      return inner_->Execute(request, response, diagnostics);
    }
    bool BeginTransaction(ado::backend::Diagnostics* diagnostics) override {
      return inner_->BeginTransaction(diagnostics);
    }
    bool EndTransaction(bool commit, ado::backend::Diagnostics* diagnostics) override {
      return inner_->EndTransaction(commit, diagnostics);
    }
    bool IsAlive() override { return inner_->IsAlive(); }
    const std::vector<std::pair<std::wstring, std::wstring>>& Info() const override { return inner_->Info(); }

   private:
    StatementTap* tap_;
    std::unique_ptr<ado::backend::Session> inner_;
  };

  std::mutex mutex_;
  std::vector<SentStatement> sent_;
};

// UserRowsTest (configdb/users/user_rows_for_tests.h) with its statements
// going through a StatementTap.
class TappedUserRowsTest : public UserRowsTest {
 protected:
  static void SetUpTestSuite() {
    tap_ = new StatementTap;
    driver_ = new ado::ScopedDriver(tap_);
    UserRowsTest::SetUpTestSuite();
  }
  static void TearDownTestSuite() {
    UserRowsTest::TearDownTestSuite();
    delete driver_;
    delete tap_;
    driver_ = nullptr;
    tap_ = nullptr;
  }

  static StatementTap& Tap() { return *tap_; }
  // The statements sent since the last call that touch UserConfig.
  static std::vector<SentStatement> UserConfigStatements() {
    std::vector<SentStatement> found;
    for (SentStatement& sent : tap_->Take()) {
      if (sent.text.find(L"UserConfig") != std::wstring::npos) found.push_back(std::move(sent));
    }
    return found;
  }

 private:
  static inline StatementTap* tap_ = nullptr;
  static inline ado::ScopedDriver* driver_ = nullptr;
};
