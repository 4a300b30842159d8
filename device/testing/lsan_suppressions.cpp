// LeakSanitizer reads these at start-up in the test program. liblsl (1.17.7)
// never frees an outlet's parts after lsl_destroy_outlet (they hold one
// another, with its three descriptors), so every outlet but the last is found
// unreachable at exit; that leak is the library's, and ours are still reported.
extern "C" const char* __lsan_default_suppressions() { return "leak:liblsl.so\n"; }
