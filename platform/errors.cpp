// The layer's error sink: where its own errors go.
#include <mutex>
#include <string>

#include "platform/backend.h"
#include "platform/core.h"

namespace tqwin {
namespace {

// Sends an error text to one process-wide sink that the setter and the reporters share under its
// lock; while none is set, the text goes to the debug output with a prefix.
struct ErrorSink {
    std::mutex lock;  // one report at a time
    TqErrorSink sink = nullptr;
    void* context = nullptr;
};

ErrorSink& Errors() {
    // Never freed, so an error reported while the process exits still finds its lock.
    static ErrorSink* errors = new ErrorSink;
    return *errors;
}

}  // namespace

void ReportLayerError(TqErrorKind kind, const char* text) {
    ErrorSink& e = Errors();
    std::lock_guard<std::mutex> guard(e.lock);
    if (e.sink != nullptr) {
        // The sink runs with the lock held, so it must not report an error or set a sink itself.
        e.sink(kind, text != nullptr ? text : "", e.context);
        return;
    }
    const std::string line = std::string("tqwin: ") + (text != nullptr ? text : "") + "\n";
    OutputDebugStringA(line.c_str());
}

}  // namespace tqwin

void TqSetErrorSink(TqErrorSink sink, void* context) {
    tqwin::ErrorSink& e = tqwin::Errors();
    std::lock_guard<std::mutex> guard(e.lock);
    e.sink = sink;
    e.context = context;
}

void TqBackendError(TqErrorKind kind, const char* text) { tqwin::ReportLayerError(kind, text); }
