// Property changes: the dispatch of PropertyChanged and the handlers of the
// analysis settings and the database. A handler that touches what Process
// uses brackets its work with BeginStateChange/EndStateChange. [host thread]
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "database/database_selection.h"
#include "database/feature_reader.h"
#include "database/file_bytes.h"
#include "dsp/trained_model.h"
#include "dsp/settings_limits.h"
#include "effect/plug_in.h"
#include "platform/tqwin.h"

namespace {

// Host buffers carry no alignment promise.
int32_t ReadInt32(const void* value) {
    int32_t number;
    std::memcpy(&number, value, sizeof number);
    return number;
}

double ReadDouble(const void* value) {
    double number;
    std::memcpy(&number, value, sizeof number);
    return number;
}

}  // namespace

void PlugIn::PropertyChanged(int32_t id, void* value, int32_t) {
    if (value == nullptr) return;
    switch (id) {
        case PropertyBlockSize:
            SetBlockSize(ReadInt32(value));
            break;
        case PropertyBandCount:
            SetBandCount(ReadInt32(value));
            break;
        case PropertyLowFrequency:
            SetLowFrequency(ReadDouble(value));
            break;
        case PropertyHighFrequency:
            SetHighFrequency(ReadDouble(value));
            break;
        case PropertySharpness:
            SetSharpness(ReadDouble(value));
            break;
        case PropertyDatabase:
            SelectDatabase(ReadInt32(value));
            break;
        case PropertyGraphBounds: {
            // The host's doubles need not be aligned: copied out, as every
            // other value is, and the limited ones copied back.
            double bounds[6];
            std::memcpy(bounds, value, sizeof bounds);
            SetGraphBounds(bounds);
            std::memcpy(value, bounds, sizeof bounds);
            break;
        }
        case PropertyGraphCount:
            SetGraphCount(ReadInt32(value));
            break;
        case PropertyBandToView:
            SetBandToView(static_cast<int32_t*>(value));
            break;
        case PropertyDatabaseDir:
            SetDatabaseDir(static_cast<const char*>(value));
            break;
        case PropertyCueSelection:
            SetCueSelection(ReadInt32(value));
            break;
        case PropertyLocalisationModel:
            SetLocalisationModel(ReadInt32(value));
            break;
        case PropertyGraphStyle:
            SetGraphStyleProperty(ReadInt32(value));
            break;
        case PropertyTrackSeconds: {
            // The limited value goes back to the caller, as the bounds do.
            SetTrackSeconds(ReadDouble(value));
            const double stored = analysis.settings.trackSeconds;
            std::memcpy(value, &stored, sizeof stored);
            break;
        }
        default:
            break;  // read-only or not a property
    }
}

void PlugIn::SetBlockSize(int32_t frameLength) {
    if (frameLength == analysis.settings.frameLength) return;
    BeginStateChangeBracket();
    const SettingChanges changes = ChangeAnalysisSetting(&analysis, AnalysisSetting::FrameLength, frameLength);
    if ((changes & RemakeFrameBuffers) != 0) {
        DestroyFrameBuffers(&analysis);
        CreateFrameBuffers(&analysis);
        SetGraphTimeAxes(&graphPanel, analysis.settings.frameLength, analysis.stream.sampleRate);
        ApplyGraphRanges(&graphPanel, CurrentGraphSource());
        PostGraphRefreshes(&graphPanel);
        RestartFrameCollection(&analysis);  // a partly collected frame is dropped
    }
    NotifyPropertyChanged(PropertyBlockSize);
    EndStateChangeBracket();
}

