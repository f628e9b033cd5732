// The localiser effect: one object per LoadEffect that owns the host link,
// the stream parameters, the analysis with its settings and database, and the
// display (main dialog, graph panel). It is the one place where the analysis
// component and the display meet; the host sees only its TQEffect face.
//
// Threads: every operation runs on the host thread except Process, which runs
// on the audio thread and never allocates, locks or waits. The host keeps
// Process out of the state-change brackets sent here and away from Start,
// Stop and SampleRateChanged.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

#include "database/database_folder.h"
#include "database/feature_reader.h"
#include "dsp/analysis.h"
#include "dsp/latest_estimate.h"
#include "effect/property_ids.h"
#include "host/tq_effect.h"
#include "ui/graph_panel.h"

// The effect's name, written with fixed-length copy semantics into 12 bytes.
inline constexpr const char* kEffectName = "Tavmir3D";
constexpr size_t kEffectNameBytes = 12;

static_assert(kGraphCountLimit == kGraphMaxCount, "the graph count's limit is the panel's");

// Size of the "Azimuth" text buffer.
constexpr size_t kAzimuthTextBytes = 64;

// The values that the choice items of the property table point at.
constexpr int32_t kChoiceValueCount = 11;
// Size of the "Central Frequency [Hz]" text buffer.
constexpr size_t kCentreFrequencyTextBytes = 1024;
// The connection whose element count is the number of database positions.
constexpr int32_t kPositionConnection = 2;

// When the graph panel (its plot windows, with their threads and GL
// contexts) is made: with the effect, or only once its display is shown
// (BuildGraphs), and released again when it is no longer seen
// (ReleaseGraphs). The analysis and its histories run either way.
enum class GraphPanelTiming { WithTheEffect, WhenShown };

class PlugIn : public TQEffect {
public:
    // Reached through LoadEffect: the database folder is formed beside the
    // executable of this process (the host program). [host thread]
    PlugIn(HostCallback callback, intptr_t hostContext, TQWindowHandle parentWindow);
    // Same, with the host executable's path given; null reads it from the
    // process. Lets a test host place the default database folder. [host thread]
    PlugIn(HostCallback callback, intptr_t hostContext, TQWindowHandle parentWindow,
           const char* hostExecutablePath, GraphPanelTiming timing = GraphPanelTiming::WithTheEffect);
    // Releases the analysis and database, the graph panel and the dialog. [host thread]
    ~PlugIn() override;

    // --- TQEffect operations ---
    void GetEffectName(char* text) override;                                       // [host thread]
    void Start() override;                                                         // [host thread]
    int32_t Process(ChannelBlock** inputs, ChannelBlock** outputs, int32_t word) override;  // [audio thread]
    void Stop() override;                                                          // [host thread]
    bool GetChannelName(int32_t index, int32_t word, char* text) override;         // [host thread]
    int32_t HostRequestAEx(int32_t a, intptr_t b) override;                        // [host thread]
    int32_t HostRequestBEx(int32_t a, intptr_t b) override;                        // [host thread]
    void PropertyChanged(int32_t id, void* value, int32_t word) override;          // [host thread]
    int32_t GetProperty(int32_t id, void* value) override;                         // [host thread]
    int32_t DescribeConnection(int32_t index, int32_t group, ConnectionInfo* info) override;  // [host thread]
    TQWindowHandle GetWindow() override;                                           // [host thread]
    void SampleRateChanged(int32_t rate, int32_t selector) override;               // [host thread]
    void BlockLengthChanged(int32_t length, int32_t selector) override;            // [host thread]
    void DescribeProperties() override;                                            // [host thread]

    // --- The graphs made when shown (GraphPanelTiming::WhenShown) [the dialog's thread] ---
    // Builds the panel for the "Num Graphs to view" setting, with the bands
    // the graphs showed when it was last released, and fills every graph
    // from its history (the recent past). Inside a state-change bracket;
    // nothing when the panel is built.
    void BuildGraphs();
    // Releases the panel (plot threads ended, GL contexts freed), keeping the
    // graphs' bands. Nothing when none is built or the panel is made with
    // the effect.
    void ReleaseGraphs();

    // --- Queries ---
    // The analysis settings as they now hold. [host thread]
    const AnalysisSettings& AnalysisSettingsInUse() const { return analysis.settings; }
    // Graph bounds, graph count and the band of every graph. [host thread]
    const GraphDisplay& DisplaySettings() const { return graphPanel.display; }
    // Between Start and Stop. [host thread]
    bool IsRunning() const { return running != 0; }
    // 0 MIT, 1 CIPIC, 2 CIAIR, -1 none. [host thread]
    int32_t DatabaseIndex() const { return dbIndex; }
    // "Data Base Dir" and the three setup paths. [host thread]
    const DatabaseFolder& DatabaseFolderInUse() const { return databaseFolder; }
    // The values the choice items point at, kChoiceValueCount of them, as
    // long as the object lives. [host thread]
    const int32_t* ChoiceValues() const { return choiceValues; }
    // The broadband estimate of the frame analysed last. [audio thread]
    BroadbandEstimate LatestEstimate() const { return LatestBroadbandEstimate(&analysis); }
    // The composition as it stands, for white-box tests: read only.
    const Analysis& AnalysisState() const { return analysis; }
    const GraphPanel& GraphPanelState() const { return graphPanel; }

private:
    // White-box tests reach the composition through it (tests/effect).
    friend struct PlugInInspector;

