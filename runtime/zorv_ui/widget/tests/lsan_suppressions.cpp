// Fontconfig keeps its configuration and pattern caches for the life of the process by design;
// they are not leaks of ours. One definition serves every test of the toolkit (one binary).
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
