// The driver: the process's ODBC environment and Connect, which hands each
// new connection handle to an OdbcSession (odbc_session.h).
#include "platform/ado/odbc_backend.h"

#include <limits>

#include "platform/ado/odbc_session.h"

namespace ado::backend {
namespace {

using odbc::AddDiagnostic;
using odbc::OdbcSession;
using odbc::ReadDiagnostics;
using odbc::Utf16Length;

// The string holds the password: its room is reserved in full, since a
// block it grew out of would keep a copy (a character beyond the first
// plane takes two units).
std::u16string Utf16FromWide(std::wstring_view text) {
  std::u16string out;
  out.reserve(Utf16Length(text));
  Utf16Into(text, out);
  return out;
}

SQLWCHAR* Units(std::u16string& text) { return reinterpret_cast<SQLWCHAR*>(text.data()); }

class Environment {
 public:
  Environment() {
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_))) {
      env_ = SQL_NULL_HENV;
      return;
    }
    SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  }
  // Kept until exit on purpose: sessions in static caches may outlive any
  // destructor order we could choose.
  SQLHENV handle() const { return env_; }

 private:
  SQLHENV env_ = SQL_NULL_HENV;
};

SQLHENV Env() {
  static Environment* environment = new Environment();
  return environment->handle();
}

class OdbcDriverImpl final : public Driver {
 public:
  std::unique_ptr<Session> Connect(const std::wstring& odbcString, int loginTimeoutSeconds,
                                   Diagnostics* diagnostics) override {
    SQLHENV env = Env();
    if (env == SQL_NULL_HENV) {
      AddDiagnostic(diagnostics, "HY001", L"The ODBC environment could not be created");
      return nullptr;
    }
    SQLHDBC dbc = SQL_NULL_HDBC;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc))) {
      ReadDiagnostics(SQL_HANDLE_ENV, env, diagnostics);
      return nullptr;
    }
    if (loginTimeoutSeconds > 0) {
      SQLSetConnectAttr(dbc, SQL_ATTR_LOGIN_TIMEOUT,
                        reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(loginTimeoutSeconds)), SQL_IS_UINTEGER);
    }
    std::u16string units = Utf16FromWide(odbcString);
    // The length goes as a SQLSMALLINT, and the driver manager reads the
    // string only up to a U+0000: a longer string, or one holding that
    // character, would reach the driver cut short, as another string (a
    // password cut there, and the keywords after it gone).
    const wchar_t* refusal = nullptr;
    if (units.size() > static_cast<std::size_t>(std::numeric_limits<SQLSMALLINT>::max())) {
      refusal = L"The connection string is longer than ODBC can pass";
    } else if (units.find(u'\0') != std::u16string::npos) {
      refusal = L"The connection string holds the character U+0000, where ODBC would end it";
    }
    std::vector<std::uint64_t> before;
    SQLRETURN rc = SQL_ERROR;
    if (refusal == nullptr) {
      before = ProcessSockets();
      rc = SQLDriverConnectW(dbc, nullptr, Units(units), static_cast<SQLSMALLINT>(units.size()), nullptr, 0, nullptr,
                             SQL_DRIVER_NOPROMPT);
    }
    // The connection string (with its password) is never echoed back: the
    // out-connection string is not asked for.
    explicit_bzero(units.data(), units.size() * sizeof(char16_t));
    if (refusal != nullptr) {
      SQLFreeHandle(SQL_HANDLE_DBC, dbc);
      AddDiagnostic(diagnostics, "HY090", refusal);
      return nullptr;
    }
    if (!SQL_SUCCEEDED(rc)) {
      ReadDiagnostics(SQL_HANDLE_DBC, dbc, diagnostics);
      SQLFreeHandle(SQL_HANDLE_DBC, dbc);
      return nullptr;
    }
    auto session = std::make_unique<OdbcSession>(dbc);
    session->FindSocket(before);
    return session;
  }
};

}  // namespace

Driver& OdbcDriver() {
  static OdbcDriverImpl* driver = new OdbcDriverImpl();
  return *driver;
}

}  // namespace ado::backend
