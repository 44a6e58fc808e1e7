// ASan defaults of the programs that link Qt WebEngine, in the sanitizer build only.
// alloc_dealloc_mismatch=0: Qt WebEngine's bundled Chromium frees with a delete that does not
// match its new, wholly inside libQt6WebEngineCore; every other ASan check (leaks included)
// stays on. ASAN_OPTIONS from the environment still take precedence.
extern "C" const char* __asan_default_options() { return "alloc_dealloc_mismatch=0"; }
