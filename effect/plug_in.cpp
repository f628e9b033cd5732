// The effect object: construction and destruction, Start and Stop, the
// stream changes, the boundary operations and the analysis listener.
#include "effect/plug_in.h"

#include <unistd.h>

#include <climits>
#include <cstring>

#include "database/database_selection.h"
#include "dsp/latest_estimate.h"
#include "ui/main_dialog.h"

namespace {

constexpr int32_t kChoiceValueTable[kChoiceValueCount] = {0, 1, 2, 3, 4, 5, 6, 7, 9, 12, 16};

// QueryStream arguments and QuerySampleFormat's.
constexpr int32_t kStreamBlockLength = 0;
constexpr int32_t kStreamSampleRate = 1;
constexpr int32_t kStreamSelector = 1;
constexpr int32_t kSampleFormatQuery = 1;
// The rate taken when the host answers QueryStream with none (0 or less).
constexpr int32_t kFallbackSampleRateHz = 44100;

// Connection kinds and groups.
constexpr int32_t kGroupOutputs = 1;
constexpr int32_t kGroupInputs = 0;
constexpr int32_t kKindAudio = 2;
constexpr int32_t kKindPositions = 65;
constexpr int32_t kKindOutputControl = 320;
constexpr int32_t kKindInputControl = 260;

// The selector on which SampleRateChanged and BlockLengthChanged act.
constexpr int32_t kStreamChangeSelector = 1;

// The executable of this process, "" when it cannot be read.
void ReadHostExecutablePath(char (&path)[PATH_MAX]) {
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    path[length > 0 ? length : 0] = '\0';
}

void FillConnection(ConnectionInfo* info, int32_t kind, uint8_t flag, int32_t count) {
    info->kind = kind;
    info->flag = flag;
    info->count = count;
    info->count2 = count;
}

}  // namespace

PlugIn::PlugIn(HostCallback callback, intptr_t hostContext, TQWindowHandle parentWindow)
    : PlugIn(callback, hostContext, parentWindow, nullptr) {}

PlugIn::PlugIn(HostCallback callback, intptr_t hostContext, TQWindowHandle parent, const char* hostExecutablePath,
               GraphPanelTiming timing)
    : TQEffect(callback, hostContext), parentWindow(parent), graphTiming(timing) {
    std::memcpy(choiceValues, kChoiceValueTable, sizeof choiceValues);

    graphPanel.latestAzimuthDeg = &latestAzimuthDeg;
    graphPanel.trackedAzimuthDeg = &trackedAzimuthDeg;
    analysis.listener.owner = this;
    analysis.listener.propertyChanged = OnAnalysisPropertyChanged;
    analysis.listener.positionCountChanged = OnPositionCountChanged;
    analysis.listener.historiesReady = OnHistoriesReady;
    // A completed frame is analysed over the host blocks that follow it, so
    // no single Process call carries a whole frame's analysis.
    ChangeAnalysisSetting(&analysis, AnalysisSetting::SpreadFrameAnalysis, 1);

    // Stream, then every setting and the segment lengths (a tail longer than
    // the frame raises the frame length; no buffer exists yet).
    const int32_t hostBlockLength = SendRequest(QueryStream, kStreamBlockLength, kStreamSelector);
    int32_t sampleRate = SendRequest(QueryStream, kStreamSampleRate, kStreamSelector);
    if (sampleRate <= 0) sampleRate = kFallbackSampleRateHz;
    const int32_t sampleFormat = SendRequest(QuerySampleFormat, kSampleFormatQuery, 0);
    InitAnalysis(&analysis, sampleRate, hostBlockLength, sampleFormat);
    // The default high limit above half the rate comes down to it, as a
    // rate change brings it down (no buffer or filter exists yet).
    const double nyquistHz = sampleRate * 0.5;
    if (nyquistHz < analysis.settings.highFrequencyHz)
        ChangeAnalysisSetting(&analysis, AnalysisSetting::HighFrequency, nyquistHz);
    dbIndex = kDatabaseCipic;
    running = 0;

    // The database folder beside the host executable.
    char executablePath[PATH_MAX];
    if (hostExecutablePath != nullptr) {
        std::strncpy(executablePath, hostExecutablePath, sizeof executablePath - 1);
        executablePath[sizeof executablePath - 1] = '\0';
    } else {
        ReadHostExecutablePath(executablePath);
    }
    // The trained model beside it, read when first chosen.
    const char* slash = std::strrchr(executablePath, '/');
    modelPath = (slash == nullptr ? std::string(".") : std::string(executablePath, static_cast<size_t>(slash - executablePath))) +
                "/Models/tavmir-model.tvm";
    char defaultFolder[kDatabaseDirChars];
    const bool folderFits = DefaultDatabaseFolder(executablePath, defaultFolder);
    SetDatabaseDir(defaultFolder);
    // A folder too long for the field is shown cut but never searched.
    if (!folderFits) ClearSetupPaths(&databaseFolder);

    // The hidden main dialog, then the graphs in it (untitled: the filterbank
    // does not exist yet).
    CreateMainDialog(&graphPanel, static_cast<HWND>(parentWindow));

    graphPanel.display.graphBounds[0] = 0.0;
    graphPanel.display.graphBounds[1] = 50.0;
    graphPanel.display.graphBounds[2] = -90.0;
    graphPanel.display.graphBounds[3] = 90.0;
    graphPanel.display.graphBounds[4] = 0.0;
    graphPanel.display.graphBounds[5] = 1.0;
    SetPositionHistoryShape(&analysis, 50, 25);
    graphPanel.display.graphCount = 1;
    if (graphTiming == GraphPanelTiming::WithTheEffect) CreateGraphPanel(&graphPanel, CurrentGraphSource());

    FeatureDatabase startup;
    dbIndex = OpenStartupDatabase(&databaseFolder, dbIndex, &startup);
    if (dbIndex != kNoDatabase) AdoptFeatureDatabase(&analysis, &startup);
    SetUpAnalysis(&analysis);

    DrawGraphAxes(&graphPanel);
    RaiseGraphLabels(&graphPanel);
    RetitleEveryGraph();
}

