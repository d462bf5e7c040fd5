// What ThreadSanitizer is not to report in the threaded test programs of a
// ThreadSanitizer build (linked into each of them by the top CMakeLists.txt).
//
// The PostgreSQL ODBC driver calls setlocale() inside every connect, so two
// threads connecting at once meet in glibc's setlocale, which frees and
// copies its locale names under a lock of its own that the sanitizer cannot
// see: a race it reports that is not one. Nothing of ours calls setlocale()
// once threads run.
extern "C" const char* __tsan_default_suppressions() { return "race:setlocale\n"; }
