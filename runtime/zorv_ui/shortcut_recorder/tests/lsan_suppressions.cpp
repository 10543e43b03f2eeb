// fontconfig keeps its configuration and pattern caches until the process ends (nothing calls
// FcFini), which LeakSanitizer reports as leaks at exit; they are not ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
