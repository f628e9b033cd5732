// Sanitizer settings of the tests that run the effect: leak checks skip what
// the system's graphics and font libraries keep for the life of the process
// (the project's list). The wait for stopped plot threads at exit is in
// tests/threads_settle_at_exit.cpp, built beside this file.
extern "C" const char* __lsan_default_options() {
    return "suppressions=" TAVMIR_SOURCE_DIR "/tests/lsan.supp";
}