PlugIn::~PlugIn() {
    TearDownAnalysis(&analysis);
    DestroyGraphPanel(&graphPanel, false);
    DestroyMainDialog(&graphPanel);
}

// --- Analysis listener ---

void PlugIn::OnAnalysisPropertyChanged(void* owner, int32_t propertyId) {
    static_cast<PlugIn*>(owner)->NotifyPropertyChanged(propertyId);
}

// The histories are re-made for the new position count; the series follow.
void PlugIn::OnPositionCountChanged(void* owner) {
    auto* plugIn = static_cast<PlugIn*>(owner);
    RebuildGraphSeries(&plugIn->graphPanel, plugIn->CurrentGraphSource());
}

// [audio thread]
void PlugIn::OnHistoriesReady(void* owner, double* const* bandHistory, int32_t historyCount,
                              int32_t valuesPerHistory) {
    auto* plugIn = static_cast<PlugIn*>(owner);
    PublishGraphHistories(&plugIn->graphPanel, bandHistory, historyCount, valuesPerHistory);
    // A frame that learned nothing keeps the previous estimate.
    const BroadbandEstimate latest = LatestBroadbandEstimate(&plugIn->analysis);
    if (latest.learned) plugIn->latestAzimuthDeg.store(static_cast<float>(latest.azimuthDeg), std::memory_order_relaxed);
    plugIn->trackedAzimuthDeg.store(
        latest.tracked ? static_cast<float>(latest.trackedAzimuthDeg) : std::numeric_limits<float>::quiet_NaN(),
        std::memory_order_relaxed);
}

// --- Host requests ---

int32_t PlugIn::SendRequest(int32_t code, int32_t a, intptr_t b) {
    return hostCallback != nullptr ? hostCallback(this, code, a, b) : 0;
}

void PlugIn::NotifyPropertyChanged(int32_t id) { SendRequest(PropertyValueChanged, id, 0); }

void PlugIn::BeginStateChangeBracket() {
    SendRequest(BeginStateChange, 0, 0);
    // Process is held off now: a frame still being analysed over the coming
    // blocks is finished before anything it uses changes.
    FinishHeldFrame(&analysis);
}

void PlugIn::EndStateChangeBracket() { SendRequest(EndStateChange, 0, 0); }

void PlugIn::SendPropertyInfo(int32_t selector, PropertyRecord* record) {
    SendRequest(UpdatePropertyInfo, selector, reinterpret_cast<intptr_t>(record));
}

// --- Life cycle ---

void PlugIn::SendDatabaseEditable(uint8_t editable) {
    PropertyRecord record;
    std::memset(&record, 0, sizeof record);
    record.id = PropertyDatabase;
    record.editable = editable;
    SendPropertyInfo(PropertyInfoEditable, &record);
}

