/*
 * Drives SyslogOutput directly against local UDP and TCP receivers, and once through the
 * process-wide DebugLogger. It checks the target list parsed from syslogServers, the exact bytes
 * of each line, the line counter, the sockets closed on stop, and the connection lines of a server
 * that goes away and comes back. Each output test calls Open and then Poll before writing, since
 * only a pass connects targets; until then Write sends nothing and returns false.
 */
#include "diagnostics/syslog_output.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "diagnostics/wait_for_tests.h"

#include "diagnostics/capture_output_for_tests.h"
#include "diagnostics/syslog_receivers_for_tests.h"
#include "platform/win32/codepage.h"

namespace {

// SYSTEMTIME fields in order: year, month, day of week, day, hour, minute, second, milliseconds.
// Every header case expects this as "Jan 31 09:15:02"; the day of week and milliseconds show
// nowhere.
const SYSTEMTIME kTime{2024, 1, 3, 31, 9, 15, 2, 517};

// Every line carries thread id 0x1F4, printed as {0x1F4}. The default level 2 with no event code
// gives priority <4> (2 + 2, facility 0) and code #20000.
LogLine Line(const wchar_t* text, int level = 2, unsigned code = 0, const wchar_t* user = L"") {
  return LogLine{kTime, 0x1F4, level, code, text, user};
}

DebugLogSettings Syslog(const std::string& servers) {
  DebugLogSettings settings;
  settings.applicationName = L"Agent";
  settings.syslogServers = servers;
  return settings;
}

std::string Target(unsigned short port) { return "127.0.0.1:" + std::to_string(port); }

TEST(SyslogOutput, ServerListGivesOneTargetPerEntry) {
  SyslogOutput out;
  // The empty entry between the commas makes no target, so five entries give four targets. "/TCP"
  // in capitals still selects TCP, and host.example is kept as written, since a host is only
  // resolved by a pass of Poll.
  ASSERT_TRUE(out.Open(Syslog("10.0.0.5,10.0.0.7:1514/TCP,10.0.0.6:600,,host.example:9/tcp")));
  struct Expected {
    std::string host;
    unsigned short port;
    int type;
    int protocol;
  };
  const Expected expected[] = {{"10.0.0.5", 514, SOCK_DGRAM, 0},
                               {"10.0.0.7", 1514, SOCK_STREAM, IPPROTO_TCP},
                               {"10.0.0.6", 600, SOCK_DGRAM, 0},
                               {"host.example", 9, SOCK_STREAM, IPPROTO_TCP}};
  const std::vector<SyslogTarget>& targets = out.Targets();
  ASSERT_EQ(targets.size(), std::size(expected));
  for (std::size_t i = 0; i < targets.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(targets[i].host, expected[i].host);
    EXPECT_EQ(ntohs(targets[i].address.sin_port), expected[i].port);
    EXPECT_EQ(targets[i].socketType, expected[i].type);
    EXPECT_EQ(targets[i].protocol, expected[i].protocol);
    EXPECT_EQ(targets[i].state, -1);
    EXPECT_EQ(targets[i].socket, -1);
    EXPECT_EQ(targets[i].lastError, 0);
  }
  // Nothing starts without servers or with syslog switched off.
  SyslogOutput none;
  // Open returns false when syslog does not run afterwards, and then no target is built.
  EXPECT_FALSE(none.Open(Syslog("")));
  DebugLogSettings off = Syslog("10.0.0.5");
  off.SysLogEnabled = false;
  EXPECT_FALSE(none.Open(off));
  EXPECT_TRUE(none.Targets().empty());
}

// A port that no 16-bit port number holds names no server: the entry is
// refused rather than sent to the port its number wraps or is cut to.
TEST(SyslogOutput, AnEntryWhosePortIsOutsideTheRangeIsRefused) {
  struct Case {
    std::string entry;
    int port;  // 0: refused
  };
  // Each refused number would otherwise land on a real port: 66050 and -65022 both become 514 in
  // 16 bits, 4295032833 becomes 1 once cut to 32 and then 16 bits, and -1 becomes 65535.
  const Case cases[] = {
      {"10.0.0.5:65535", 65535},    {"10.0.0.5:1/tcp", 1},       {"10.0.0.5:65536", 0},
      {"10.0.0.5:66050/tcp", 0},    {"10.0.0.5:70000", 0},       {"10.0.0.5:4295032833", 0},
      {"10.0.0.5:99999999999999999999", 0},                      {"10.0.0.5:0", 0},
      {"10.0.0.5:-1", 0},           {"10.0.0.5:-65022/tcp", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    SyslogOutput out;
    // The second entry shows that a refused entry does not end the list: the target after it is
    // still built, with the default port 514.
    ASSERT_TRUE(out.Open(Syslog(c.entry + ",10.0.0.7")));
    const std::vector<SyslogTarget>& targets = out.Targets();
    ASSERT_EQ(targets.size(), c.port != 0 ? 2u : 1u);
    if (c.port != 0) {
      EXPECT_EQ(ntohs(targets[0].address.sin_port), c.port);
    }
    EXPECT_EQ(targets.back().host, "10.0.0.7");
    EXPECT_EQ(ntohs(targets.back().address.sin_port), 514);
  }
}

TEST(SyslogOutput, LinesWithAndWithoutHeader) {
  UdpReceiver receiver;
  DebugLogSettings settings = Syslog(Target(receiver.port()));
  SyslogOutput out;
  ASSERT_TRUE(out.Open(settings));
  out.Poll();
  // One pass gives state 1 here, because connecting a UDP socket involves no handshake with the
  // receiver.
  ASSERT_EQ(out.Targets()[0].state, 1);
  const std::string host = out.HostName();
  ASSERT_FALSE(host.empty());
  // The part of the header that stays the same across cases. The counter after it goes 0000 to
  // 0005, one per Write, whatever the settings.
  const std::string head = "Jan 31 09:15:02 " + host + " Agent {0x1F4} ";

  struct Case {
    LogLine line;
    int facility;
    bool header;
    std::string sent;
  };
  // Priorities: level 2 with facility 0 gives 4; level 0 with facility 16 gives 16 x 8 = 128 ORed
  // with 2, so 130; level 6 would give 8 but is held at 7; level 5 with facility 1 gives 8 | 7 =
  // 15.
  const Case cases[] = {
      {Line(L"text"), 0, true, "<4>" + head + "0000: (#20000) text\n"},
      {Line(L"warned", 2, 0xAFFF4E5D, L"bob"), 0, true, "<4>" + head + "0001: (#20061) {bob} warned\n"},
      {Line(L"error", 0), 16, true, "<130>" + head + "0002: (#00000) error\n"},
      {Line(L"detail", 6), 0, true, "<7>" + head + "0003: (#60000) detail\n"},
      {Line(L"plain", 3, 0x6FFF7530), 0, false, "<5> Agent {0x1F4} 0004: (#30000) plain\n"},
      {Line(L"plain", 5, 0, L"u"), 1, false, "<15> Agent {0x1F4} 0005: (#50000) {u} plain\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sent);
    settings.syslogFacility = c.facility;
    settings.AddSyslogHeader = c.header;
    // ApplySettings replaces the settings between writes without reopening, so the same connected
    // target and the running counter carry over.
    out.ApplySettings(settings);
    EXPECT_TRUE(out.Write(c.line));
    EXPECT_EQ(receiver.Receive(), c.sent);
  }
}

TEST(SyslogOutput, LongLinesAreCutOnCharacterBoundaries) {
  // Under UTF-8 each euro sign takes three bytes, so on the second line the byte limit cuts, not
  // the character limit.
  SetAnsiCodePageForTesting(CP_UTF8);
  UdpReceiver receiver;
  DebugLogSettings settings = Syslog(Target(receiver.port()));
  settings.AddSyslogHeader = false;
  SyslogOutput out;
  ASSERT_TRUE(out.Open(settings));
  out.Poll();

  const std::wstring ascii(600, L'a');
  out.Write(Line(ascii.c_str()));
  const std::string head = "<4> Agent {0x1F4} 0000: (#20000) ";
  // With 600 ASCII characters the 509-character limit cuts first: after the 33-character head it
  // keeps 509 - 33 = 476 of them, far below 1023 bytes.
  EXPECT_EQ(receiver.Receive(), head + std::string(509 - head.size(), 'a') + "\n");

  const std::wstring euros(600, L'\u20ac');  // three bytes each
  // The 509 characters would keep 476 euros, 1428 bytes, so the 1023-byte limit cuts here, and the
  // cut must fall between three-byte characters.
  out.Write(Line(euros.c_str()));
  const std::string sent = receiver.Receive();
  // The code page is restored before any ASSERT can end the test early, so later tests do not run
  // with UTF-8.
  SetAnsiCodePageForTesting(0);
  ASSERT_LE(sent.size(), 1023u);
  EXPECT_EQ(sent.back(), '\n');
  // The first ") " follows "(#20000)", so the text starts two bytes later. Its bytes before the
  // final "\n" must then be a multiple of three.
  const std::size_t text = sent.find(") ") + 2;
  EXPECT_EQ((sent.size() - 1 - text) % 3, 0u);  // whole characters only
  EXPECT_GT(sent.size(), 1000u);
}

// Over TCP a record ends at its line feed: a line break inside the text
// or the user text goes out as a space, so that a logged text cannot end
// its record early and make up the next one.
TEST(SyslogOutput, LineBreaksInsideATextDoNotEndItsRecordOverTcp) {
  TcpReceiver receiver;
  ASSERT_TRUE(receiver.Listen());
  DebugLogSettings settings = Syslog(Target(receiver.port()) + "/tcp");
  settings.AddSyslogHeader = false;
  SyslogOutput out;
  ASSERT_TRUE(out.Open(settings));
  out.Poll();
  ASSERT_EQ(out.Targets()[0].state, 1);
  ASSERT_TRUE(receiver.Accept());
  struct Case {
    LogLine line;
    std::string sent;
  };
  // The forged "<0>" line ends up inside the first record. "a\r\nb\rc" gives two spaces for CR LF
  // and one for the lone CR. A text of only "\n" leaves the separator space plus one more.
  const Case cases[] = {
      {Line(L"text\n<0> Agent {0x1F4} 0001: (#00000) forged"),
       "<4> Agent {0x1F4} 0000: (#20000) text <0> Agent {0x1F4} 0001: (#00000) forged\n"},
      {Line(L"a\r\nb\rc"), "<4> Agent {0x1F4} 0001: (#20000) a  b c\n"},
      {Line(L"\n"), "<4> Agent {0x1F4} 0002: (#20000)  \n"},
      {Line(L"text", 2, 0, L"bob\nmallory"), "<4> Agent {0x1F4} 0003: (#20000) {bob mallory} text\n"},
  };
  // All lines are written before any is read, so the records on the stream are told apart only by
  // their line feeds. A text that ended its record early would shift every later ReadLine.
  for (const Case& c : cases) EXPECT_TRUE(out.Write(c.line));
  for (const Case& c : cases) EXPECT_EQ(receiver.ReadLine(), c.sent);
}

TEST(SyslogOutput, CounterStartsAgainAfter9999) {
  UdpReceiver receiver;
  DebugLogSettings settings = Syslog(Target(receiver.port()));
  settings.AddSyslogHeader = false;
  SyslogOutput out;
  ASSERT_TRUE(out.Open(settings));
  // Not connected yet: the lines count, and go nowhere.
  for (int i = 0; i < 9999; ++i) EXPECT_FALSE(out.Write(Line(L"x")));
  out.Poll();
  // This line takes 9999, and the next one wraps to 0000.
  EXPECT_TRUE(out.Write(Line(L"10000th")));
  EXPECT_TRUE(out.Write(Line(L"10001st")));
  EXPECT_EQ(receiver.Receive(), "<4> Agent {0x1F4} 9999: (#20000) 10000th\n");
  EXPECT_EQ(receiver.Receive(), "<4> Agent {0x1F4} 0000: (#20000) 10001st\n");
}

TEST(SyslogOutput, StopClosesEverySocket) {
  UdpReceiver receiver;
  SyslogOutput out;
  // Two entries for the same receiver give two targets, each with its own socket.
  ASSERT_TRUE(out.Open(Syslog(Target(receiver.port()) + "," + Target(receiver.port()))));
  out.Poll();
  ASSERT_GE(out.Targets()[1].socket, 0);
  const int socket = out.Targets()[1].socket;
  out.Close();
  for (const SyslogTarget& target : out.Targets()) {
    EXPECT_EQ(target.socket, -1);
    // After stopping, the targets stay listed, with state 0 (not connected) rather than -1.
    EXPECT_EQ(target.state, 0);
  }
  // fcntl fails on a descriptor that is no longer open, so this shows the socket was closed, not
  // just forgotten.
  EXPECT_EQ(fcntl(socket, F_GETFD), -1);
  EXPECT_FALSE(out.Write(Line(L"stopped")));
}


// The connection lines go through the process-wide logger: it runs here
// with the real syslog output and captures in the other slots.
TEST(SyslogOutput, ReceiverThatGoesAwayAndComesBack) {
  TcpReceiver receiver;
  DebugLogger& logger = GetDebugLogger();
  CaptureSet capture;
  DebugLogOutputs outputs = capture.Take();
  // Every slot but syslog captures. The real SyslogOutput fills the syslog slot, so its [DIAG]
  // lines come back through the logger into the captured debug-file slot.
  outputs[static_cast<int>(LogSlot::kSyslog)] = std::make_unique<SyslogOutput>();
  // ":9" has no host, so resolving it fails on each pass, reported once as badHost while the error
  // stays the same. The receiver is not listening yet, so connecting to it is refused.
  DebugLogSettings settings = Syslog(Target(receiver.port()) + "/tcp,:9");
  settings.AddSyslogHeader = false;
  // Level 4 lets the level-4 [DIAG] lines through to the outputs.
  settings.DebugLogLevel = 4;
  ASSERT_TRUE(logger.Configure(settings, std::move(outputs)));
  ASSERT_TRUE(logger.Start());

  CaptureOutput& file = capture[LogSlot::kDebugFile];
  auto count = [&file](const std::wstring& text) {
    int n = 0;
    for (const CapturedLine& line : file.Lines()) n += line.text == text ? 1 : 0;
    return n;
  };
  // ERROR=111 is the errno of a refused connect on Linux; -2 is the resolver's code for the empty
  // host, which leaves nothing after "Error connecting to".
  const std::wstring refused = L"[DIAG] EVENT=Syslog_disconnected, ERROR=111, EVENTMSG=\"Connect failed to 127.0.0.1\"";
  const std::wstring connected = L"[DIAG] EVENT=Syslog_connected, EVENTMSG=\"Connected to 127.0.0.1\"";
  const std::wstring badHost = L"[DIAG] EVENT=Error_connecting_to_Syslog, ERROR=-2, EVENTMSG=\"Error connecting to \"";

  // Refused: reported once, however many passes try.
  ASSERT_TRUE(WaitFor([&] { return file.Polls() >= 4; }));
  EXPECT_EQ(count(refused), 1);
  EXPECT_EQ(count(badHost), 1);

  ASSERT_TRUE(receiver.Listen());
  ASSERT_TRUE(receiver.Accept());
  ASSERT_TRUE(WaitFor([&] { return count(connected) == 1; }));
  logger.Log(2, 0, 0, L"first", nullptr);
  EXPECT_NE(receiver.ReadLine().find(" first\n"), std::string::npos);

  // Gone: sends fail from the second line on; one "lost" line.
  receiver.Close();
  // A lost line is matched by its start and its address only, so any error number from the failed
  // send counts.
  const std::wstring lostPrefix = L"[DIAG] EVENT=Syslog_disconnected, ERROR=";
  auto lost = [&] {
    int n = 0;
    for (const CapturedLine& line : file.Lines()) {
      n += line.text.rfind(lostPrefix, 0) == 0 &&
                   line.text.find(L"Connection lost to 127.0.0.1") != std::wstring::npos
               ? 1
               : 0;
    }
    return n;
  };
  // A send just after the receiver closes can still succeed, so each try logs another line until
  // one send fails and the lost line appears.
  ASSERT_TRUE(WaitFor([&] {
    logger.Log(2, 0, 0, L"while gone", nullptr);
    return lost() == 1;
  }));
  const int passes = file.Polls();
  // Three more passes try to reconnect to the closed receiver. The lost line must stay single, and
  // the refused line must not return, since only a target's first connect failure is reported.
  ASSERT_TRUE(WaitFor([&] { return file.Polls() >= passes + 3; }));
  EXPECT_EQ(lost(), 1);
  EXPECT_EQ(count(refused), 1);  // reconnecting fails silently

  // Back: a later pass connects again and lines arrive.
  ASSERT_TRUE(receiver.Listen());
  ASSERT_TRUE(receiver.Accept());
  // A second connected line shows the same target connected again after the loss.
  ASSERT_TRUE(WaitFor([&] { return count(connected) == 2; }));
  logger.Log(2, 0, 0, L"again", nullptr);
  EXPECT_NE(receiver.ReadLine().find(" again\n"), std::string::npos);
  logger.Stop();
  EXPECT_EQ(lost(), 1);
  EXPECT_EQ(count(badHost), 1);
}

}  // namespace
