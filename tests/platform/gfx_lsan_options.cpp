// Points LeakSanitizer at the project's suppressions for what the system's
// graphics libraries keep for the life of the process. An LSAN_OPTIONS
// setting in the environment still applies on top.
extern "C" const char* __lsan_default_options() {
    return "suppressions=" TAVMIR_SOURCE_DIR "/tests/lsan.supp";
}
