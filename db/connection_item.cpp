/*
 * Wraps one ADO connection. ConnectToDB makes a fresh Connection and opens it with the shared
 * ConnectionTarget; on DB2 it then sets the session's schema and path, and closes the connection
 * again if that fails. GetCommand lazily makes the item's own bound Command, while
 * ValidateConnection and SetDb2SchemaOwner use throwaway ones. COM failures are caught, logged and
 * answered with false or null, and connect failures log the connection string only with its
 * passwords masked.
 */
#include "db/connection_item.h"

#include <cinttypes>

#include "db/ado_error.h"
#include "db/db_config.h"
#include "diagnostics/log.h"
#include "diagnostics/message_table.h"
#include "foundation/string_conversion.h"
#include "foundation/string_util.h"
#include "platform/ado/connection_string.h"
#include "platform/crt/printf.h"
#include "platform/win32/codepage.h"
#include "platform/win32/text.h"

namespace {

// Event code of the connect-failure line; its resource string, loaded by the same code, is the
// line's format.
constexpr unsigned kEventConnectFailed = 0xAFFF6231u;  // message 25137

// Logs the failure to create an ADO object, through the error reporting.
void LogCreateFailed(const char* location, const wchar_t* fmt, HRESULT hr) {
  // A zeroed buffer with at most 255 characters written keeps its terminator. hr goes through
  // uint32_t, so a negative HRESULT prints as 8 hex digits.
  wchar_t text[256] = {};
  crt::snwprintf(text, 255, fmt, ConvertToWideString(location, CP_ACP).c_str(),
                 static_cast<std::int64_t>(static_cast<std::uint32_t>(hr)));
  LogDBError(2, kEventDbComError, hr, location, text);
}

}  // namespace

ConnectionTarget::ConnectionTarget(std::wstring connectionString, std::wstring userId)
    : connectionString(std::move(connectionString)),
      userId(std::move(userId)),
      openText(this->connectionString.c_str()),
      openTextId(ado::_Connection::NewTextId()) {}

ConnectionTarget::~ConnectionTarget() { ado::WipeText(connectionString); }

ConnectionItem::ConnectionItem(const std::wstring& connectionString, const std::wstring& userId)
    : ConnectionItem(connectionString, userId, DbConfig::Instance()->GetKind()) {}

ConnectionItem::ConnectionItem(const std::wstring& connectionString, const std::wstring& userId, DatabaseKind kind)
    : ConnectionItem(std::make_shared<const ConnectionTarget>(connectionString, userId), kind) {}

ConnectionItem::ConnectionItem(std::shared_ptr<const ConnectionTarget> target, DatabaseKind kind)
    : target_(std::move(target)), kind_(kind), validationQuery_(kind == DatabaseKind::DB2 ? L"values 0" : L"select 0") {
  ado::RegisterAdoClasses();
}

ConnectionItem::~ConnectionItem() { DisconnectFromDB(); }

ado::_CommandPtr ConnectionItem::GetCommand() const {
  static const char kWhere[] = "ConnectionItem::GetCommand";
  // A command already made is returned as is, even after a disconnect; with no connection and none
  // made, the answer is null and nothing is logged.
  if (command_ != nullptr || connection_ == nullptr) return command_;
  try {
    // A closed connection gets no command yet: null now, and a later call tries again.
    if (connection_->GetState() == ado::adStateClosed) return command_;
    ado::_CommandPtr command;
    const HRESULT hr = command.CreateInstance(ado::CLSID_Command, nullptr, CLSCTX_ALL);
    if (FAILED(hr)) {
      LogCreateFailed(kWhere, L"{%s}: Create command instance failed - %I64x.", hr);
      return nullptr;
    }
    command->PutRefActiveConnection(connection_);
    // Cached only after its ActiveConnection is set, so a throw leaves command_ null and the next
    // call retries.
    command_ = command;
  } catch (const _com_error& e) {
    LogConnectionErrors(connection_, 2, kEventDbComError, e, kWhere, nullptr, DefaultDBLogSink);
  } catch (...) {
    LogDBError(2, kEventDbComError, 0, kWhere, nullptr);
  }
  return command_;
}

bool ConnectionItem::ConnectToDB(LONG timeoutSecs, std::int64_t* lastLogged) {
  static const char kWhere[] = "ConnectionItem::ConnectToDB";
  // DisconnectFromDB also drops the Connection object, so every connect creates a fresh one below.
  DisconnectFromDB();
  try {
    if (connection_ == nullptr) {
      const HRESULT hr = connection_.CreateInstance(ado::CLSID_Connection, nullptr, CLSCTX_ALL);
      if (FAILED(hr)) {
        LogCreateFailed(kWhere, L"{%s}: Create connection instance failed - %I64x. ", hr);
        return false;
      }
    }
    try {
      connection_->PutConnectionTimeout(timeoutSecs);
      // No login of its own: the one in the connection string is used.
      connection_->OpenKnown(target_->openText, target_->openTextId);
      // A command made before follows the item to its new connection.
      if (command_ != nullptr) command_->PutRefActiveConnection(connection_);
      if (kind_ == DatabaseKind::DB2 && !SetDb2SchemaOwner()) {
        // Its statements would run against the login's own schema.
        DisconnectFromDB();
        return false;
      }
    } catch (const _com_error& e) {
      // Masked once and used by both log lines, so no password reaches either.
      const std::wstring masked = SuppressPassword(target_->connectionString);
      LogEventW(2, kEventConnectFailed, LoadResStringW(kEventConnectFailed).c_str(), L"ConnectionItem::ConnectToDB",
                masked.c_str());
      // Level from *lastLogged: 2 for the first failure in an interval, 6 after.
      const int level = ThrottleLogLevel(lastLogged, 2, 6, 0);
      LogConnectionErrors(connection_, level, kEventDbComError, e, kWhere, masked.c_str(), DefaultDBLogSink);
      return false;
    }
  } catch (...) {
    // Catches what the inner catch does not: anything else from the open, and anything from
    // creating the Connection.
    LogDBError(2, kEventDbComError, 0, kWhere, nullptr);
    return false;
  }
  return true;
}

