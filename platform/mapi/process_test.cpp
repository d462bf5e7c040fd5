// The profile tool and other processes: a profile the tool wrote is read by
// a second process, and two processes saving one message lose nothing.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "platform/mapi/session_fixture_for_tests.h"

namespace morvale::testing {
namespace {

// Result of one run of the profile tool; exitCode stays -1 when the pipe cannot be made or the
// tool ends by a signal rather than an exit.
struct ToolRun {
  int exitCode = -1;
  std::string output;  // standard output and standard error
};

// Runs the profile tool with `arguments` (in the test's environment), in
// `directory` when one is given.
ToolRun RunTool(const std::vector<std::string>& arguments, const char* directory = nullptr) {
  // The child sends both standard output and standard error into one pipe, so `output` holds both
  // streams interleaved in the order they were written.
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return {};
  const pid_t child = fork();
  if (child == 0) {
    // Codes 126 (no such directory) and 127 (exec failed) lie outside the tool's own 0, 1 and 2,
    // so a test can tell them apart from the tool's answer.
    if (directory != nullptr && chdir(directory) != 0) _exit(126);
    dup2(pipeEnds[1], 1);
    dup2(pipeEnds[1], 2);
    close(pipeEnds[0]);
    // argv[0] is the tool's path; the casts only satisfy execv's signature, and every string lives
    // in `arguments` until the exec replaces the process.
    std::vector<char*> argv{const_cast<char*>(MORVALE_MAPI_PROFILE_TOOL)};
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  // The parent must drop its write end, or the read loop below would never see end of file,
  // because a writer would still be open.
  close(pipeEnds[1]);
  ToolRun run;
  char buffer[512];
  // Reads until end of file, which comes once the tool and anything it started have closed the
  // pipe.
  for (ssize_t got; (got = read(pipeEnds[0], buffer, sizeof buffer)) > 0;) run.output.append(buffer, got);
  close(pipeEnds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  // A run killed by a signal reports -1, so it fails any check for 0, 1 or 2.
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// Runs `work` in a forked process; its exit code (0 when it returned true).
pid_t Spawn(const std::function<bool()>& work) {
  const pid_t child = fork();
  if (child == 0) _exit(work() ? 0 : 1);
  return child;
}

// Blocks until `child` ends; its exit status, or -1 when it did not exit normally.
int Wait(pid_t child) {
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A forked process that runs `work` once this one hands it its input (Go).
// It is forked before this process opens the profile, so that it shares
// nothing of its connections. Going out of scope without Go lets it go
// without input (it then fails) and waits for it.
class Waiting {
 public:
  // When pipe fails, no child is forked and started() is false. The child reads until end of file,
  // so `work` runs only after the parent closes its end.
  explicit Waiting(const std::function<bool(const std::string& given)>& work) {
    int ends[2];
    if (pipe(ends) != 0) return;
    child_ = fork();
    if (child_ == 0) {
      // The child drops its inherited write end; holding it would keep its own read from ever
      // reaching end of file.
      close(ends[1]);
      std::string given;
      char buffer[256];
      for (ssize_t got; (got = read(ends[0], buffer, sizeof buffer)) > 0;) given.append(buffer, got);
      // Empty input means Go was never called, so the child exits 1 without calling `work`.
      _exit(!given.empty() && work(given) ? 0 : 1);
    }
    close(ends[0]);
    send_ = ends[1];
  }
  // Reaping in the destructor keeps a child from outliving the test, even when an assertion
  // returns early.
  ~Waiting() { Wait(); }
  Waiting(const Waiting&) = delete;
  Waiting& operator=(const Waiting&) = delete;

  // True only in the parent after a successful fork.
  bool started() const { return child_ > 0; }

  // Call once: the whole input goes in one write, then the close gives the child end of file.
  // send_ becomes -1 so Wait does not close it a second time.
  void Go(const std::string& given) {
    EXPECT_EQ(write(send_, given.data(), given.size()), static_cast<ssize_t>(given.size()));
    close(send_);
    send_ = -1;
  }

  // Its exit code (0 when `work` returned true).
  int Wait() {
    // Without Go, closing here gives the child end of file with nothing read, so it exits 1 and
    // the wait below cannot hang.
    if (send_ >= 0) close(send_);
    send_ = -1;
    // Qualified because the member Wait hides the free function of that name.
    const int code = child_ > 0 ? ::morvale::testing::Wait(child_) : -1;
    // Resetting the child makes a later Wait, such as the destructor's after an explicit one,
    // return -1 without waiting again.
    child_ = -1;
    return code;
  }

 private:
  pid_t child_ = -1;
  int send_ = -1;
};

const std::string kSample = std::string(MORVALE_MAPI_TESTDATA) + "/organisation.txt";

// Uses the session fixture's temporary profile directory and its logon and property helpers.
class ProcessTest : public MapiSessionTest {};

TEST_F(ProcessTest, AProfileTheToolWroteIsReadByAnotherProcess) {
  const ToolRun built = RunTool({"--default", "Demo", kSample});
  ASSERT_EQ(built.exitCode, 0) << built.output;
  // The counts come from the sample description, as the tool's summary line prints them.
  EXPECT_NE(built.output.find("profile Demo: 3 containers, 5 users, 4 stores in "), std::string::npos)
      << built.output;

  // The reader runs in a forked process, so it reads the profile the tool wrote with none of the
  // tool's state.
  const pid_t reader = Spawn([&] {
    // A logon without a name takes the default profile.
    IMAPISession* session = nullptr;
    if (MAPILogonEx(0, nullptr, nullptr, MAPI_EXTENDED | MAPI_LOGON_UI, &session) != S_OK) return false;
    _com_ptr_t<IMAPISession> owner(session, false);
    IAddrBook* book = nullptr;
    if (session->OpenAddressBook(0, nullptr, 0, &book) != S_OK) return false;
    _com_ptr_t<IAddrBook> bookOwner(book, false);
    SPropValue name = TextProp(PR_DISPLAY_NAME, "jsmith");
    LPSPropValue values = nullptr;
    // ScDupPropset copies the one property into a MAPI-allocated buffer, so that ResolveName may
    // replace it and FreePadrlist can free it with the list.
    if (ScDupPropset(1, &name, MAPIAllocateBuffer, &values) != S_OK) return false;
    void* block = nullptr;
    MAPIAllocateBuffer(static_cast<ULONG>(CbNewADRLIST(1)), &block);
    auto* list = static_cast<ADRLIST*>(block);
    list->cEntries = 1;
    // No reserved flags, one value, and the copied property array, which the list now owns.
    list->aEntries[0] = {0, 1, values};
    const HRESULT hr = book->ResolveName(0, 0, nullptr, list);
    bool found = false;
    // `found` becomes true only if the resolved entry carries jsmith's full distinguished name as
    // PR_EMAIL_ADDRESS.
    for (ULONG i = 0; i < list->aEntries[0].cValues; ++i) {
      const SPropValue& v = list->aEntries[0].rgPropVals[i];
      found |= v.ulPropTag == PR_EMAIL_ADDRESS &&
               std::string(v.Value.lpszA) == "/o=Quillon/ou=First Site/cn=Recipients/cn=jsmith";
    }
    FreePadrlist(list);
    return hr == S_OK && found;
  });
  EXPECT_EQ(Wait(reader), 0);
}

// The tool makes the profile directory and the folders on its way, a
// relative one too, whatever the length of its first folder's name.
TEST_F(ProcessTest, TheToolMakesARelativeProfileDirectoryWithItsFolders) {
  // The names differ in the length of their first folder (one or two characters) and in depth (two
  // or three folders), so every folder on the way must be made.
  for (const char* directory : {"p/mapi", "pp/mapi", "q/r/mapi"}) {
    SCOPED_TRACE(directory);
    setenv(kMapiProfileDirVariable, directory, 1);
    const ToolRun built = RunTool({"Demo", kSample}, profiles_.path().c_str());
    setenv(kMapiProfileDirVariable, profiles_.path().c_str(), 1);
    EXPECT_EQ(built.exitCode, 0) << built.output;
    EXPECT_TRUE(std::ifstream(profiles_.path() + "/" + directory + "/Demo.mapi").good());
  }
}

TEST_F(ProcessTest, TheToolRefusesBadInputAndLeavesOtherFilesAlone) {
  const std::string bad = profiles_.path() + "/bad.txt";
  // A user section with no email address, which the tool must reject.
  std::ofstream(bad) << "[user]\ndisplay-name = A\n";
  // Another application's database where a profile would go.
  sqlite3* other = nullptr;
  // An SQLite file of another application, holding a table with one row, where a profile named
  // Other would be written.
  ASSERT_EQ(sqlite3_open((profiles_.path() + "/Other.mapi").c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "CREATE TABLE t (x); INSERT INTO t VALUES (42)", nullptr, nullptr, nullptr),
            SQLITE_OK);
  // Each case gives arguments, the expected exit code and a piece of text its output must contain.
  const struct {
    std::vector<std::string> arguments;
    int exitCode;
    std::string message;
  } cases[] = {
      {{}, 2, "usage: morvale-mapi-profile [--default] PROFILE DESCRIPTION"},
      {{"--force", "P", kSample}, 2, "usage:"},
      {{"P"}, 2, "usage:"},
      {{"P", bad}, 1, "bad.txt: line 1: the section needs \"email-address\""},
      {{"P", profiles_.path() + "/missing.txt"}, 1, "missing.txt: No such file"},
      // A description that opens but cannot be read is no empty organisation.
      {{"P", profiles_.path()}, 1, "Is a directory"},
      {{"../P", kSample}, 1, "\"../P\" cannot name a profile"},
      {{"Other", kSample}, 1, "the file holds something other than a profile"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const ToolRun run = RunTool(c.arguments);
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
  }
  // Reading through the still-open connection shows that the refused run left the table and its
  // row 42 in place.
  sqlite3_stmt* read = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(other, "SELECT x FROM t", -1, &read, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(read), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(read, 0), 42);
  sqlite3_finalize(read);
  sqlite3_close(other);
  // None of the runs naming P wrote a profile.
  EXPECT_FALSE(std::ifstream(profiles_.path() + "/P.mapi").good());
}

// Each call reads the profile as another process last committed it: a
// message handle, a contents table and a save of this process, all made
// before the other process saved, see its save at their next call.
TEST_F(ProcessTest, ASaveOfAnotherProcessIsSeenByTheNextCallOfThisOne) {
  profiles_.Build("Test", kMailboxOrganisation, true);
  // A long property that both processes write on the same messages.
  constexpr ULONG kCount = PROP_TAG(PT_LONG, 0x6006);
  // The writer is forked before this process logs on. It opens this process's message by entry ID,
  // sets 7 and saves, then creates a second message holding 8.
  Waiting writer([&](const std::string& entryId) {
    auto session = LogOn("Test");
    auto store = OpenStoreByName(session, kMailboxName);
    if (!store) return false;
    auto message = OpenObject<IMessage>(store, entryId);
    IMessage* added = nullptr;
    if (!message || Set(message, LongProp(kCount, 7)) != S_OK || message->SaveChanges(0) != S_OK ||
        Root(store)->CreateMessage(nullptr, 0, &added) != S_OK) {
      return false;
    }
    _com_ptr_t<IMessage> owner(added, false);
    return Set(added, LongProp(kCount, 8)) == S_OK && added->SaveChanges(0) == S_OK;
  });
  ASSERT_TRUE(writer.started());

  auto session = LogOn("Test");
  auto store = OpenStoreByName(session, kMailboxName);
  ASSERT_TRUE(store);
  auto root = Root(store);
  IMessage* created = nullptr;
  ASSERT_EQ(root->CreateMessage(nullptr, 0, &created), S_OK);
  _com_ptr_t<IMessage> message(created, false);
  ASSERT_EQ(Set(message, LongProp(kCount, 1)), S_OK);
  // KEEP_OPEN_READWRITE keeps the message usable for the reads and the second save below.
  ASSERT_EQ(message->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
  IMAPITable* contents = nullptr;
  ASSERT_EQ(root->GetContentsTable(0, &contents), S_OK);
  _com_ptr_t<IMAPITable> table(contents, false);
  // A table of one column, the count, so each row reads as one number.
  SizedSPropTagArray(1, columns) = {1, {kCount}};
  ASSERT_EQ(table->SetColumns(reinterpret_cast<LPSPropTagArray>(&columns), 0), S_OK);
  // Seeking to the start makes each call read the table from its first row again; MapiRows frees
  // the row set on return.
  auto counts = [&] {
    std::vector<LONG> seen;
    LPSRowSet rows = nullptr;
    EXPECT_EQ(table->SeekRow(BOOKMARK_BEGINNING, 0, nullptr), S_OK);
    EXPECT_EQ(table->QueryRows(10, 0, &rows), S_OK);
    MapiRows owned(rows);
    for (ULONG i = 0; rows != nullptr && i < rows->cRows; ++i) seen.push_back(rows->aRow[i].lpProps[0].Value.l);
    return seen;
  };
  EXPECT_EQ(counts(), std::vector<LONG>{1});
  EXPECT_EQ(Get(message, kCount)->Value.l, 1);

  // The entry ID goes to the writer, and Wait blocks until its saves have committed.
  writer.Go(Bytes(Get(message, PR_ENTRYID)->Value.bin));
  ASSERT_EQ(writer.Wait(), 0);
  auto count = Get(message, kCount);
  ASSERT_NE(count, nullptr);
  // The handle opened before the writer's save reads 7 on its next call, not the 1 it saved.
  EXPECT_EQ(count->Value.l, 7);
  EXPECT_EQ(counts(), (std::vector<LONG>{7, 8}));
  ASSERT_EQ(Set(message, LongProp(kCount, 2)), S_OK);
  // This handle's save now finds the message changed by the other process and is refused rather
  // than overwriting 7.
  EXPECT_EQ(message->SaveChanges(KEEP_OPEN_READWRITE), MAPI_E_OBJECT_CHANGED);
}

// The utility's calls per user, made through objects opened before the
// profile tool rebuilt the address book in another process, give the
// rebuilt one.
TEST_F(ProcessTest, AnAddressBookTheToolRebuiltIsSeenByTheNextCallOfThisProcess) {
  ASSERT_EQ(RunTool({"Demo", kSample}).exitCode, 0);
  constexpr char kMail1[] = "cn=MAIL1/cn=Microsoft Private MDB";
  constexpr char kMail3[] = "cn=MAIL3/cn=Microsoft Private MDB";
  auto session = LogOn("Demo");
  IAddrBook* rawBook = nullptr;
  ASSERT_EQ(session->OpenAddressBook(0, nullptr, 0, &rawBook), S_OK);
  _com_ptr_t<IAddrBook> book(rawBook, false);
  // Resolves `name`; the entry's identifier, empty when it does not resolve.
  auto resolve = [&](const char* name) {
    SPropValue value = TextProp(PR_DISPLAY_NAME, name);
    void* block = nullptr;
    EXPECT_EQ(MAPIAllocateBuffer(static_cast<ULONG>(CbNewADRLIST(1)), &block), S_OK);
    auto* list = static_cast<ADRLIST*>(block);
    list->cEntries = 1;
    list->aEntries[0] = {0, 0, nullptr};
    EXPECT_EQ(ScDupPropset(1, &value, MAPIAllocateBuffer, &list->aEntries[0].rgPropVals), S_OK);
    list->aEntries[0].cValues = 1;
    std::string id;
    if (book->ResolveName(0, 0, nullptr, list) == S_OK) {
      for (ULONG i = 0; i < list->aEntries[0].cValues; ++i) {
        const SPropValue& v = list->aEntries[0].rgPropVals[i];
        if (v.ulPropTag == PR_ENTRYID) id = Bytes(v.Value.bin);
      }
    }
    FreePadrlist(list);
    return id;
  };
  // The home store's distinguished name, or empty when the user has none.
  auto home = [](IMAPIProp* user) {
    auto value = Get(user, PR_EMS_AB_HOME_MDB);
    return value != nullptr ? std::string(value->Value.lpszA) : std::string();
  };
  const std::string john = resolve("jsmith");
  ASSERT_FALSE(john.empty());
  EXPECT_TRUE(resolve("Pat Newman").empty());
  ULONG type = 0;
  IUnknown* opened = nullptr;
  // `user` stays open across the rebuild below, so its later reads show what the rebuild changed.
  ASSERT_EQ(book->OpenEntry(static_cast<ULONG>(john.size()), reinterpret_cast<LPENTRYID>(const_cast<char*>(john.data())),
                            nullptr, 0, &type, &opened),
            S_OK);
  _com_ptr_t<IMailUser> user(static_cast<IMailUser*>(opened), false);
  EXPECT_NE(home(user).find(kMail1), std::string::npos);

  // John's mailbox moves to MAIL3 and a user comes.
  std::string description = ReadTextFile(kSample);
  const std::string johnsHome = "cn=jsmith\nsmtp-address = john.smith@quillon.example\nhome-mdb = "
                                "/o=Quillon/ou=First Site/cn=Configuration/cn=Servers/cn=";
  const std::size_t at = description.find(johnsHome);
  ASSERT_NE(at, std::string::npos);
  description.replace(at + johnsHome.size(), 5, "MAIL3");
  description += "\n[user]\ndisplay-name = Pat Newman\nemail-address = /o=Quillon/cn=pnewman\n";
  const std::string changed = profiles_.path() + "/changed.txt";
  std::ofstream(changed) << description;
  // The rebuild runs while this process keeps its session, book and user open.
  const ToolRun rebuilt = RunTool({"Demo", changed});
  ASSERT_EQ(rebuilt.exitCode, 0) << rebuilt.output;

  EXPECT_NE(home(user).find(kMail3), std::string::npos) << home(user);
  // The rebuilt book gives John the same entry ID, so entry IDs held from before still name him.
  EXPECT_EQ(resolve("jsmith"), john);
  EXPECT_FALSE(resolve("Pat Newman").empty());
}

// Each process writes its own properties into one message, many times; the
// first retries after MAPI_E_OBJECT_CHANGED, the second forces its saves.
TEST_F(ProcessTest, TwoProcessesSavingOneMessageLoseNoCommittedProperty) {
  const ToolRun built = RunTool({"Demo", kSample});
  ASSERT_EQ(built.exitCode, 0) << built.output;
  constexpr char kMailbox[] = "/o=Quillon/ou=First Site/cn=Recipients/cn=jsmith";
  std::string entryId;
  {
    auto session = LogOn("Demo");
    auto store = OpenStoreByName(session, kMailbox);
    IMessage* message = nullptr;
    ASSERT_EQ(Root(store)->CreateMessage(nullptr, 0, &message), S_OK);
    _com_ptr_t<IMessage> owner(message, false);
    ASSERT_EQ(message->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
    entryId = Bytes(Get(message, PR_ENTRYID)->Value.bin);
  }
  constexpr int kSaves = 25;
  // Tags 0x6100 + process * 0x100 + i keep the two processes apart: process 0 writes 0x6100 to
  // 0x6118, process 1 writes 0x6200 to 0x6218, each with value i.
  auto writer = [&](int process, bool force) {
    return Spawn([&, process, force] {
      auto session = LogOn("Demo");
      auto store = OpenStoreByName(session, kMailbox);
      for (int i = 0; i < kSaves; ++i) {
        // Each attempt reopens the message, so a retry starts from the latest committed version;
        // after 1000 attempts the process gives up.
        for (int attempt = 0;; ++attempt) {
          if (attempt == 1000) return false;
          ULONG type = 0;
          IUnknown* object = nullptr;
          if (store->OpenEntry(static_cast<ULONG>(entryId.size()),
                               reinterpret_cast<LPENTRYID>(entryId.data()), nullptr, MAPI_MODIFY, &type,
                               &object) != S_OK) {
            return false;
          }
          _com_ptr_t<IMessage> message(static_cast<IMessage*>(object), false);
          SPropValue value = LongProp(PROP_TAG(PT_LONG, 0x6100 + process * 0x100 + i), i);
          if (message->SetProps(1, &value, nullptr) != S_OK) return false;
          const HRESULT hr = message->SaveChanges(force ? FORCE_SAVE : 0);
          if (hr == S_OK) break;
          // Only MAPI_E_OBJECT_CHANGED leads to a retry; any other failure ends the process with
          // 1.
          if (hr != MAPI_E_OBJECT_CHANGED) return false;
        }
      }
      return true;
    });
  };
  // Both are forked before either is waited for, so their saves run at the same time.
  const pid_t first = writer(0, false);
  const pid_t second = writer(1, true);
  EXPECT_EQ(Wait(first), 0);
  EXPECT_EQ(Wait(second), 0);

  auto session = LogOn("Demo");
  auto store = OpenStoreByName(session, kMailbox);
  ULONG type = 0;
  IUnknown* object = nullptr;
  ASSERT_EQ(store->OpenEntry(static_cast<ULONG>(entryId.size()), reinterpret_cast<LPENTRYID>(entryId.data()),
                             nullptr, 0, &type, &object),
            S_OK);
  _com_ptr_t<IMessage> message(static_cast<IMessage*>(object), false);
  // All 50 properties must be there with their values, so neither process's forced or retried
  // saves dropped a committed one.
  for (int process = 0; process < 2; ++process) {
    for (int i = 0; i < kSaves; ++i) {
      auto value = Get(message, PROP_TAG(PT_LONG, 0x6100 + process * 0x100 + i));
      ASSERT_NE(value, nullptr) << process << " " << i;
      EXPECT_EQ(value->Value.l, i);
    }
  }
}

}  // namespace
}  // namespace morvale::testing
