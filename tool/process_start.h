// What the morvale process sets up for itself before its run: no core
// dumps, and a locale that can show and resolve every user's name.
//
// Called once, first thing in main, on the main thread.
#pragma once

// Switches core dumps off for the process (it holds the database password
// and user data): the core file size limit goes to 0, soft and hard, and
// the process is marked not dumpable, which also covers a core handler fed
// through a pipe. False when either could not be done.
bool ForbidCoreDumps();

// Takes the locale from the environment (LC_ALL, LC_CTYPE, LANG). Where that
// gives a locale without a character set of its own, C or POSIX (what a job
// scheduler or a service manager starts a process with), the character set
// is UTF-8: the ANSI code page is then 65001 and non-ASCII names resolve and
// print as they do under a UTF-8 locale. The environment says so too (LC_ALL
// or LC_CTYPE becomes C.UTF-8), for the libraries that take the locale from
// it again later.
void TakeLocaleFromEnvironment();
