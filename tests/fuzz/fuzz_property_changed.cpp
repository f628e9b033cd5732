// Fuzz target: the effect's property changes with arbitrary ids and value
// bytes, mixed with Start, Stop, Process and GetProperty calls.
//
// Input layout:
//   0     sample rate choice (8000, 22050, 44100, 48000, 96000) and, bit 7,
//         the 32-bit sample format
//   1-2   host block length, 1 + value % 2048
//   3...  steps; each starts with an operation byte (value % 8):
//         0-4 PropertyChanged: id byte (signed), then the value's bytes
//         5   Process one block of noise (seed byte)
//         6   Start when stopped, Stop when running
//         7   GetProperty: id byte (signed)
// Every value travels in a heap buffer of exactly the size the host gives
// that id (its registered size: 4, 8, 48, 4 per graph, 260 bytes; 1024 and
// 512 for the read-only texts; 8 for ids that are not properties), filled
// from the input and zero-padded, so a read or write beyond it shows.
// "Block Size" values are folded into -65536 ... 65536 (longer frames only
// cost memory).
//
// Checked after every step: the state-change brackets are balanced, every
// stored setting lies within its limits, the frame buffers and filters
// match the settings, graph bands are in range and written back to the
// host's array, a loaded database sizes the histories, outputs equal inputs
// while a database is loaded (and stay untouched otherwise), and the
// histories stay finite.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "database/database_selection.h"
#include "effect/plug_in.h"
#include "fuzz/fuzz_check.h"
#include "platform/tqwin.h"
#include "tests/test_signals.h"

namespace {

// What the host knows and what it checks of the effect's requests.
struct FakeHost {
    int32_t hostBlockLength = 512;
    int32_t sampleRate = 44100;
    int32_t sampleFormat = 1;
    int32_t bracketDepth = 0;
    ConnectionInfo positions = {};
};
FakeHost host;

int32_t HostCallbackForFuzz(TQEffect*, int32_t code, int32_t a, intptr_t b) {
    switch (code) {
        case QueryStream:
            return a == 0 ? host.hostBlockLength : host.sampleRate;
        case QuerySampleFormat:
            return host.sampleFormat;
        case BeginStateChange:
            ++host.bracketDepth;
            return 0;
        case EndStateChange:
            --host.bracketDepth;
            FUZZ_CHECK(host.bracketDepth >= 0);
            return 0;
        case UpdatePropertyInfo:
        case AddProperty: {
            const auto* record = reinterpret_cast<const PropertyRecord*>(b);
            FUZZ_CHECK(record != nullptr && std::memchr(record->label, '\0', sizeof record->label) != nullptr);
            return 0;
        }
        case ReadConnection:
            FUZZ_CHECK(a == kPositionConnection && b != 0);
            std::memcpy(reinterpret_cast<void*>(b), &host.positions, sizeof host.positions);
            return 0;
        case WriteConnection:
            FUZZ_CHECK(a == kPositionConnection && b != 0);
            std::memcpy(&host.positions, reinterpret_cast<const void*>(b), sizeof host.positions);
            return 0;
        default:
            return 0;
    }
}

// A folder with the three setup files, each a valid database of its own
// size, and a host executable path beside it.
std::string gTempFolder;
std::string gHostExecutable;

void WriteDatabase(const std::string& path, int32_t bands, int32_t positions) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    FUZZ_CHECK(file != nullptr);
    const int32_t counts[2] = {bands, positions};
    std::fwrite(counts, sizeof counts, 1, file);
    std::vector<double> values;
    for (int32_t k = 0; k < bands; ++k) values.push_back(300.0 * (k + 1));
    for (int32_t p = 0; p < positions; ++p) values.push_back(p);
    for (int32_t table = 0; table < 4; ++table) {
        for (int32_t p = 0; p < positions; ++p) {
            for (int32_t k = 0; k < bands; ++k) {
                const double centred = p - (positions - 1) / 2.0;
                const double entries[4] = {0.0003 * centred, 4e-8, 3.0 * centred, 4.0};
                values.push_back(entries[table]);
            }
        }
    }
    for (int32_t k = 0; k < 2 * bands; ++k) values.push_back(1.0);
    std::fwrite(values.data(), sizeof(double), values.size(), file);
    std::fclose(file);
}

void RemoveTempFolder() {
    if (gTempFolder.empty()) return;
    for (const char* name : kSetupFileNames) std::remove((gTempFolder + "/Database/" + name).c_str());
    rmdir((gTempFolder + "/Database").c_str());
    rmdir(gTempFolder.c_str());
}

int32_t ValueBytes(int32_t id, int32_t graphCount) {
    switch (id) {
        case PropertyBlockSize:
        case PropertyBandCount:
        case PropertyDatabase:
        case PropertyGraphCount:
            return 4;
        case PropertyLowFrequency:
        case PropertyHighFrequency:
        case PropertySharpness:
            return 8;
        case PropertyGraphBounds:
            return 48;
        case PropertyBandToView:
            return 4 * (graphCount > 0 ? graphCount : 1);
        case PropertyDatabaseDir:
            return 260;
        case PropertyCentreFrequencies:
            return static_cast<int32_t>(kCentreFrequencyTextBytes);
        case PropertyDatabaseInfo:
            return 512;
        default:
            return 8;
    }
}