void PlugIn::Start() {
    DestroyFrameBuffers(&analysis);
    RestartFrameCollection(&analysis);
    running = 1;
    CreateFrameBuffers(&analysis);
    ResetBandFilterDelayLines(&analysis);
    SendDatabaseEditable(0);
    ZeroHistories(&analysis);
    latestAzimuthDeg.store(std::numeric_limits<float>::quiet_NaN(), std::memory_order_relaxed);
    trackedAzimuthDeg.store(std::numeric_limits<float>::quiet_NaN(), std::memory_order_relaxed);
    ResetGraphSeries(&graphPanel);
    ArmRefreshTimer(graphPanel.dialog);
}

void PlugIn::Stop() {
    KillRefreshTimer(graphPanel.dialog);
    FinishHeldFrame(&analysis);   // the last frame reaches the graphs
    running = 0;
    DestroyFrameBuffers(&analysis);
    SendDatabaseEditable(1);
    RequestGraphRefreshes(&graphPanel);
}

TQWindowHandle PlugIn::GetWindow() { return graphPanel.dialog; }

void PlugIn::SampleRateChanged(int32_t rate, int32_t selector) {
    // A rate of 0 or less is no rate: the previous one stays.
    if (selector != kStreamChangeSelector || rate <= 0 || rate == analysis.stream.sampleRate) return;
    FinishHeldFrame(&analysis);   // analysed with the filters it was collected for
    analysis.stream.sampleRate = rate;
    const double nyquistHz = rate * 0.5;
    if (nyquistHz < analysis.settings.highFrequencyHz) SetHighFrequency(nyquistHz);

    if (ComputeSegmentLengths(&analysis, rate)) SetBlockSize(analysis.constants.tailLength);
    RemakeSegmentBuffers(&analysis);

    DestroyBandFilters(&analysis);
    CreateBandFilters(&analysis);
    DesignFilterbank(&analysis);
    FollowStreamRateWithModel(&analysis);
    SetGraphTimeAxes(&graphPanel, analysis.settings.frameLength, analysis.stream.sampleRate);
}

void PlugIn::BlockLengthChanged(int32_t length, int32_t selector) {
    if (selector != kStreamChangeSelector || length == analysis.stream.hostBlockLength) return;
    analysis.stream.hostBlockLength = length;
}

// --- Boundary operations ---

void PlugIn::GetEffectName(char* text) {
    if (text != nullptr) std::strncpy(text, kEffectName, kEffectNameBytes);
}

bool PlugIn::GetChannelName(int32_t index, int32_t, char* text) {
    if (text != nullptr) {
        if (index == 0) std::strcpy(text, "Left ear");
        if (index == 1) std::strcpy(text, "Right ear");
    }
    return true;
}

int32_t PlugIn::HostRequestAEx(int32_t, intptr_t) { return HostRequestA(); }

int32_t PlugIn::HostRequestBEx(int32_t, intptr_t) { return HostRequestB(); }

int32_t PlugIn::DescribeConnection(int32_t index, int32_t group, ConnectionInfo* info) {
    if (group == kGroupOutputs) {
        if (index != 0 && index != 1 && index != 2 && index != 3) return -1;
        if (info == nullptr) return 1;
        if (index == 0 || index == 1) FillConnection(info, kKindAudio, 0, analysis.stream.hostBlockLength);
        if (index == 2) FillConnection(info, kKindPositions, 0, DatabasePositionCount(&analysis));
        if (index == 3) FillConnection(info, kKindOutputControl, 0, 1);
        return 1;
    }
    if (group == kGroupInputs) {
        if (index != 0 && index != 1 && index != 2) return -1;
        if (info == nullptr) return 0;
        if (index == 0 || index == 1) FillConnection(info, kKindAudio, 1, analysis.stream.hostBlockLength);
        if (index == 2) FillConnection(info, kKindInputControl, 0, 1);
        return 0;
    }
    return -1;
}

int32_t PlugIn::Process(ChannelBlock** inputs, ChannelBlock** outputs, int32_t) {
    const double* inLeft = nullptr;
    const double* inRight = nullptr;
    double* outLeft = nullptr;
    double* outRight = nullptr;
    if (inputs != nullptr) {
        if (inputs[0] != nullptr) inLeft = inputs[0]->samples;
        if (inputs[1] != nullptr) inRight = inputs[1]->samples;
    }
    if (outputs != nullptr) {
        if (outputs[0] != nullptr) outLeft = outputs[0]->samples;
        if (outputs[1] != nullptr) outRight = outputs[1]->samples;
    }
    ProcessBlock(&analysis, inLeft, inRight, outLeft, outRight);
    return 1;
}