    // --- Property handlers [host thread] ---
    // Each compares the host's value with the stored one before any limit and
    // does nothing, not even a host request, when they are equal.
    void SetBlockSize(int32_t frameLength);
    void SetBandCount(int32_t bandCount);
    void SetLowFrequency(double frequencyHz);
    void SetHighFrequency(double frequencyHz);
    // After a new low frequency: design, notice and captions.
    void FinishLowFrequencyChange();
    void SetSharpness(double sharpness);
    // "Cue Selection": 0 Off, anything else On.
    void SetCueSelection(int32_t selection);
    // "Localisation Model": 0 Database, anything else Trained. The model
    // file is read the first time Trained is chosen; without a usable file
    // the setting holds and the database's scores stay in use.
    void SetLocalisationModel(int32_t model);
    // "Track Time [s]": 0 off, else the time constant (limited to 0 ... 3600).
    void SetTrackSeconds(double seconds);
    // "Graph Style": 0 Waterfall, anything else Map.
    void SetGraphStyleProperty(int32_t style);
    // values: one band per graph, clamped to -1 ... bandCount and written back.
    void SetBandToView(int32_t* values);
    // "Graph Bounds (X,Y,Z)": six doubles, clamped and written back. Always 0.
    int32_t SetGraphBounds(double* bounds);
    // "Num Graphs to view". Always 0.
    int32_t SetGraphCount(int32_t count);
    // Refused while running and for the selected index. Always 0.
    int32_t SelectDatabase(int32_t index);
    // The core of a switch, inside SelectDatabase's bracket: dbLoaded = 0;
    // then, when newIndex is 0, 1 or 2 and its setup file opens, dbIndex =
    // newIndex, tear-down, read, adoption and set-up of the analysis.
    // Returns whether the file opened (a rejected file leaves no database);
    // otherwise the previous tables stay in use.
    bool SwitchDatabase(int32_t newIndex, FeatureDatabaseCheck* check);
    // "Data Base Dir": new folder and setup paths, host told. Always 0.
    int32_t SetDatabaseDir(const char* text);

    // --- Talking to the host [host thread] ---
    int32_t SendRequest(int32_t code, int32_t a, intptr_t b);
    // PropertyValueChanged for id.
    void NotifyPropertyChanged(int32_t id);
    void BeginStateChangeBracket();
    void EndStateChangeBracket();
    // UpdatePropertyInfo with a zeroed record whose id is set and whose other
    // fields the caller filled.
    void SendPropertyInfo(int32_t selector, PropertyRecord* record);
    // UpdatePropertyInfo: "Data Base" editable (1) or locked (0).
    void SendDatabaseEditable(uint8_t editable);

    // --- The analysis listener ---
    static void OnAnalysisPropertyChanged(void* owner, int32_t propertyId);   // [host thread]
    static void OnPositionCountChanged(void* owner);                          // [host thread]
    static void OnHistoriesReady(void* owner, double* const* bandHistory, int32_t historyCount,
                                 int32_t valuesPerHistory);                    // [audio thread]

    // "Azimuth": "-30 deg", "-30 deg, tracked -28 deg" or "none". [host thread]
    void WriteAzimuthText(char* text) const;

    // The analysis as the graphs are made from it. [host thread]
    GraphSource CurrentGraphSource();
    // Every graph's title from its band, into its caption. [host thread]
    void RetitleEveryGraph();

    // --- State ---
    TQWindowHandle parentWindow = nullptr;      // owner of the main dialog
    int32_t choiceValues[kChoiceValueCount] = {};  // 0 ... 7, 9, 12, 16; live as long as the object

    Analysis analysis;                          // stream, settings, constants, pieces, database tables
    DatabaseFolder databaseFolder;              // dbDir and the three setup paths
    std::string modelPath;                      // Models/tavmir-model.tvm beside the host executable
    int32_t dbIndex = kDatabaseCipic;           // 0 MIT, 1 CIPIC, 2 CIAIR, -1 none
    uint8_t running = 0;                        // 1 between Start and Stop

    // The latest frame's broadband estimate and tracked estimate in degrees
    // (NaN: none), written after every frame. [audio thread writes]
    std::atomic<float> latestAzimuthDeg{std::numeric_limits<float>::quiet_NaN()};
    std::atomic<float> trackedAzimuthDeg{std::numeric_limits<float>::quiet_NaN()};

    // Display: the main dialog (graphPanel.dialog), its graphs and the
    // display settings (graphPanel.display).
    GraphPanel graphPanel;
    GraphPanelTiming graphTiming = GraphPanelTiming::WithTheEffect;
    // The graphs' bands while the panel is released (WhenShown).
    int32_t releasedBands[kGraphMaxCount] = {};
    int32_t releasedBandCount = 0;
};
