// Sanitizer settings of the windowing layer's tests: leak checks skip what
// the system's graphics and font libraries keep for the process's life,
// race reports skip Mesa's software renderer. Settings in the environment
// still apply on top.
extern "C" const char* __lsan_default_options() {
    return "suppressions=" TAVMIR_SOURCE_DIR "/tests/lsan.supp";
}

extern "C" const char* __tsan_default_options() {
    return "suppressions=" TAVMIR_SOURCE_DIR "/tests/platform/tsan.supp";
}
