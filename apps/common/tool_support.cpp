/*
 * Turns option text into numbers, words error messages, catches exceptions that escape a tool and
 * draws a progress bar on stderr. The parsers store *value only on success, so a default set
 * beforehand survives bad text. A bar goes through Start, Update and then Finish or Abandon, and
 * while it is disabled the later calls do nothing.
 */
#include "apps/common/tool_support.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>

bool ParseDouble(const char* text, double* value) {
    if (text == nullptr || *text == '\0') return false;
    errno = 0;
    char* end = nullptr;
    const double parsed = std::strtod(text, &end);
    // Refuses "abc" (nothing parsed), "48k" (text left over), "1e400" (overflow), and "inf" or
    // "nan", which strtod accepts.
    if (end == text || *end != '\0' || errno == ERANGE || !std::isfinite(parsed)) return false;
    *value = parsed;
    return true;
}

bool ParseInt32(const char* text, int32_t* value) {
    if (text == nullptr || *text == '\0') return false;
    errno = 0;
    char* end = nullptr;
    const long long parsed = std::strtoll(text, &end, 10);
    if (end == text || *end != '\0' || errno == ERANGE) return false;
    // 3000000000 fits long long and raises no ERANGE, so the narrower range needs its own test.
    if (parsed < INT32_MIN || parsed > INT32_MAX) return false;
    *value = static_cast<int32_t>(parsed);
    return true;
}

bool ParseUint64(const char* text, uint64_t* value) {
    // strtoull would take "-1" and wrap it to 18446744073709551615, so a leading sign is refused
    // first.
    if (text == nullptr || *text == '\0' || *text == '-' || *text == '+') return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long long parsed = std::strtoull(text, &end, 10);
    if (end == text || *end != '\0' || errno == ERANGE) return false;
    *value = static_cast<uint64_t>(parsed);
    return true;
}

int ReportToolError(const char* tool, const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", tool, message.c_str());
    return kToolErrorExit;
}

std::string QuotedForMessage(const std::string& text, char quote) {
    const bool cut = text.size() > kMessageValueChars;
    std::string quoted(1, quote);
    quoted.append(text, 0, cut ? kMessageValueChars : text.size());
    if (!cut) return quoted.append(1, quote);
    return quoted.append("...").append(1, quote).append(" (").append(std::to_string(text.size())).append(" characters)");
}

bool CheckToolSampleRate(double rateHz, const std::string& what, std::string* error) {
    // Written as a test for being inside, so NaN, which fails every comparison, is refused too.
    if (rateHz >= kMinToolSampleRateHz && rateHz <= kMaxToolSampleRateHz) return true;
    char text[64];
    std::snprintf(text, sizeof text, "%.10g Hz", rateHz);
    *error = what + " " + text + " is outside " + std::to_string(kMinToolSampleRateHz) + " ... " +
             std::to_string(kMaxToolSampleRateHz) + " Hz";
    return false;
}

int RunToolMain(const char* tool, int (*toolMain)(int, char**), int argc, char** argv) {
    std::string failure;
    try {
        return toolMain(argc, argv);
    } catch (const std::bad_alloc&) {
        failure = "out of memory";
    } catch (const std::exception& exception) {
        failure = std::string("unexpected failure: ") + exception.what();
    } catch (...) {
        failure = "unexpected failure";
    }
    // Reached only after an exception; a normal return passes the tool's own status through
    // without this cleanup.
    RemoveTemporaryOutputs();
    return ReportToolError(tool, failure);
}

std::string ExecutablePath() {
    char buffer[PATH_MAX + 1];
    // readlink adds no terminating null, so the string is built from the returned length.
    const ssize_t length = readlink("/proc/self/exe", buffer, PATH_MAX);
    if (length <= 0) return std::string();
    return std::string(buffer, static_cast<size_t>(length));
}

namespace {

constexpr int32_t kBarWidth = 40;

void DrawProgressBar(int32_t percent) {
    char bar[kBarWidth + 1];
    // Rounds down: 99 % fills 39 of 40 cells, and only 100 % fills the bar.
    const int32_t filled = percent * kBarWidth / 100;
    for (int32_t i = 0; i < kBarWidth; ++i) bar[i] = i < filled ? '#' : '.';
    bar[kBarWidth] = '\0';
    std::fprintf(stderr, "\r[%s] %3d%%", bar, static_cast<int>(percent));
    std::fflush(stderr);
}

}  // namespace

void StartProgressBar(ProgressBar* bar, bool longEnough) {
    bar->enabled = longEnough && isatty(STDERR_FILENO) == 1;
    // No real percentage is -1, so the first update draws even at 0 %.
    bar->shownPercent = -1;
}

void UpdateProgressBar(ProgressBar* bar, int64_t done, int64_t total) {
    if (!bar->enabled || total <= 0) return;
    int64_t percent = done * 100 / total;
    if (percent < 0) percent = 0;
    if (percent > 100) percent = 100;
    // Redraws only when the whole percentage changes, so frequent calls cost little output.
    if (percent == bar->shownPercent) return;
    bar->shownPercent = static_cast<int32_t>(percent);
    DrawProgressBar(bar->shownPercent);
}

void FinishProgressBar(ProgressBar* bar) {
    if (!bar->enabled) return;
    DrawProgressBar(100);
    std::fputc('\n', stderr);
    bar->enabled = false;
}

void AbandonProgressBar(ProgressBar* bar) {
    if (!bar->enabled) return;
    // The drawn line is 47 characters wide, so 48 blanks cover it, and the last return puts the
    // cursor at the start for the next message.
    if (bar->shownPercent >= 0) std::fprintf(stderr, "\r%*s\r", kBarWidth + 8, "");
    bar->enabled = false;
}
