// What the morvale process sets up for itself before its run: a heap on
// huge pages, no core dumps, an allocator that keeps what the run frees,
// and a locale that can show and resolve every user's name.
//
// Called once, first thing in main, on the main thread.
#pragma once

#include <string>

// Has the allocator ask for transparent huge pages for the heap where the
// system gives them only to memory that asks for them (its "madvise"
// mode): the cache of a large server's users is hundreds of megabytes, and
// each page of it costs a fault when first touched; a huge page costs one
// fault for 512 of them. The allocator takes that choice from the
// environment when the process starts (GLIBC_TUNABLES), so the process runs
// itself again, the same program with the same arguments and the choice
// added to the environment; it returns where that is not needed (another
// mode, or the environment already makes the choice either way) or cannot
// be done (a process run with privileges of another user, whose loader
// takes no such choice from the environment). Called before anything else
// in main: no input read, no thread started.
void RunWithHugePagesForTheHeap(char** argv);

// The GLIBC_TUNABLES value that adds the heap's huge pages to `current`
// (null: not set); empty when `current` already makes that choice, either
// way.
std::string TunablesWithHugePages(const char* current);

// Switches core dumps off for the process (it holds the database password
// and user data): the core file size limit goes to 0, soft and hard, and
// the process is marked not dumpable, which also covers a core handler fed
// through a pipe. False when either could not be done.
bool ForbidCoreDumps();

// Has the allocator keep the memory the run frees for the run's own reuse
// instead of handing it back to the system: the cache of a large server's
// users is hundreds of megabytes, grown and shrunk as its rows are read and
// its device objects built, and memory handed back is faulted in again page
// by page. Large blocks come from the heap too, and the heap grows in long
// steps. Small blocks are not held apart for quick reuse (per-thread caches
// still are): the cache's blocks are freed together at Close, and blocks
// held apart make every free that merges into a large free block sort them
// all back first. The process ends when the run does, which gives
// everything back.
void KeepFreedMemoryForTheRun();

// Takes the locale from the environment (LC_ALL, LC_CTYPE, LANG); when
// another category names a locale that is not installed, the character set
// (LC_CTYPE) is still taken, and the other categories stay C. Where that
// gives a locale without a character set of its own, C or POSIX (what a job
// scheduler or a service manager starts a process with), the character set
// is UTF-8: the ANSI code page is then 65001 and non-ASCII names resolve and
// print as they do under a UTF-8 locale. The environment says so too (LC_ALL
// or LC_CTYPE becomes C.UTF-8), for the libraries that take the locale from
// it again later.
void TakeLocaleFromEnvironment();
