// The property table: the registrations sent to the host (the eleven of the
// localiser and our cue selection after them), and the
// values GetProperty writes. [host thread]
#include <cstdio>
#include <cstring>

#include "database/database_selection.h"
#include "effect/plug_in.h"

namespace {

// Selects the branch BuildEditor takes for a row of the table. None leaves the record's editor
// pointer null; the values ending in Choice differ only in the list of entries they offer.
enum class EditorUse { None, Range, GraphCountChoice, DatabaseChoice, OffOnChoice, ModelChoice, StyleChoice, Array };

// One row of the table, kept constant. DescribeProperties turns it into a PropertyRecord and fills
// in what is known only at run time: the band count in one label, the size of the per-graph array
// and the editor's pointers.
struct Registration {
    int32_t id;
    const char* label;  // for the band-to-view property a format with the band count
    uint8_t editable;
    int32_t valueType;
    int32_t valueSize;  // 0: four bytes per graph
    EditorUse editor;
};

// In the order the host receives them.
constexpr Registration kRegistrations[] = {
    {PropertyBandToView, "Index Band to view: [1-%d], 0:Broadband, -1:Pause", 1, ValueInt32Array, 0, EditorUse::Array},
    {PropertyGraphCount, "Num Graphs to view", 1, ValueInt32, 4, EditorUse::GraphCountChoice},
    {PropertyGraphBounds, "Graph Bounds (X,Y,Z)", 1, ValueDoubleArray, 48, EditorUse::Array},
    {PropertyCentreFrequencies, "Central Frequency [Hz]", 0, ValueText, 1024, EditorUse::None},
    {PropertyHighFrequency, "High Freq for Gammatone filters", 1, ValueDouble, 8, EditorUse::None},
    {PropertyLowFrequency, "Low Freq for Gammatone filters", 1, ValueDouble, 8, EditorUse::None},
    {PropertyBandCount, "Bands for Gammatone filters", 1, ValueInt32, 4, EditorUse::Range},
    {PropertyBlockSize, "Block Size", 1, ValueInt32, 4, EditorUse::None},
    {PropertyDatabaseInfo, "Data Base Info", 0, ValueText, 512, EditorUse::None},
    {PropertyDatabase, "Data Base", 1, ValueInt32, 4, EditorUse::DatabaseChoice},
    {PropertyDatabaseDir, "Data Base Dir", 1, ValueText, 260, EditorUse::None},
    {PropertyCueSelection, "Cue Selection", 1, ValueInt32, 4, EditorUse::OffOnChoice},
    {PropertyLocalisationModel, "Localisation Model", 1, ValueInt32, 4, EditorUse::ModelChoice},
    {PropertyTrackSeconds, "Track Time [s]", 1, ValueDouble, 8, EditorUse::None},
    {PropertyGraphStyle, "Graph Style", 1, ValueInt32, 4, EditorUse::StyleChoice},
    {PropertyAzimuth, "Azimuth", 0, ValueText, static_cast<int32_t>(kAzimuthTextBytes), EditorUse::None},
};

// One selectable item as constant data. It holds an index rather than the value itself, because
// the host is given a pointer into the effect's choiceValues, which does not exist yet when these
// tables are built.
struct ChoiceEntry {
    const char* text;
    int32_t valueIndex;  // into choiceValues
};

// The lists share choiceValues: index 1 stands behind " 1", "CIPIC", "On", "Trained" and "Map"
// alike, so changing that element would change all of these items.
constexpr ChoiceEntry kGraphCountChoices[] = {{"16", 10}, {"12", 9}, {" 9", 8}, {" 6", 6},
                                              {" 4", 4},  {" 2", 2}, {" 1", 1}};
constexpr ChoiceEntry kDatabaseChoices[] = {{"MIT", 0}, {"CIPIC", 1}, {"CIAIR", 2}};
constexpr ChoiceEntry kOffOnChoices[] = {{"Off", 0}, {"On", 1}};
constexpr ChoiceEntry kModelChoices[] = {{"Database", 0}, {"Trained", 1}};
constexpr ChoiceEntry kStyleChoices[] = {{"Waterfall", 0}, {"Map", 1}};
// Length of the longest list above, the graph counts. BuildChoiceEditor fills items without a
// bounds check, so a longer list needs this raised first.
constexpr int32_t kMostChoices = 7;

// Editor descriptors of one registration; they live for one AddProperty call.
struct EditorScratch {
    RangeEditor range;
    ChoiceEditor choice;
    ChoiceItem items[kMostChoices];
    ArrayEditor array;
};

// Fills the choice descriptor and its items inside scratch and returns a pointer into it, so the
// result is valid only as long as scratch is. The item values point into choiceValues instead and
// outlive the call: the entry {" 9", 8} yields the text " 9" and the address of choiceValues[8].
void* BuildChoiceEditor(EditorScratch* scratch, const ChoiceEntry* entries, int32_t count,
                        const int32_t* choiceValues) {
    scratch->choice.kind = EditorChoice;
    scratch->choice.hostA = 16;
    scratch->choice.itemCount = count;
    scratch->choice.items = scratch->items;
    for (int32_t i = 0; i < count; ++i) {
        std::snprintf(scratch->items[i].text, sizeof scratch->items[i].text, "%s", entries[i].text);
        scratch->items[i].value = &choiceValues[entries[i].valueIndex];
    }
    return &scratch->choice;
}

// Returns the descriptor for use, built inside scratch, or null for a property without one. The
// counts passed for the choice lists must match the lengths of those lists.
void* BuildEditor(EditorScratch* scratch, EditorUse use, const int32_t* choiceValues) {
    // Clears all the descriptors at once, so fields not set below, such as the array editor's
    // hostB, reach the host as zero.
    std::memset(scratch, 0, sizeof *scratch);
    switch (use) {
        case EditorUse::None:
            return nullptr;
        case EditorUse::Range:
            scratch->range.kind = EditorRange;
            scratch->range.hostA = 32;
            scratch->range.hostB = 1;
            scratch->range.hostC = 0;
            scratch->range.largest = 128.0;
            scratch->range.smallest = 1.0;
            return &scratch->range;
        case EditorUse::GraphCountChoice:
            return BuildChoiceEditor(scratch, kGraphCountChoices, 7, choiceValues);
        case EditorUse::DatabaseChoice:
            return BuildChoiceEditor(scratch, kDatabaseChoices, 3, choiceValues);
        case EditorUse::OffOnChoice:
            return BuildChoiceEditor(scratch, kOffOnChoices, 2, choiceValues);
        case EditorUse::ModelChoice:
            return BuildChoiceEditor(scratch, kModelChoices, 2, choiceValues);
        case EditorUse::StyleChoice:
            return BuildChoiceEditor(scratch, kStyleChoices, 2, choiceValues);
        case EditorUse::Array:
            scratch->array.kind = EditorArray;
            scratch->array.hostA = 40;
            scratch->array.hostC = 60;
            return &scratch->array;
    }
    // Reached only if use holds none of the enumerators.
    return nullptr;
}

// Host buffers carry no alignment promise.
void WriteInt32(void* value, int32_t number) { std::memcpy(value, &number, sizeof number); }
void WriteDouble(void* value, double number) { std::memcpy(value, &number, sizeof number); }
// Copies the terminator too and checks no size, so the caller's buffer must have room for the
// whole text.
void WriteText(void* value, const char* text) { std::memcpy(value, text, std::strlen(text) + 1); }

// Appends to text, which must already be terminated and shorter than room. What does not fit is
// cut off, and the result stays terminated.
void AppendDegrees(char* text, size_t room, const char* before, float degrees) {
    const size_t used = std::strlen(text);
    std::snprintf(text + used, room - used, "%s%.0f deg", before, static_cast<double>(degrees));
}

// " %5.2f " per band, "|" between them, as long as the text stays below 1023
// characters; a value that does not fit is left out.
void WriteCentreFrequencyText(const Analysis& analysis, char* out) {
    // The zero fill also supplies the terminator, since the pieces below are copied without one.
    // With no frequencies available the result is an empty text.
    std::memset(out, 0, kCentreFrequencyTextBytes);
    const double* centreFreqs = CentreFrequencies(&analysis);
    const int32_t bands = CentreFrequencyCount(&analysis);
    if (centreFreqs == nullptr) return;
    size_t length = 0;
    for (int32_t b = 0; b < bands; ++b) {
        char piece[400];
        const int written = std::snprintf(piece, sizeof piece, " %5.2f ", centreFreqs[b]);
        if (written < 0 || static_cast<size_t>(written) >= sizeof piece) continue;
        const size_t pieceLength = static_cast<size_t>(written);
        // Counts the piece plus one character for a separator, and so keeps the last bytes zero. A
        // value of 440 gives " 440.00 ", 8 characters, and takes 9 with its "|". Skipping with
        // continue lets a later, shorter value still be tried.
        if (length + pieceLength + 1 >= kCentreFrequencyTextBytes - 1) continue;
        std::memcpy(out + length, piece, pieceLength);
        length += pieceLength;
        if (b != bands - 1) out[length++] = '|';
    }
}

}  // namespace