void PlugIn::SetBandCount(int32_t bandCount) {
    if (bandCount == analysis.settings.bandCount) return;
    BeginStateChangeBracket();
    const SettingChanges changes = ChangeAnalysisSetting(&analysis, AnalysisSetting::BandCount, bandCount);
    if ((changes & RemakeBandFilters) != 0) {
        // Each piece releases what it made, whatever the new count.
        DestroyBandFilters(&analysis);
        CreateBandFilters(&analysis);
    }
    if ((changes & RedesignFilterbank) != 0) DesignFilterbank(&analysis);
    NotifyPropertyChanged(PropertyBandCount);

    // Graphs beyond the last band now show the last band.
    const int32_t graphs = graphPanel.graphsBuilt;
    if (graphPanel.display.bandToView != nullptr && graphs > 0 && graphs <= kGraphMaxCount) {
        int32_t bands[kGraphMaxCount];
        std::memcpy(bands, graphPanel.display.bandToView, sizeof(int32_t) * static_cast<size_t>(graphs));
        SetBandToView(bands);
    }
    // The new design moved the centre frequencies of the bands that remain,
    // so every caption is written again, not only those of moved graphs.
    RetitleEveryGraph();

    PropertyRecord record;
    std::memset(&record, 0, sizeof record);
    record.id = PropertyBandToView;
    std::snprintf(record.label, sizeof record.label, "Index Band to view [1-%d], 0 - Broadband",
                  analysis.settings.bandCount);
    SendPropertyInfo(PropertyInfoLabel, &record);
    EndStateChangeBracket();
}

void PlugIn::SetLowFrequency(double frequencyHz) {
    if (frequencyHz == analysis.settings.lowFrequencyHz) return;
    BeginStateChangeBracket();
    ChangeAnalysisSetting(&analysis, AnalysisSetting::LowFrequency, frequencyHz);
    FinishLowFrequencyChange();
    EndStateChangeBracket();
}

void PlugIn::FinishLowFrequencyChange() {
    DesignFilterbank(&analysis);
    NotifyPropertyChanged(PropertyLowFrequency);
    RetitleEveryGraph();
}

void PlugIn::SetHighFrequency(double frequencyHz) {
    if (frequencyHz == analysis.settings.highFrequencyHz) return;
    BeginStateChangeBracket();
    const SettingChanges changes = ChangeAnalysisSetting(&analysis, AnalysisSetting::HighFrequency, frequencyHz);
    if ((changes & LowFrequencyDragged) != 0) {
        // The low frequency's own change, in a bracket of its own.
        BeginStateChangeBracket();
        FinishLowFrequencyChange();
        EndStateChangeBracket();
    }
    DesignFilterbank(&analysis);
    RetitleEveryGraph();
    NotifyPropertyChanged(PropertyHighFrequency);
    EndStateChangeBracket();
}

void PlugIn::SetSharpness(double sharpness) {
    if (sharpness == analysis.settings.sharpness) return;
    BeginStateChangeBracket();
    ChangeAnalysisSetting(&analysis, AnalysisSetting::Sharpness, sharpness);
    NotifyPropertyChanged(PropertySharpness);
    EndStateChangeBracket();
}

void PlugIn::SetCueSelection(int32_t selection) {
    const CueChoice cues = selection != 0 ? CueChoice::Robust : CueChoice::Standard;
    if (cues == analysis.settings.cues) return;
    BeginStateChangeBracket();
    ChangeAnalysisSetting(&analysis, AnalysisSetting::Cues, selection);
    NotifyPropertyChanged(PropertyCueSelection);
    EndStateChangeBracket();
}

void PlugIn::SetLocalisationModel(int32_t model) {
    const LocalisationModel wanted = model != 0 ? LocalisationModel::Trained : LocalisationModel::Database;
    if (wanted == analysis.settings.model) return;
    BeginStateChangeBracket();
    FinishHeldFrame(&analysis);
    ChangeAnalysisSetting(&analysis, AnalysisSetting::Model, model);
    if (wanted == LocalisationModel::Trained && analysis.trained.model.positionCount == 0) {
        std::vector<uint8_t> bytes;
        std::string error;
        TrainedModel read;
        if (ReadFileBytes(modelPath, kLargestModelFileBytes, &bytes, &error) &&
            ParseTrainedModel(bytes.data(), bytes.size(), &read, &error))
            AdoptTrainedModel(&analysis, &read);
        ReleaseTrainedModel(&read);
    }
    NotifyPropertyChanged(PropertyLocalisationModel);
    EndStateChangeBracket();
}

void PlugIn::SetTrackSeconds(double seconds) {
    if (seconds == analysis.settings.trackSeconds) return;
    BeginStateChangeBracket();
    ChangeAnalysisSetting(&analysis, AnalysisSetting::TrackSeconds, seconds);
    NotifyPropertyChanged(PropertyTrackSeconds);
    EndStateChangeBracket();
}

