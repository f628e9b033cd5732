#include "apps/common/tool_support.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

bool ParseDouble(const char* text, double* value) {
    if (text == nullptr || *text == '\0') return false;
    errno = 0;
    char* end = nullptr;
    const double parsed = std::strtod(text, &end);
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
    if (parsed < INT32_MIN || parsed > INT32_MAX) return false;
    *value = static_cast<int32_t>(parsed);
    return true;
}

bool ParseUint64(const char* text, uint64_t* value) {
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

bool OpenOutputFile(OutputFile* output, const std::string& targetPath, std::string* error) {
    DiscardOutputFile(output);
    output->targetPath = targetPath;
    std::string pattern = targetPath + ".partial-XXXXXX";
    int descriptor = mkstemp(pattern.data());
    if (descriptor < 0) {
        *error = "cannot create '" + targetPath + "': " + std::strerror(errno);
        return false;
    }
    output->temporaryPath = pattern;
    output->file = fdopen(descriptor, "wb");
    if (output->file == nullptr) {
        *error = "cannot write '" + targetPath + "': " + std::strerror(errno);
        close(descriptor);
        unlink(output->temporaryPath.c_str());
        output->temporaryPath.clear();
        return false;
    }
    return true;
}

bool CommitOutputFile(OutputFile* output, std::string* error) {
    if (output->file == nullptr) {
        *error = "no output file open";
        return false;
    }
    const bool written = std::ferror(output->file) == 0 && std::fflush(output->file) == 0;
    const int savedErrno = errno;
    // mkstemp makes the file private; give it the usual permissions.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fileno(output->file), static_cast<mode_t>(0666) & ~mask);
    const bool closed = std::fclose(output->file) == 0;
    output->file = nullptr;
    if (!written || !closed) {
        *error = "cannot write '" + output->targetPath + "': " + std::strerror(written ? errno : savedErrno);
        unlink(output->temporaryPath.c_str());
        output->temporaryPath.clear();
        return false;
    }
    if (std::rename(output->temporaryPath.c_str(), output->targetPath.c_str()) != 0) {
        *error = "cannot create '" + output->targetPath + "': " + std::strerror(errno);
        unlink(output->temporaryPath.c_str());
        output->temporaryPath.clear();
        return false;
    }
    output->temporaryPath.clear();
    return true;
}

void DiscardOutputFile(OutputFile* output) {
    if (output->file != nullptr) {
        std::fclose(output->file);
        output->file = nullptr;
    }
    if (!output->temporaryPath.empty()) {
        unlink(output->temporaryPath.c_str());
        output->temporaryPath.clear();
    }
}

std::string ExecutablePath() {
    char buffer[PATH_MAX + 1];
    const ssize_t length = readlink("/proc/self/exe", buffer, PATH_MAX);
    if (length <= 0) return std::string();
    return std::string(buffer, static_cast<size_t>(length));
}

namespace {

constexpr int32_t kBarWidth = 40;

void DrawProgressBar(int32_t percent) {
    char bar[kBarWidth + 1];
    const int32_t filled = percent * kBarWidth / 100;
    for (int32_t i = 0; i < kBarWidth; ++i) bar[i] = i < filled ? '#' : '.';
    bar[kBarWidth] = '\0';
    std::fprintf(stderr, "\r[%s] %3d%%", bar, static_cast<int>(percent));
    std::fflush(stderr);
}

}  // namespace

void StartProgressBar(ProgressBar* bar, bool longEnough) {
    bar->enabled = longEnough && isatty(STDERR_FILENO) == 1;
    bar->shownPercent = -1;
}

void UpdateProgressBar(ProgressBar* bar, int64_t done, int64_t total) {
    if (!bar->enabled || total <= 0) return;
    int64_t percent = done * 100 / total;
    if (percent < 0) percent = 0;
    if (percent > 100) percent = 100;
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
    if (bar->shownPercent >= 0) std::fprintf(stderr, "\r%*s\r", kBarWidth + 8, "");
    bar->enabled = false;
}
