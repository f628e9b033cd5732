/*
 * Turns each callback from the effect into a stored request plus an answer the test has chosen.
 * The static callback finds its host through one file-wide pointer, lets the answering step copy
 * the pointed-to data and pick the return value, then stores the request and runs the test's hook.
 * State-change requests also pass through the gate, if one is set, where a depth count and a
 * processing flag under one mutex keep them apart from audio processing.
 */
#include "tests/host/test_host.h"

#include <cstdlib>

namespace {

TestHost* currentHost = nullptr;

std::vector<unsigned char> CopyBytes(const void* source, size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(source);
    return std::vector<unsigned char>(bytes, bytes + size);
}

void CopyProperty(RecordedRequest& request) {
    const auto* record = reinterpret_cast<const PropertyRecord*>(request.b);
    if (record == nullptr) return;
    request.record = CopyBytes(record, sizeof *record);
    if (record->editor == nullptr) return;
    int32_t kind;
    // The kind is read as the leading int32 of the descriptor, before its real type, and so its
    // size, is known.
    std::memcpy(&kind, record->editor, sizeof kind);
    request.editorKind = kind;
    switch (kind) {
        case EditorRange:
            request.editor = CopyBytes(record->editor, sizeof(RangeEditor));
            break;
        case EditorArray:
            request.editor = CopyBytes(record->editor, sizeof(ArrayEditor));
            break;
        case EditorChoice: {
            const auto* choice = static_cast<const ChoiceEditor*>(record->editor);
            request.editor = CopyBytes(choice, sizeof *choice);
            for (int32_t i = 0; i < choice->itemCount; ++i) {
                const ChoiceItem& item = choice->items[i];
                RecordedChoiceItem copy;
                // The length is bounded by the array, so text that fills it without a terminator
                // is not read past its end.
                copy.text.assign(item.text, strnlen(item.text, sizeof item.text));
                copy.valuePointer = item.value;
                copy.value = item.value != nullptr ? *item.value : 0;
                request.items.push_back(copy);
            }
            break;
        }
        default:
            break;  // unknown kind: only the kind is kept
    }
}

}  // namespace

PropertyRecord RecordedRequest::Property() const {
    PropertyRecord property;
    std::memset(&property, 0, sizeof property);
    // A request that holds no record, or one of another size, yields an all-zero property.
    if (record.size() == sizeof property) std::memcpy(&property, record.data(), sizeof property);
    return property;
}

ConnectionInfo RecordedRequest::Connection() const {
    ConnectionInfo info;
    std::memset(&info, 0, sizeof info);
    if (record.size() == sizeof info) std::memcpy(&info, record.data(), sizeof info);
    return info;
}

void AudioThreadGate::Enter() {
    std::unique_lock<std::mutex> guard(lock_);
    // Counted before the wait, so that no new Run can start while this waits for the current one.
    // Called from inside Run's own process on the same thread, it would wait forever.
    ++depth_;
    changed_.wait(guard, [this] { return !processing_; });
}

void AudioThreadGate::Leave() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        // An unmatched call leaves the depth at 0; at -1, Run would wait for a zero that balanced
        // brackets never reach.
        if (depth_ == 0) {
            ++unbalanced_;
            return;
        }
        --depth_;
    }
    changed_.notify_all();
}

int32_t AudioThreadGate::Depth() {
    std::lock_guard<std::mutex> guard(lock_);
    return depth_;
}

int32_t AudioThreadGate::Unbalanced() {
    std::lock_guard<std::mutex> guard(lock_);
    return unbalanced_;
}

TestHost::TestHost() { currentHost = this; }

TestHost::~TestHost() {
    // If a second host was made meanwhile, it stays current when the first is destroyed.
    if (currentHost == this) currentHost = nullptr;
}

int32_t TestHost::Callback(TQEffect* effect, int32_t code, int32_t a, intptr_t b) {
    if (currentHost == nullptr) std::abort();  // a request outside any test host
    RecordedRequest request;
    request.effect = effect;
    request.code = code;
    request.a = a;
    request.b = b;
    // Answering comes before storing, so a BeginStateChange held by the gate appears in the list
    // only once its wait is over.
    const int32_t answer = currentHost->Answer(request);
    currentHost->requests.push_back(std::move(request));
    if (currentHost->onRequest) currentHost->onRequest(code, a);
    return answer;
}

int32_t TestHost::Answer(RecordedRequest& request) {
    switch (request.code) {
        case QueryStream:
            return request.a == 0 ? blockLength : request.a == 1 ? sampleRate : 0;
        case QuerySampleFormat:
            return sampleFormat;
        case AddProperty:
        case UpdatePropertyInfo:
            CopyProperty(request);
            return 0;
        case ReadConnection: {
            auto* info = reinterpret_cast<ConnectionInfo*>(request.b);
            if (info == nullptr) return 0;
            // Copied before the counts are written, so the record shows what the effect passed in,
            // not the answer.
            request.record = CopyBytes(info, sizeof *info);
            info->count = connectionCount;
            info->count2 = connectionCount;
            return 0;
        }
        case WriteConnection: {
            const auto* info = reinterpret_cast<const ConnectionInfo*>(request.b);
            if (info != nullptr) request.record = CopyBytes(info, sizeof *info);
            return 0;
        }
        case BeginStateChange:
            if (gate != nullptr) gate->Enter();
            return 0;
        case EndStateChange:
            if (gate != nullptr) gate->Leave();
            return 0;
        case RequestRelayA:
        case RequestRelayB:
        case RequestA:
        case RequestB:
            return AnswerFor(request.code);
        default:
            return 0;
    }
}

std::vector<std::pair<int32_t, int32_t>> TestHost::CodesAndArgs() const {
    std::vector<std::pair<int32_t, int32_t>> list;
    for (const RecordedRequest& request : requests) list.emplace_back(request.code, request.a);
    return list;
}

// The pointers lead into the request list: another recorded request or Clear can invalidate them.
std::vector<const RecordedRequest*> TestHost::All(int32_t code) const {
    std::vector<const RecordedRequest*> list;
    for (const RecordedRequest& request : requests)
        if (request.code == code) list.push_back(&request);
    return list;
}
