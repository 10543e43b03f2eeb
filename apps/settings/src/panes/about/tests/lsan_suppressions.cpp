// Fontconfig keeps its configuration and pattern caches for the life of the process by design;
// they are not leaks of ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