bool ConnectionItem::SetDb2SchemaOwner() {
  static const char kWhere[] = "SetDb2SchemaOwner";
  zev::ZEVString configured = DbConfig::Instance()->GetDB2Schema();
  // Both whole: a cut schema would name another one, and a cut login could
  // pass for the schema's owner.
  const std::wstring schema = configured.GetWide() == nullptr ? L"" : configured.GetWide();
  // Compared as DB2 names them, in upper case, folded the same in every
  // locale; set as configured.
  auto upper = [](const std::wstring& text) { return win32_internal::FoldCase(text, win32_internal::Fold::kUpper); };
  // An empty schema needs nothing. Equal folded names mean the login's own schema: schema "owner"
  // and login "Owner" both fold to "OWNER", so nothing is sent.
  if (schema.empty() || upper(schema) == upper(target_->userId)) return true;

  ado::_CommandPtr command;
  const HRESULT hr = command.CreateInstance(ado::CLSID_Command, nullptr, CLSCTX_ALL);
  if (FAILED(hr)) {
    LogMessage(2, "%s: Create command failed - %I64x.", kWhere,
               static_cast<std::int64_t>(static_cast<std::uint32_t>(hr)));
    return false;
  }
  // The schema as the text of an SQL literal, so that a quote in it cannot
  // end the literal and add SQL of its own.
  const std::wstring literal = DoubleSingleQuotes(schema);
  // Declared outside the try so the catch logs the statement that failed.
  std::wstring sql;
  try {
    command->PutRefActiveConnection(connection_);
    command->PutCommandType(ado::adCmdText);
    sql = L"SET CURRENT SCHEMA '" + literal + L"'";
    command->PutCommandText(_bstr_t(sql.c_str()));
    command->Execute(nullptr, nullptr, ado::adExecuteNoRecords);
    // SYSIBM, SYSFUN and SYSPROC stay ahead of the schema in the path, so their routines resolve
    // first.
    sql = L"SET CURRENT PATH 'SYSIBM','SYSFUN','SYSPROC','" + literal + L"'";
    command->PutCommandText(_bstr_t(sql.c_str()));
    command->Execute(nullptr, nullptr, ado::adExecuteNoRecords);
  } catch (const _com_error& e) {
    LogConnectionErrors(connection_, 2, kEventDbComError, e, kWhere, sql.c_str(), DefaultDBLogSink);
    return false;
  } catch (...) {
    LogDBError(2, kEventDbComError, 0, kWhere, nullptr);
    return false;
  }
  return true;
}

bool ConnectionItem::DisconnectFromDB() {
  static const char kWhere[] = "ConnectionItem::DisconnectFromDB";
  bool result = true;
  try {
    // An already closed connection is not closed again, and a null connection counts as success.
    if (connection_ != nullptr && connection_->GetState() != ado::adStateClosed) connection_->Close();
  } catch (const _com_error& e) {
    LogConnectionErrors(connection_, 2, kEventDbComError, e, kWhere, nullptr, DefaultDBLogSink);
    result = false;
  } catch (...) {
    LogDBError(2, kEventDbComError, 0, kWhere, nullptr);
    result = false;
  }
  // Dropped even when Close threw, so after any call the item holds no Connection; the result
  // reports the failure.
  connection_ = nullptr;
  return result;
}

bool ConnectionItem::ValidateConnection(std::int64_t* lastLogged) {
  static const char kWhere[] = "ConnectionItem::ValidateConnection";
  // A fresh command each time, so validating leaves the item's command and its settings untouched.
  ado::_CommandPtr command;
  const HRESULT hr = command.CreateInstance(ado::CLSID_Command, nullptr, CLSCTX_ALL);
  if (FAILED(hr)) {
    LogMessage(2, "%s: Create command failed - %I64x.", kWhere,
               static_cast<std::int64_t>(static_cast<std::uint32_t>(hr)));
    return false;
  }
  try {
    command->PutRefActiveConnection(connection_);
    command->PutCommandText(_bstr_t(validationQuery_));
    command->PutCommandType(ado::adCmdText);
    command->Execute(nullptr, nullptr, 0);
  } catch (const _com_error& e) {
    const _bstr_t description = e.Description();
    // A null text for an empty description is logged as an empty string.
    const char* text = description;
    LogMessage(ThrottleLogLevel(lastLogged, 2, 6, 0), "COM Error 0x%0X in %s - %s - %S", e.Error(),
               kWhere, text == nullptr ? "" : text, e.ErrorMessage());
    return false;
  } catch (...) {
    LogMessage(2, "Exception caught for %s", kWhere);
    return false;
  }
  return true;
}

std::wstring ConnectionItem::SuppressPassword(const std::wstring& connectionString) {
  // Every password value is replaced with the empty string.
  return ado::MaskPasswords(connectionString, L"");
}