void PlugIn::SetGraphStyleProperty(int32_t style) {
    const int32_t wanted = style != 0 ? 1 : 0;
    if (wanted == graphPanel.display.graphStyle) return;
    // Only the drawing changes: nothing the audio thread uses.
    SetGraphStyle(&graphPanel, wanted);
    NotifyPropertyChanged(PropertyGraphStyle);
}

void PlugIn::SetBandToView(int32_t* values) {
    if (values == nullptr || graphPanel.display.bandToView == nullptr) return;
    auto* bytes = reinterpret_cast<unsigned char*>(values);
    bool changed = false;
    for (int32_t i = 0; i < graphPanel.graphsBuilt; ++i) {
        const int32_t band = ClampBandToView(ReadInt32(bytes + 4 * i), analysis.settings.bandCount);
        std::memcpy(bytes + 4 * i, &band, sizeof band);
        if (band == GraphBand(&graphPanel, i)) continue;
        // The audio thread may be reading the band: one atomic store.
        SetGraphBand(&graphPanel, i, band);
        RetitleGraph(&graphPanel, i, analysis.settings.bandCount, CentreFrequencies(&analysis));
        changed = true;
    }
    if (changed) NotifyPropertyChanged(PropertyBandToView);
}

bool PlugIn::SwitchDatabase(int32_t newIndex, FeatureDatabaseCheck* check) {
    *check = FeatureDatabaseCheck::NoFile;
    MarkDatabaseNotLoaded(&analysis);
    std::FILE* file = OpenSetupFile(&databaseFolder, newIndex);
    if (file == nullptr) return false;
    dbIndex = newIndex;
    TearDownAnalysis(&analysis);
    FeatureDatabase read;
    *check = ReadFeatureDatabase(file, &read);
    AdoptFeatureDatabase(&analysis, &read);
    SetUpAnalysis(&analysis);
    return true;
}

int32_t PlugIn::SelectDatabase(int32_t index) {
    if (index == dbIndex || running != 0) return 0;
    BeginStateChangeBracket();
    FeatureDatabaseCheck check = FeatureDatabaseCheck::NoFile;
    const bool read = SwitchDatabase(index, &check);
    if (check != FeatureDatabaseCheck::Accepted && index >= 0 && index < kDatabaseCount) {
        // "Data Base Info" says only that none was found; the debugger
        // output says why.
        char line[kSetupPathChars + 128];
        std::snprintf(line, sizeof line, "Tavmir3D: database \"%s\" not used: %s\n", databaseFolder.setupPaths[index],
                      read ? FeatureDatabaseCheckText(check) : "the file cannot be opened");
        OutputDebugStringA(line);
    }
    NotifyPropertyChanged(PropertyDatabase);
    NotifyPropertyChanged(PropertyDatabaseInfo);

    // The host's element count of the positions connection follows the database.
    ConnectionInfo info;
    std::memset(&info, 0, sizeof info);
    SendRequest(ReadConnection, kPositionConnection, reinterpret_cast<intptr_t>(&info));
    const int32_t positions = DatabasePositionCount(&analysis);
    if (info.count != positions) {
        info.count = positions;
        info.count2 = positions;
        SendRequest(WriteConnection, kPositionConnection, reinterpret_cast<intptr_t>(&info));
    }
    EndStateChangeBracket();
    return 0;
}

int32_t PlugIn::SetDatabaseDir(const char* text) {
    // The host's text fits the registered 260 bytes; read no further.
    char folder[kDatabaseDirChars] = {};
    const size_t length = text != nullptr ? strnlen(text, sizeof folder) : 0;
    if (text != nullptr) std::memcpy(folder, text, std::min(length, sizeof folder - 1));
    DatabaseFolder built;
    BuildDatabasePaths(&built, folder);
    // A text without its end inside the field is shown cut, never searched.
    if (length == sizeof folder) ClearSetupPaths(&built);
    // The folder as stored (a host echoing the notified value back):
    // nothing changes and nobody is told.
    if (std::strcmp(built.dbDir, databaseFolder.dbDir) == 0 &&
        std::strcmp(built.setupPaths[0], databaseFolder.setupPaths[0]) == 0)
        return 0;
    databaseFolder = built;
    NotifyPropertyChanged(PropertyDatabaseDir);
    return 0;
}