void PlugIn::DescribeProperties() {
    for (const Registration& entry : kRegistrations) {
        PropertyRecord record;
        std::memset(&record, 0, sizeof record);
        // Only this label is used as a format; the others are copied through "%s", so a percent
        // sign in them would stay literal.
        if (entry.id == PropertyBandToView)
            std::snprintf(record.label, sizeof record.label, entry.label, analysis.settings.bandCount);
        else
            std::snprintf(record.label, sizeof record.label, "%s", entry.label);
        record.editable = entry.editable;
        record.valueType = entry.valueType;
        // A size of 0 in the row becomes four bytes per graph: with 9 graphs the host is told 36
        // bytes.
        record.valueSize = entry.valueSize != 0 ? entry.valueSize : 4 * graphPanel.display.graphCount;
        record.id = entry.id;
        // Record and scratch live on the stack for one pass of the loop, which suffices because
        // the host copies them before SendRequest returns.
        EditorScratch scratch;
        record.editor = BuildEditor(&scratch, entry.editor, choiceValues);
        SendRequest(AddProperty, entry.editable, reinterpret_cast<intptr_t>(&record));
    }
}

// A result of 0 does not mean that value was left alone: the folder, database info and azimuth
// texts are written and still return 0, as do a null value and an unknown id.
int32_t PlugIn::GetProperty(int32_t id, void* value) {
    if (value == nullptr) return 0;
    switch (id) {
        case PropertyBlockSize:
            WriteInt32(value, analysis.settings.frameLength);
            return 1;
        case PropertyBandCount:
            WriteInt32(value, analysis.settings.bandCount);
            return 1;
        case PropertyLowFrequency:
            WriteDouble(value, analysis.settings.lowFrequencyHz);
            return 1;
        case PropertyHighFrequency:
            WriteDouble(value, analysis.settings.highFrequencyHz);
            return 1;
        case PropertyCentreFrequencies:
            WriteCentreFrequencyText(analysis, static_cast<char*>(value));
            return 1;
        case PropertySharpness:
            WriteDouble(value, analysis.settings.sharpness);
            return 1;
        case PropertyDatabase:
            WriteInt32(value, dbIndex);
            return 1;
        case PropertyGraphBounds:
            std::memcpy(value, graphPanel.display.graphBounds, sizeof graphPanel.display.graphBounds);
            return 1;
        case PropertyGraphCount:
            WriteInt32(value, graphPanel.display.graphCount);
            return 1;
        case PropertyBandToView:
            // Copies one int32 for each graph built, not for each graph asked for. Before any
            // graph exists value stays untouched, yet the result is 1.
            if (graphPanel.display.bandToView != nullptr && graphPanel.graphsBuilt > 0)
                std::memcpy(value, graphPanel.display.bandToView, sizeof(int32_t) * static_cast<size_t>(graphPanel.graphsBuilt));
            return 1;
        case PropertyDatabaseDir:
            WriteText(value, databaseFolder.dbDir);
            return 0;
        case PropertyDatabaseInfo:
            WriteText(value, DatabaseStatusText(DatabaseLoaded(&analysis)));
            return 0;
        case PropertyCueSelection:
            WriteInt32(value, static_cast<int32_t>(analysis.settings.cues));
            return 1;
        case PropertyLocalisationModel:
            WriteInt32(value, static_cast<int32_t>(analysis.settings.model));
            return 1;
        case PropertyTrackSeconds:
            WriteDouble(value, analysis.settings.trackSeconds);
            return 1;
        case PropertyGraphStyle:
            WriteInt32(value, graphPanel.display.graphStyle);
            return 1;
        case PropertyAzimuth: {
            // Composed locally at the full registered size, then copied only up to its terminator.
            char text[kAzimuthTextBytes];
            WriteAzimuthText(text);
            WriteText(value, text);
            return 0;
        }
        default:
            return 0;
    }
}

// Builds "30 deg, tracked 29 deg" from 30.4 and 28.6, "tracked 29 deg" when only the tracked
// estimate exists, and "none" without either. The two relaxed loads are independent, so the pair
// may come from different updates.
void PlugIn::WriteAzimuthText(char* text) const {
    const float latest = latestAzimuthDeg.load(std::memory_order_relaxed);
    const float tracked = trackedAzimuthDeg.load(std::memory_order_relaxed);
    text[0] = '\0';
    // NaN is the one value unequal to itself, so this comparison drops a missing estimate.
    // Compiler options that assume there are no NaNs would break it.
    if (latest == latest) AppendDegrees(text, kAzimuthTextBytes, "", latest);
    if (tracked == tracked) AppendDegrees(text, kAzimuthTextBytes, text[0] != '\0' ? ", tracked " : "tracked ", tracked);
    if (text[0] == '\0') std::snprintf(text, kAzimuthTextBytes, "none");
}