struct Reader {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    bool Empty() const { return at >= size; }
    uint8_t Byte() { return at < size ? data[at++] : 0; }
    void Fill(uint8_t* out, size_t count) {
        for (size_t i = 0; i < count; ++i) out[i] = Byte();
    }
};

bool AllFinite(const double* values, int64_t count) {
    for (int64_t i = 0; i < count; ++i) {
        if (!std::isfinite(values[i])) return false;
    }
    return true;
}

void CheckState(const PlugIn& plugIn) {
    const Analysis& a = plugIn.AnalysisState();
    FUZZ_CHECK(host.bracketDepth == 0);
    FUZZ_CHECK(a.settings.bandCount >= 1 && a.settings.bandCount <= 128);
    FUZZ_CHECK(a.settings.frameLength >= a.constants.tailLength);
    FUZZ_CHECK(a.settings.lowFrequencyHz >= 10.0 && a.settings.lowFrequencyHz <= a.settings.highFrequencyHz - 1.0);
    FUZZ_CHECK(a.settings.highFrequencyHz <= a.stream.sampleRate * 0.5);
    FUZZ_CHECK(a.settings.sharpness >= 0.0 && a.settings.sharpness <= 1.0);
    FUZZ_CHECK(a.frames.frameBufferLength == 0 || a.frames.frameBufferLength == a.settings.frameLength);
    if (plugIn.IsRunning() != 0) FUZZ_CHECK(a.frames.frameBufferLength == a.settings.frameLength);
    FUZZ_CHECK(a.filterbank.filterBandCount == a.settings.bandCount && a.filterbank.centreFreqs != nullptr && a.filterbank.bandFilters != nullptr);
    FUZZ_CHECK(a.histories.bandHistory != nullptr && a.histories.historyCount == a.settings.bandCount + 1);
    FUZZ_CHECK(plugIn.DatabaseIndex() >= kNoDatabase && plugIn.DatabaseIndex() < kDatabaseCount);
    const FeatureDatabase& db = a.database;
    if (db.dbBandCount != 0 || db.positionCount != 0) {
        FUZZ_CHECK(db.itdMean != nullptr && db.dbBandFreqs != nullptr);
        FUZZ_CHECK(a.histories.positionRows == db.positionCount && a.estimate.scoreLength == db.positionCount);
    }
    if (a.dbLoaded != 0) FUZZ_CHECK(db.dbBandCount > 0 && db.positionCount > 1);
    const GraphPanel& panel = plugIn.GraphPanelState();
    FUZZ_CHECK(panel.display.graphCount >= 1 && panel.display.graphCount <= kGraphMaxCount);
    FUZZ_CHECK(panel.graphsBuilt == panel.display.graphCount && panel.display.bandToView != nullptr);
    for (int32_t g = 0; g < plugIn.DisplaySettings().graphCount; ++g)
        FUZZ_CHECK(plugIn.DisplaySettings().bandToView[g] >= -1 && plugIn.DisplaySettings().bandToView[g] <= a.settings.bandCount);
    FUZZ_CHECK(std::memchr(plugIn.DatabaseFolderInUse().dbDir, '\0', sizeof plugIn.DatabaseFolderInUse().dbDir) != nullptr);
}

// Only processing writes history values; the rest re-makes them zeroed.
void CheckHistoriesFinite(const PlugIn& plugIn) {
    const Analysis& a = plugIn.AnalysisState();
    const int64_t values = static_cast<int64_t>(a.histories.historyColumns) * a.histories.positionRows;
    for (int32_t h = 0; h < a.histories.historyCount; ++h) FUZZ_CHECK(AllFinite(a.histories.bandHistory[h], values));
}

void ChangeProperty(PlugIn* plugIn, Reader* in) {
    const int32_t id = static_cast<int8_t>(in->Byte());
    const int32_t bytes = ValueBytes(id, plugIn->DisplaySettings().graphCount);
    std::vector<uint8_t> value(static_cast<size_t>(bytes));
    in->Fill(value.data(), value.size());
    if (id == PropertyBlockSize) {
        int32_t frames;
        std::memcpy(&frames, value.data(), sizeof frames);
        frames %= 65537;
        std::memcpy(value.data(), &frames, sizeof frames);
    }
    plugIn->PropertyChanged(id, value.data(), 0);
    if (id == PropertyGraphBounds) {
        // Clamped and written back: the host's six values are the stored ones.
        FUZZ_CHECK(std::memcmp(value.data(), plugIn->DisplaySettings().graphBounds, sizeof plugIn->DisplaySettings().graphBounds) == 0);
        FUZZ_CHECK(AllFinite(plugIn->DisplaySettings().graphBounds, 6));
    }
    if (id == PropertyBandToView) {
        // The host's array holds the clamped values the graphs now show.
        for (int32_t g = 0; g < plugIn->DisplaySettings().graphCount; ++g) {
            int32_t band;
            std::memcpy(&band, value.data() + 4 * g, sizeof band);
            FUZZ_CHECK(band == plugIn->DisplaySettings().bandToView[g]);
        }
    }
}

