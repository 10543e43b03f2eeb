// Fontconfig and Pango keep their configuration and font caches for the life of the process on
// purpose; the leak checker would report them at exit from every test that measures or draws
// text. One definition serves every test of the program (one binary).
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\nleak:libpango\n"; }
