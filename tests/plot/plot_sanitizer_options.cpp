// Sanitizer settings of the plot window tests: leak checks skip what the
// system's graphics and font libraries keep for the life of the process
// (the project's list), and race reports skip Mesa's software renderer,
// whose own threads synchronise in ways the race detector cannot see.
// Settings in the environment still apply on top.
extern "C" const char* __lsan_default_options() {
    return "suppressions=" TAVMIR_SOURCE_DIR "/tests/lsan.supp";
}

extern "C" const char* __tsan_default_options() {
    return "suppressions=" TAVMIR_SOURCE_DIR "/tests/plot/tsan.supp";
}
