// The utility's process-wide objects, built in one fixed order before the
// front end runs and torn down in the reverse order at exit, and the
// installation of the two environment reports (the debug file's and the
// connection pool's).
//
//    #  object                                        exit
//    1  name cache                                    destroyed
//    2  expiring cache                                destroyed
//    3  (crypto engine)                               the library unloaded
//    4  ProcessUsesCp1252 = (GetACP() == 1252)        -
//    5  MIME charset table (reads the registry)       destroyed
//    6  first instance counter                        destroyed last of all
//    7  debug logger (never started by the utility)   destroyed
//    8  thread-name registry                          destroyed
//    9  second instance counter                       destroyed
//   10  (the counters' lock: built by the first counter, so it outlives them)
//   11  symbol engine                                 destroyed
//   12  third instance counter                        destroyed
//   13  (the change-history operation codes: constants)
//   14  (the device object's property tables: constants)
//   15  connection pool (reads its registry settings) destroyed
//   16  (the user-delete table map: built with the program)
//   17  the record layer's database object            destroyed
//   18  (the user-delete lock: built with the program)
//
// Each row's destruction is registered the moment it is built (function-
// local statics and atexit), so exit runs the list from the bottom up:
// everything the pool and the database objects log while they are torn down
// finds the logger alive, and every narrow text converted from row 5 on
// uses the code-page flag of row 4. Rows in brackets build nothing here;
// the program's own globals (16, 18) are destroyed after all of the rows,
// and nothing at exit uses them.
//
// GlobalObjects is the one object main holds for this:
//
//   int main(int argc, char** argv) {
//     TakeLocaleFromEnvironment();
//     GlobalObjects globals;   // rows 1-18, reports installed
//     ...
//     return code;             // threads stopped, then exit tears down
//   }
//
// Its destructor stops the threads that would otherwise run on while the
// exit-time destructors run (a debug logger a host started), on every way
// out of main. MAPIUninitialize has ended the notification dispatchers of
// the sessions the front end used.
//
// Thread safety: built and destroyed on the main thread, once per process;
// a second object builds nothing more.
#pragma once

// Told of each row as it is built, and again right before its destruction
// runs at exit; for tests.
using StartUpObserver = void (*)(int row, const char* name, bool built);

class GlobalObjects {
 public:
  explicit GlobalObjects(StartUpObserver observer = nullptr);
  // Stops the debug logger's thread.
  ~GlobalObjects();
  GlobalObjects(const GlobalObjects&) = delete;
  GlobalObjects& operator=(const GlobalObjects&) = delete;
};
