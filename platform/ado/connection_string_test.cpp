/*
 * Checks the connection string functions without a driver: ADO-to-ODBC translation under the
 * default provider map and two overridden ones, refusals whose errors must not show the password,
 * the provider override read from the environment, password masking under both readings, login
 * look-up and replacement, and the two value quoters. Most tests are tables of input and expected
 * output, run in a loop under a SCOPED_TRACE of the narrowed input, so that a failing case names
 * itself. Expectations compare narrowed strings, so gtest prints them as readable text.
 */
#include "platform/ado/connection_string.h"

#include <cstdlib>

#include <gtest/gtest.h>

namespace ado {
namespace {

// The default map with SQLOLEDB and SQLNCLI sent to the PostgreSQL Unicode driver, with CommLog=0
// as a fixed attribute. The expected string at 472 shows that attribute appended and no
// ClientCharset. A bad override fails the EXPECT, but the map is still returned.
ProviderMap PostgresMap() {
  ProviderMap map = DefaultProviderMap();
  std::wstring error;
  EXPECT_TRUE(ApplyProviderOverride("SQLOLEDB,SQLNCLI:PostgreSQL Unicode:CommLog=0", &map, &error))
      << std::string(error.begin(), error.end());
  return map;
}

// The default map with SQLNCLI sent to "Native SQL Driver", with an empty attribute field and
// Failover_Partner as the failover keyword. The string at 481 shows the partner passed through
// under that keyword and nothing appended after it.
ProviderMap FailoverMap() {
  ProviderMap map = DefaultProviderMap();
  EXPECT_TRUE(ApplyProviderOverride("SQLNCLI:Native SQL Driver::Failover_Partner", &map, nullptr));
  return map;
}

// Casts each wchar_t to char, so the result is faithful only for ASCII, which every case in this
// file is.
std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

TEST(TranslateConnectionString, SystemStringsBecomeOdbcStrings) {
  struct Case {
    const wchar_t* ado;
    const wchar_t* odbc;
    const wchar_t* redacted;
  };
  // A null redacted means the redacted form must equal the ODBC form, because no password survives
  // the translation. For example, the trusted case drops the given User ID and Password, so "y"
  // never reaches the output.
  const Case defaults[] = {
      // The front end's trusted and SQL-login forms.
      {L"Provider=SQLOLEDB;Server=(local);Database=VEXMgmt;Trusted_Connection=Yes",
       L"Driver={FreeTDS};Server=127.0.0.1;Database=VEXMgmt;Trusted_Connection=Yes;"
       L"ClientCharset=UTF-8",
       nullptr},
      {L"Provider=SQLOLEDB;Server=db;Database=VEXMgmt;uid=sa;pwd=secret",
       L"Driver={FreeTDS};Server=db;Database=VEXMgmt;UID=sa;PWD=secret;ClientCharset=UTF-8",
       L"Driver={FreeTDS};Server=db;Database=VEXMgmt;UID=sa;PWD=***;ClientCharset=UTF-8"},
      // The database configuration's form, with a port, Network= and a partner
      // the driver cannot use.
      {L"Provider=SQLOLEDB.1;Server=dbhost,1433;Database=VEXMgmt;Network=dbmssocn;uid=u;pwd=p;"
       L"Failover Partner=mirror",
       L"Driver={FreeTDS};Server=dbhost;Port=1433;Database=VEXMgmt;UID=u;PWD=p;"
       L"ClientCharset=UTF-8",
       L"Driver={FreeTDS};Server=dbhost;Port=1433;Database=VEXMgmt;UID=u;PWD=***;"
       L"ClientCharset=UTF-8"},
      // A trusted connection drops the login; aliases and blanks; a repeated
      // keyword with the same value.
      {L" provider = sqlncli10 ; Data Source = . ; Initial Catalog=B; Database=B; User ID=x; "
       L"Password=y; Integrated Security=SSPI;",
       L"Driver={FreeTDS};Server=127.0.0.1;Database=B;Trusted_Connection=Yes;ClientCharset=UTF-8",
       nullptr},
      // A quoted password holding ';' and '}' stays one value.
      {L"Provider=SQLOLEDB;Server=db;uid=u;pwd=\"a;b}c\"\"d\"",
       L"Driver={FreeTDS};Server=db;UID=u;PWD={a;b}}c\"d};ClientCharset=UTF-8",
       L"Driver={FreeTDS};Server=db;UID=u;PWD=***;ClientCharset=UTF-8"},
      // DB2 form.
      {L"Provider=IBMDADB2;DSN=VEXDB;uid=db2inst;pwd=p w;",
       L"DSN=VEXDB;UID=db2inst;PWD=p w", L"DSN=VEXDB;UID=db2inst;PWD=***"},
      {L"Provider=IBMDADB2;DSN=VEXDB;", L"DSN=VEXDB", L"DSN=VEXDB"},
      // ODBC strings pass through untouched.
      {L"Driver={PostgreSQL Unicode};Server=h;Pwd={x;y}}};CommLog=0",
       L"Driver={PostgreSQL Unicode};Server=h;Pwd={x;y}}};CommLog=0",
       L"Driver={PostgreSQL Unicode};Server=h;Pwd=***;CommLog=0"},
      {L"DSN=mine;UID=a", L"DSN=mine;UID=a", L"DSN=mine;UID=a"},
  };
  // Every case translates under DefaultProviderMap: FreeTDS with ClientCharset=UTF-8 appended.
  // "dbhost,1433" splits into Server and Port, and Network and the Failover Partner are dropped
  // because that map has no failover keyword.
  for (const Case& c : defaults) {
    SCOPED_TRACE(Narrow(c.ado));
    OdbcTarget target;
    std::wstring error;
    ASSERT_TRUE(TranslateConnectionString(c.ado, DefaultProviderMap(), &target, &error))
        << Narrow(error);
    EXPECT_EQ(Narrow(target.odbc), Narrow(c.odbc));
    EXPECT_EQ(Narrow(target.redacted), Narrow(c.redacted ? c.redacted : c.odbc));
  }

  // One target serves both calls below; each successful translation overwrites all of it.
  OdbcTarget target;
  ASSERT_TRUE(TranslateConnectionString(
      L"Provider=SQLOLEDB;Server=127.0.0.1,5432;Database=t;uid=postgres;pwd=pw", PostgresMap(),
      &target, nullptr));
  EXPECT_EQ(Narrow(target.odbc),
            "Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=5432;Database=t;UID=postgres;"
            "PWD=pw;CommLog=0");
  // The provider is kept as written, not as its canonical name or the driver name.
  EXPECT_EQ(Narrow(target.provider), "SQLOLEDB");

  // The mirror partner reaches a driver that has a keyword for it.
  ASSERT_TRUE(TranslateConnectionString(
      L"Provider=SQLNCLI;Server=a;Database=d;Trusted_Connection=Yes;Failover Partner=b,1434",
      FailoverMap(), &target, nullptr));
  EXPECT_EQ(Narrow(target.odbc),
            "Driver={Native SQL Driver};Server=a;Database=d;Trusted_Connection=Yes;"
            "Failover_Partner=b,1434");
}

// Each password is wrapped in '"', with its inner '"' doubled, as the ADO syntax requires. It is
// then translated and the ODBC result parsed back, to prove the password stays one value.
TEST(TranslateConnectionString, HostilePasswordCannotAddAKeyword) {
  // Each password, once parsed out of the ADO string, must come back as the
  // one PWD value of the ODBC string, whatever it holds.
  const wchar_t* passwords[] = {L"x};Database=other;Driver={evil",
                                L"x;Server=evil",
                                L"{x}",
                                L"}}",
                                L"a=b",
                                L" padded ",
                                L"x'\"y"};
  for (const wchar_t* password : passwords) {
    SCOPED_TRACE(Narrow(password));
    std::wstring quoted = L"\"";
    for (const wchar_t* p = password; *p; ++p) quoted += *p == L'"' ? L"\"\"" : std::wstring(1, *p);
    quoted += L"\"";
    OdbcTarget target;
    std::wstring error;
    ASSERT_TRUE(TranslateConnectionString(L"Provider=SQLOLEDB;Server=db;Database=d;uid=u;pwd=" +
                                              quoted,
                                          DefaultProviderMap(), &target, &error))
        << Narrow(error);
    std::vector<ConnectionAttribute> pairs;
    ASSERT_TRUE(ParseOdbcConnectionString(target.odbc, &pairs, &error)) << Narrow(error);
    // The six pairs are Driver, Server, Database, UID, PWD and ClientCharset. A seventh pair, or a
    // changed Driver or Database value, would mean the password had ended its pair.
    ASSERT_EQ(pairs.size(), 6u);
    EXPECT_EQ(Narrow(pairs[0].value), "FreeTDS");
    EXPECT_EQ(Narrow(pairs[2].value), "d");
    EXPECT_EQ(Narrow(pairs[4].keyword), "PWD");
    EXPECT_EQ(Narrow(pairs[4].value), Narrow(password));
    // The redacted form must hold no copy of the password, even ones such as "}}" that look like
    // syntax.
    EXPECT_EQ(target.redacted.find(password), std::wstring::npos);
  }
}

// Every case carries "hunter2" where some reading could take it for a password. Each must fail
// with the expected phrase, keep "hunter2" out of the error, and leave target.odbc at its preset
// "unchanged" value. In "PWD={y;Provider=hunter2}", the value read as a provider is the other
// reading's password, and the error must still omit it.
TEST(TranslateConnectionString, RefusesWhatItCannotServeWithoutShowingThePassword) {
  struct Case {
    const wchar_t* ado;
    const char* says;
  };
  // The later cases are each legal in one reading and not in the other. For example,
  // "DSN=x;PWD='y;hunter2={z'" closes its quote in the ADO form but leaves a brace open in the
  // ODBC form, so it fails as "not closed".
  const Case cases[] = {
      {L"Provider=MSDAORA;Data Source=x;pwd=hunter2", "provider 'MSDAORA' is not served"},
      {L"Provider=SQLOLEDB;Server=db;pwd=hunter2;Encrypt=yes", "keyword 'Encrypt'"},
      {L"Provider=SQLOLEDB;Database=d;pwd=hunter2", "names no server"},
      {L"Provider=SQLOLEDB;Server=db,99999;pwd=hunter2", "port"},
      {L"Provider=SQLOLEDB;Server=db,14x3;pwd=hunter2", "port"},
      {L"Provider=SQLOLEDB;Server=,1433;pwd=hunter2", "names no server"},
      {L"Provider=IBMDADB2;uid=u;pwd=hunter2", "names no data source"},
      {L"Provider=IBMDADB2;DSN=x;Server=y;pwd=hunter2", "keyword 'Server'"},
      {L"Provider=SQLOLEDB;Server=db;pwd=\"hunter2", "not closed"},
      {L"Provider=SQLOLEDB;Server=db;pwd=\"hunter2\"x", "text follows"},
      {L"Provider=SQLOLEDB;Server=db;hunter2", "no '='"},
      // An unquoted password holding ';' written into a formatted string.
      {L"Provider=SQLOLEDB.1;Server=db;Database=VEXMgmt;uid=u;pwd=hunter2;Server=evil",
       "'Server' is given more than once"},
      {L"Provider=SQLOLEDB;Server=db;Database=a;uid=u;pwd=hunter2;Initial Catalog=b",
       "'Initial Catalog' is given more than once"},
      {L"Provider=SQLOLEDB;Server=db;pwd=hunter2;Password=other", "more than once"},
      {L"Provider=IBMDADB2;DSN=a;uid=u;pwd=hunter2;DSN=b", "'DSN' is given more than once"},
      {L"Provider=SQLOLEDB;Server=db;pwd=hunter2;Provider=MSDASQL", "more than once"},
      {L"Server=db;Database=d;pwd=hunter2", "names no Provider, Driver or DSN"},
      {L"Driver={x;Pwd={hunter2", "not closed"},
      // A keyword or value of one reading inside the password of the other.
      {L"DSN=x;PWD='y;hunter2={z'", "not closed"},
      {L"PWD={y;hunter2=\"z}", "not closed"},
      {L"Provider=SQLOLEDB;Server=db;PWD={y;hunter2=z}", "is not supported"},
      {L"PWD={y;Provider=hunter2}", "is not served"},
      {L"", "names no Provider"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.ado));
    OdbcTarget target;
    target.odbc = L"unchanged";
    std::wstring error;
    EXPECT_FALSE(TranslateConnectionString(c.ado, DefaultProviderMap(), &target, &error));
    EXPECT_NE(Narrow(error).find(c.says), std::string::npos) << Narrow(error);
    EXPECT_EQ(error.find(L"hunter2"), std::wstring::npos) << Narrow(error);
    EXPECT_EQ(Narrow(target.odbc), "unchanged");
  }
}

// Writes MORVALE_ADO_PROVIDERS with POSIX setenv and unsetenv, then puts back the value it found.
// It calls the overload that takes no map, so every call reads the variable afresh.
TEST(TranslateConnectionString, ReadsTheOverrideFromTheEnvironment) {
  const char* saved = std::getenv("MORVALE_ADO_PROVIDERS");
  const std::string restore = saved ? saved : "";
  OdbcTarget target;
  std::wstring error;

  setenv("MORVALE_ADO_PROVIDERS", "SQLOLEDB:PostgreSQL Unicode", 1);
  ASSERT_TRUE(TranslateConnectionString(L"Provider=SQLOLEDB.1;Server=h", &target, &error));
  EXPECT_EQ(Narrow(target.odbc), "Driver={PostgreSQL Unicode};Server=h");

  // A provider with no driver field is a malformed override, and the error must name the variable.
  setenv("MORVALE_ADO_PROVIDERS", "SQLOLEDB", 1);
  EXPECT_FALSE(TranslateConnectionString(L"Provider=SQLOLEDB.1;Server=h", &target, &error));
  EXPECT_NE(Narrow(error).find("MORVALE_ADO_PROVIDERS"), std::string::npos);

  // With the variable unset, the default map applies, giving FreeTDS plus ClientCharset=UTF-8.
  unsetenv("MORVALE_ADO_PROVIDERS");
  ASSERT_TRUE(TranslateConnectionString(L"Provider=SQLOLEDB.1;Server=h", &target, &error));
  EXPECT_EQ(Narrow(target.odbc), "Driver={FreeTDS};Server=h;ClientCharset=UTF-8");

  if (saved) setenv("MORVALE_ADO_PROVIDERS", restore.c_str(), 1);
}

// Only the value is replaced; everything around it is kept as written. In "Server={x;pwd=secret}",
// the ADO reading sees the password "secret}", so the closing brace goes with it. In
// "App=\"a;pwd=b\"", the ODBC reading sees "b\"". In " Pwd = \r\n'a;b' ", the blanks before and
// after the quoted value go with it, but those around the keyword stay.
TEST(RedactConnectionString, MasksEveryPasswordOfEitherForm) {
  struct Case {
    const wchar_t* text;
    const wchar_t* redacted;
  };
  const Case cases[] = {
      {L"Provider=SQLOLEDB;Server=s;uid=u;PWD=secret", L"Provider=SQLOLEDB;Server=s;uid=u;PWD=***"},
      {L"Password=\"se;cret\";pwd=again", L"Password=***;pwd=***"},
      {L"Driver={X};PWD={se;cr}}et};Server=s", L"Driver={X};PWD=***;Server=s"},
      {L"Driver={X};PWD={se;Password=cret}", L"Driver={X};PWD=***"},
      // A value read one way holds what the other way reads as a password:
      // masked either way.
      {L"Provider=SQLOLEDB;Server={x;pwd=secret}", L"Provider=SQLOLEDB;Server={x;pwd=***"},
      {L"Provider=SQLOLEDB;Server={x};pwd={se;cret}", L"Provider=SQLOLEDB;Server={x};pwd=***"},
      {L"App=\"a;pwd=b\";Server=s", L"App=\"a;pwd=***;Server=s"},
      {L"Server=s; Pwd = \r\n'a;b' ;uid=u", L"Server=s; Pwd =***;uid=u"},
      {L"Server=s;secret", L"<unparsable connection string>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.text));
    EXPECT_EQ(Narrow(RedactConnectionString(c.text)), Narrow(c.redacted));
  }
}

// The last login pair wins, and a quoted value comes back unquoted. A "uid=" inside another pair's
// quoted value does not count, nor does a keyword that merely ends in "uid".
TEST(LoginOfConnectionString, ReadsTheLastLoginKeywordAnyCaseQuotedOrNot) {
  struct Case {
    const wchar_t* text;
    const wchar_t* login;
  };
  const Case cases[] = {
      {L"Server=a;uid=sa;pwd=x", L"sa"},
      {L"Server=a;UID=sa", L"sa"},
      {L"Server=a; User ID = \"do;main\" ;pwd=x", L"do;main"},
      {L"uid=first;User=second", L"second"},
      {L"Server=a;pwd=\"uid=not\"", L""},
      {L"Server=a;xuid=no", L""},
      {L"", L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.text));
    EXPECT_EQ(Narrow(LoginOfConnectionString(c.text)), Narrow(c.login));
  }
}

// An empty user keeps the string's own login pairs, and an empty password keeps its pwd. Every
// dropped pair goes, under either of its names. New pairs are appended at the end, quoted when
// needed, and each result must parse again as an ADO string.
TEST(ReplaceLogin, DropsTheStringsLoginForTheOneGiven) {
  struct Case {
    const wchar_t* text;
    const wchar_t* user;
    const wchar_t* password;
    const wchar_t* result;
  };
  const Case cases[] = {
      {L"Provider=P;Server=s;uid=u;pwd=old;Database=d", L"", L"new", L"Provider=P;Server=s;uid=u;Database=d;Password=new"},
      {L"Provider=P;PWD=\"o;ld\";Password=again", L"", L"n w", L"Provider=P;Password=\"n w\""},
      {L"Provider=P;User ID=a;uid=b;pwd=p", L"c", L"", L"Provider=P;pwd=p;User ID=c"},
      {L"Provider=P;Server=s", L"u", L"x\"y", L"Provider=P;Server=s;User ID=u;Password=\"x\"\"y\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.text));
    EXPECT_EQ(Narrow(ReplaceLogin(c.text, c.user, c.password)), Narrow(c.result));
    std::vector<ConnectionAttribute> pairs;
    EXPECT_TRUE(ParseConnectionString(ReplaceLogin(c.text, c.user, c.password), &pairs, nullptr));
  }
}

// Only a leading '{' forces quotes, as "x{" shows. The empty value stays empty, and a single quote
// is quoted with '"' without being doubled.
TEST(QuoteAdoValue, QuotesWhatAReaderCouldTakeForStructure) {
  struct Case {
    const wchar_t* value;
    const wchar_t* quoted;
  };
  const Case cases[] = {
      {L"plain", L"plain"}, {L"", L""},          {L"a;b", L"\"a;b\""},  {L"a\"b", L"\"a\"\"b\""},
      {L"a'b", L"\"a'b\""},  {L"a=b", L"\"a=b\""}, {L"a b", L"\"a b\""}, {L"{x}", L"\"{x}\""},
      {L"x{", L"x{"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.value));
    EXPECT_EQ(Narrow(QuoteAdoValue(c.value)), Narrow(c.quoted));
  }
}

// Only '}' is doubled inside braces, so "{a" becomes "{{a}". A leading blank forces braces and an
// inner one does not, and '=' alone is enough to brace a value.
TEST(QuoteOdbcValue, BracesOnlyWhatTheSyntaxWouldRead) {
  struct Case {
    const wchar_t* value;
    const wchar_t* quoted;
  };
  const Case cases[] = {
      {L"plain", L"plain"},     {L"", L""},           {L"a;b", L"{a;b}"},
      {L"a}b", L"{a}}b}"},      {L"{a", L"{{a}"},     {L"a=b", L"{a=b}"},
      {L" a", L"{ a}"},         {L"a b", L"a b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.value));
    EXPECT_EQ(Narrow(QuoteOdbcValue(c.value)), Narrow(c.quoted));
  }
}

}  // namespace
}  // namespace ado
