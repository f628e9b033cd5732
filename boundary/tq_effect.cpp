// Defaults of the effect base class: what an operation does when the
// concrete effect does not replace it.
#include "host/tq_effect.h"

namespace {

// The host's answer to one request; 0 when there is no host to ask.
int32_t AskHost(TQEffect* effect, HostCallback callback, int32_t code, int32_t a, intptr_t b) {
    // A null callback answers 0 here, so the four HostRequest methods can be called without a
    // host. Otherwise the callback's own result goes back unchanged.
    return callback != nullptr ? callback(effect, code, a, b) : 0;
}

}  // namespace

TQEffect::~TQEffect() = default;

void TQEffect::GetEffectName(char*) {}

void TQEffect::Start() {}

// Returns 1 without reading or writing a block, so whatever the output held before the call stays
// there.
int32_t TQEffect::Process(ChannelBlock**, ChannelBlock**, int32_t) { return 1; }

void TQEffect::Stop() {}

// Returns false and leaves the name buffer unwritten, so a caller should read the text only after
// true.
bool TQEffect::GetChannelName(int32_t, int32_t, char*) { return false; }

// Sends zeros for both arguments; HostRequestAEx goes through the same helper but uses the
// separate code RequestRelayA and carries its caller's arguments.
int32_t TQEffect::HostRequestA() { return AskHost(this, hostCallback, RequestA, 0, 0); }

int32_t TQEffect::HostRequestB() { return AskHost(this, hostCallback, RequestB, 0, 0); }

int32_t TQEffect::HostRequestAEx(int32_t a, intptr_t b) { return AskHost(this, hostCallback, RequestRelayA, a, b); }

int32_t TQEffect::HostRequestBEx(int32_t a, intptr_t b) { return AskHost(this, hostCallback, RequestRelayB, a, b); }

void TQEffect::PropertyChanged(int32_t, void*, int32_t) {}

// The value pointer is never touched, so the caller's storage keeps its old content alongside the
// 0.
int32_t TQEffect::GetProperty(int32_t, void*) { return 0; }

int32_t TQEffect::DescribeConnection(int32_t, int32_t, ConnectionInfo*) { return 0; }

TQWindowHandle TQEffect::GetWindow() { return nullptr; }

int32_t TQEffect::Reserved1(int32_t) { return 0; }

int32_t TQEffect::Reserved2(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) { return 1; }

int32_t TQEffect::Reserved3(int32_t, int32_t) { return 1; }

void TQEffect::Reserved4() {}

void TQEffect::Reserved5() {}

void TQEffect::SampleRateChanged(int32_t, int32_t) {}

void TQEffect::BlockLengthChanged(int32_t, int32_t) {}

void TQEffect::Reserved6(int32_t, int32_t, int32_t) {}

int32_t TQEffect::Reserved7(int32_t, int32_t, int32_t) { return 0; }

int32_t TQEffect::Reserved8(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                            int32_t) {
    return 0;
}

int32_t TQEffect::Reserved9(int32_t, int32_t, int32_t, int32_t) { return 0; }

void TQEffect::DescribeProperties() {}
