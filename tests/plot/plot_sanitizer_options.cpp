// Leak checks of the plot window tests skip what the system's graphics and
// font libraries keep for the life of the process (the project's list).
extern "C" const char* __lsan_default_options() {
    return "suppressions=" TAVMIR_SOURCE_DIR "/tests/lsan.supp";
}
