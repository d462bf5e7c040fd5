/*
 * Turns the tool's arguments into RunSettings and prints the usage text whenever it refuses them.
 * ParseCommandLine walks argv once, left to right, and only looks at the second character of each
 * option, so "-d", "/D" and "-dump" all select the dump. Values follow their option as separate
 * arguments: -c and -p must have one, while -d takes the next argument only when it looks like a
 * file name. Each refusal goes through one path, which prints the usage text to `out` and returns
 * false. The connection string is copied into the settings and then wiped from argv.
 */
#include "tool/command_line.h"

#include <cctype>
#include <cstring>

#include "foundation/secure_wipe.h"
#include "tool/console.h"

namespace {

// The usage text after its first line, in the order printed.
constexpr const char* kUsageLines[] = {
    "      -d  [<filename>] [-p <MAPI profilename>]:Dumps the Handheld info for\n",
    "          each pager on a specified VEX (the prompt for a Quorrel Server\n",
    "          name will appear).  The optional arguments: <filename> and \n",
    "          [-p <MAPI profilename>] are defined as followed:\n",
    "          <filename> is a filename to dump Handheld info to. If it is not\n",
    "          specified the info will be dumped to the screen.\n",
    "          -p is a flag to signify profile and <MAPI profilename> is an\n",
    "          existing MAPI profile name.\n\n",
    "      -u  [-p <MAPI profilename>]:Perform Handheld Mailbox check and update.\n",
    "          Checks for any mailboxes that have been moved or key information has\n",
    "          changed. If the mailbox is moved, then the ServerDN is set to the\n",
    "          Global Address Lists ServerDN. Any Pagers with ServerDN or SMTP\n",
    "          address changed will be printed. Otherwise no output given.\n",
    "          NOTE: Global Address List does not contain hidden mailboxes\n",
    "          The optional arguments: -p is a flag to signify profile command\n",
    "          and <MAPI profilename> is an existing MAPI profile name.\n\n",
    "      -c \"DB Connect String\"\n",
    "          The ODBC connect string for the Database, should be surrounded by\n",
    "          double-quotes. If not provided, the connect string will be retrieved\n",
    "          from the registry.\n\n",
    "      -h\n",
    "      -? :This help screen\n\n",
    "\nOptions now obsolete are listed below:\n",
    "      -a  [<filename>] [-p <MAPI profilename>]:Dump the information of all\n",
    "          existing Quorrel Servers.\n",
    "          The optional arguments: <filename> and [-p <MAPI profilename>] are\n",
    "          defined as followed: \n",
    "          <filename> is a filename to dump Handheld info to. If it is not\n",
    "          specified the info will be dumped to the screen.\n",
    "          -p is a flag to signify profile and <MAPI profilename> is an\n",
    "          existing MAPI profile name.\n\n",
    "      -m  [-p <MAPI profilename>]:Detects an Admin Mailbox move for any of the\n",
    "          existing Quorrel Servers and updates the corresponding information\n",
    "          when necessary. \n",
    "          The optional arguments: -p is a flag to signify profile command and \n",
    "          <MAPI profilename> is an existing MAPI profile name.\n\n",
    "      -i <filename> [-p <MAPI profilename>]:Imports the Quorrel Servers\n",
    "          listed in the specified import file\n",
    "          NOTE: The format of the import file should be a tab-delimited list\n",
    "          of the following fields: <VEX name>, <Admin mailbox display name>,\n",
    "          <ServerDN>, and <Admin MailboxDN>\n",
    "          The optional arguments: <filename> and [-p <MAPI profilename>] are\n",
    "          defined as followed: <filename> is a filename to dump Handheld info\n",
    "          to. If it is not specified the info will be dumped to the screen.\n",
    "          -p is a flag to signify profile and <MAPI profilename> is an existing\n",
    "          MAPI profile name.\n\n",
    "      -r  revert back to a SUBTREE search for Exch 5.5 sites.\n\n",
    "      -f  force to Exchange 5.5 directory search\n\n",
    "      -l port : LDAP port - default is 389\n\n",
};

// Both '-' and '/' start an option. Every argv entry below argc is non-null, so reading the first
// character is valid, and reading the second is too, since it is at worst the terminator.
bool IsOption(const char* argument) { return argument[0] == '-' || argument[0] == '/'; }

// After -d: whether `argument` names the dump file rather than an option.
bool IsDumpFileName(const char* argument) {
  // With a '-' prefix it is always an option, so "-d -p prof" takes no file name and leaves -p for
  // the loop.
  if (argument[0] == '-') return false;
  // A '/' prefix is an option only when two characters long: "/p" is an option, "/tmp/out.txt" is
  // a file name.
  return argument[0] != '/' || std::strlen(argument) != 2;
}

}  // namespace

void PrintUsage(const char* programName, std::FILE* out) {
  // A null program name prints as an empty name rather than passing null to the format.
  Print(out, "\nUsage: %s -<flag>\n", programName != nullptr ? programName : "");
  for (const char* line : kUsageLines) Print(out, "%s", line);
}

bool ParseCommandLine(int argc, char** argv, RunSettings* settings, std::FILE* out) {
  // When argc is 0, argv[0] is never read and the usage shows no program name.
  const char* program = argc > 0 ? argv[0] : "";
  // Every refusal prints the same usage text and returns false, so the caller only needs to check
  // the result.
  const auto refuse = [&] {
    PrintUsage(program, out);
    return false;
  };
  // A line with no options at all is refused like a bad one.
  if (argc < 2) return refuse();
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i];
    // A bare word is refused, and so is a lone "-" or "/". File names are only taken by the -d
    // case, which consumes them before the loop reaches them.
    if (!IsOption(argument) || argument[1] == '\0') return refuse();
    switch (std::tolower(static_cast<unsigned char>(argument[1]))) {
      case 'c':
        if (i + 1 >= argc) return refuse();
        ++i;
        {
          // Cut, the string would name another database or password.
          const std::size_t length = std::strlen(argv[i]);
          // The comparison is strictly less, so the terminator copied by length + 1 also fits the
          // buffer.
          const bool fits = length < RunSettings::kConnectionStringBytes;
          if (fits) std::memcpy(settings->connectionString, argv[i], length + 1);
          // The argument may hold a password, and the process shows its
          // arguments to every user of the machine for the whole run: only
          // the copy is kept, and it is wiped once used.
          SecureWipe(argv[i], length);
          if (!fits) return refuse();
        }
        settings->connectionStringGiven = true;
        break;
      case 'd':
        settings->dump = true;
        // The file name is kept as a pointer into argv, not copied. A later -d replaces it.
        if (i + 1 < argc && IsDumpFileName(argv[i + 1])) settings->dumpFileName = argv[++i];
        break;
      case 'p':
        if (i + 1 >= argc) return refuse();
        // A repeated -p replaces the earlier name, and here too the pointer refers into argv.
        settings->profileName = argv[++i];
        break;
      case 'u':
        settings->update = true;
        break;
      default:
        return refuse();
    }
  }
  return true;
}
