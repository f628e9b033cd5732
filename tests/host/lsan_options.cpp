// Points LeakSanitizer at the project's suppressions for what the system's
// graphics libraries keep for the life of the process.
extern "C" const char* __lsan_default_options() {
    return "suppressions=" TAVMIR_SOURCE_DIR "/tests/lsan.supp";
}
