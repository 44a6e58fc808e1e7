// Sanitizer defaults of the programs that link Qt WebEngine, in the sanitizer build only;
// each relaxation covers what happens wholly inside a third-party library. Options from
// the environment (ASAN_OPTIONS, LSAN_OPTIONS) still take precedence.

// new_delete_type_mismatch=0: Qt WebEngine's bundled Chromium deletes objects through a
// sized delete of another size when a page is destroyed, every frame inside
// libQt6WebEngineCore. Every other ASan check stays on.
extern "C" const char* __asan_default_options() { return "new_delete_type_mismatch=0"; }

// Leak detection stays on; these allocations are never freed at exit by design of the
// library that made them, and no frame of this project is on their stacks.
extern "C" const char* __lsan_default_suppressions() {
    return
        // Chromium leaves its browser-process singletons to the end of the process.
        "leak:libQt6WebEngineCore.so\n"
        // The device monitor Chromium opens through libudev stays open until exit.
        "leak:libudev.so\n"
        // fontconfig's configuration, loaded once for the web engine's fonts.
        "leak:libfontconfig.so\n";
}
