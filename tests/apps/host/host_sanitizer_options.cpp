// Leak checks of the program tests skip what the system's graphics and font
// libraries keep for the life of the process (the project's list); the
// test itself makes a dialog to learn its size. Settings in the
// environment still apply on top.
extern "C" const char* __lsan_default_options() {
    return "suppressions=" TAVMIR_SOURCE_DIR "/tests/lsan.supp";
}
