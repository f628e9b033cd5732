// Sanitizer settings of the reliability tests: leak checks and race reports
// skip what Mesa, EGL and fontconfig keep and do inside themselves (the
// project's lists). Settings in the environment still apply on top.
extern "C" const char* __lsan_default_options() {
    return "suppressions=" TAVMIR_SOURCE_DIR "/tests/lsan.supp";
}

extern "C" const char* __tsan_default_options() {
    return "suppressions=" TAVMIR_SOURCE_DIR "/tests/tsan.supp";
}
