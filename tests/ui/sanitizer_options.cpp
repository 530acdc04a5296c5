// Linked into the toolkit's tests: fontconfig keeps its configuration and caches until the
// process ends (only FcFini frees them, which is unsafe while other threads may look up fonts),
// so LeakSanitizer would report them.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so.1\n"; }