void ProcessNoise(PlugIn* plugIn, Reader* in) {
    const size_t block = static_cast<size_t>(host.hostBlockLength);
    std::vector<double> left(block), right(block), outLeft(block), outRight(block);
    uint32_t state = 0x9E3779B9u ^ in->Byte();
    for (size_t n = 0; n < block; ++n) {
        left[n] = static_cast<int16_t>(test_signals::NextLcg(state) >> 16);
        right[n] = n >= 7 ? left[n - 7] : 0.0;
    }
    const double sentinel = 123456.0;
    std::fill(outLeft.begin(), outLeft.end(), sentinel);
    std::fill(outRight.begin(), outRight.end(), sentinel);
    ChannelBlock inputs[2] = {{left.data()}, {right.data()}};
    ChannelBlock outputs[2] = {{outLeft.data()}, {outRight.data()}};
    ChannelBlock* inputList[2] = {&inputs[0], &inputs[1]};
    ChannelBlock* outputList[2] = {&outputs[0], &outputs[1]};
    FUZZ_CHECK(plugIn->Process(inputList, outputList, 0) == 1);
    const FeatureDatabase& db = plugIn->AnalysisState().database;
    if (static_cast<int64_t>(db.dbBandCount) * db.positionCount != 0) {
        FUZZ_CHECK(outLeft == left && outRight == right);
    } else {
        for (size_t n = 0; n < block; ++n) FUZZ_CHECK(outLeft[n] == sentinel && outRight[n] == sentinel);
    }
}

void ReadProperty(PlugIn* plugIn, Reader* in) {
    const int32_t id = static_cast<int8_t>(in->Byte());
    std::vector<uint8_t> value(static_cast<size_t>(ValueBytes(id, plugIn->DisplaySettings().graphCount)), 0xA5);
    plugIn->GetProperty(id, value.data());
    if (id == PropertyDatabaseDir || id == PropertyDatabaseInfo || id == PropertyCentreFrequencies)
        FUZZ_CHECK(std::memchr(value.data(), '\0', value.size()) != nullptr);
    if (id == PropertyDatabaseInfo) {
        const std::string text(reinterpret_cast<const char*>(value.data()));
        FUZZ_CHECK(text == DatabaseStatusText(DatabaseLoaded(&plugIn->AnalysisState())));
    }
}

}  // namespace

// The system's graphics libraries keep some memory for the life of the process.
extern "C" const char* __lsan_default_options() { return "suppressions=" TAVMIR_SOURCE_DIR "/tests/lsan.supp"; }

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    TqSelectBackend(TQ_BACKEND_HEADLESS);
    char folder[] = "/tmp/tavmir-fuzz-XXXXXX";
    FUZZ_CHECK(mkdtemp(folder) != nullptr);
    gTempFolder = folder;
    FUZZ_CHECK(mkdir((gTempFolder + "/Database").c_str(), 0755) == 0);
    WriteDatabase(gTempFolder + "/Database/" + kSetupFileNames[kDatabaseMit], 2, 3);
    WriteDatabase(gTempFolder + "/Database/" + kSetupFileNames[kDatabaseCipic], 3, 5);
    WriteDatabase(gTempFolder + "/Database/" + kSetupFileNames[kDatabaseCiair], 1, 4);
    gHostExecutable = gTempFolder + "/host";
    std::atexit(RemoveTempFolder);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const int32_t kRates[] = {8000, 22050, 44100, 48000, 96000};
    Reader in{data, size};
    const uint8_t stream = in.Byte();
    host = FakeHost{};
    host.sampleRate = kRates[(stream & 0x7F) % 5];
    host.sampleFormat = (stream & 0x80) != 0 ? 2 : 1;
    host.hostBlockLength = 1 + (in.Byte() | (in.Byte() << 8)) % 2048;

    auto* plugIn = new PlugIn(HostCallbackForFuzz, 0, nullptr, gHostExecutable.c_str());
    FUZZ_CHECK(plugIn->DatabaseIndex() == kDatabaseCipic && DatabaseLoaded(&plugIn->AnalysisState()));
    plugIn->DescribeProperties();
    CheckState(*plugIn);

    for (int32_t step = 0; step < 64 && !in.Empty(); ++step) {
        const uint8_t operation = in.Byte() % 8;
        if (operation <= 4) {
            ChangeProperty(plugIn, &in);
        } else if (operation == 5) {
            ProcessNoise(plugIn, &in);
            CheckHistoriesFinite(*plugIn);
        } else if (operation == 6) {
            if (plugIn->IsRunning() != 0)
                plugIn->Stop();
            else
                plugIn->Start();
        } else {
            ReadProperty(plugIn, &in);
        }
        CheckState(*plugIn);
    }
    if (plugIn->IsRunning() != 0) plugIn->Stop();
    delete plugIn;
    return 0;
}
