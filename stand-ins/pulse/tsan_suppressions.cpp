// Compiled into each program that links our libpulse connection (not into
// a library: the runtime looks for this in the program).
//
// libpulse is not built for the thread sanitizer: its own atomics order its
// threads where the sanitizer cannot see them, so what it reports inside
// libpulse (its mutexes and memory pools) is not ours. Read by the
// sanitizer's runtime only; unused in other builds.
extern "C" const char* __tsan_default_suppressions();
extern "C" const char* __tsan_default_suppressions() {
  return "race:libpulsecommon\n"
         "race:libpulse.so\n"
         "called_from_lib:libpulsecommon\n"
         "called_from_lib:libpulse.so\n";
}
