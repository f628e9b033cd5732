// The host's side of the boundary: the callback that answers every request
// of the effect, the property sheet it keeps from the effect's
// registrations, and the connection records. The text form of property
// values is in property_text.h.
//
// Everything here runs on the host thread, except the state-change requests,
// which may also be answered there while the audio thread waits at a block
// boundary.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/process_gate.h"
#include "host/tq_effect.h"

struct SheetChoice {
    std::string text;   // as registered, e.g. " 9"
    int32_t value = 0;  // read through the item's value pointer at registration
};

// One property as the host holds it: deep copies of everything the effect
// handed over, and the last value read with GetProperty.
struct SheetProperty {
    int32_t id = -1;
    std::string label;             // current label (UpdatePropertyInfo selector 1 replaces it)
    std::string registeredLabel;   // as registered
    bool registered = false;       // false for a property the host knows without registration (id 5)
    bool editable = false;
    int32_t valueType = 0;         // TQValueType
    int32_t valueSize = 0;         // bytes
    int32_t editorKind = 0;        // 0: plain editor; TQEditorKind otherwise
    RangeEditor range{};           // copy, when editorKind is EditorRange
    ArrayEditor array{};           // copy, when editorKind is EditorArray
    int32_t choiceHostField = 0;   // ChoiceEditor's host field
    std::vector<SheetChoice> choices;
    std::vector<uint8_t> value;    // valueSize bytes, as GetProperty wrote them
};

struct PropertySheet {
    std::vector<SheetProperty> properties;   // in registration order, then the unregistered ones
};

// Connection descriptions the host keeps, by connection index.
constexpr int32_t kKeptConnectionCount = 8;
struct KeptConnections {
    ConnectionInfo records[kKeptConnectionCount];
    bool known[kKeptConnectionCount];
};

// The host's state as the callback sees it.
struct HostState {
    int32_t hostBlockLength = 512;
    int32_t sampleRateHz = 44100;
    bool int32Scale = false;          // QuerySampleFormat answers 2 instead of 1
    ProcessGate* gate = nullptr;      // state-change brackets; may be null before audio exists
    TQEffect* effect = nullptr;       // set once LoadEffect has returned: from then on the
                                      // host may call back into the effect during a request
    PropertySheet sheet;
    KeptConnections connections{};
    int32_t stateChangeDepth = 0;     // open BeginStateChange brackets
    int64_t requestCount = 0;         // every request answered
};

// The one host of this process: the callback finds its state here.
void SetCallbackHost(HostState* host);
HostState* CallbackHost();

// The callback given to LoadEffect. [host thread]
int32_t AnswerHostRequest(TQEffect* effect, int32_t code, int32_t a, intptr_t b);

// The property an id names, or null.
SheetProperty* FindPropertyById(PropertySheet* sheet, int32_t id);

// The property a user's name means: a short alias (PropertyAliasList), the
// current or the registered label, exactly, or else ignoring case and
// surrounding blanks. Null when nothing matches.
SheetProperty* FindPropertyByName(PropertySheet* sheet, const std::string& name);
const char* PropertyAlias(int32_t id);   // "" for an id without one
// Every alias, in the table's order: "block, bands, ..., cues".
std::string PropertyAliasList();
// The same list after `first`, wrapped into lines of at most 79 columns
// (later lines after `indent`), ended by `end` and a newline.
std::string PropertyAliasLines(const std::string& first, const std::string& indent, const std::string& end);
// What a property the effect takes without registering it is (for the
// sheet's listing); "" for other ids.
const char* UnregisteredPropertyAbout(int32_t id);

// After DescribeProperties: adds the properties the effect accepts without
// registering them (sharpness, id 5) and reads every value. [host thread]
void CompletePropertySheet(HostState* host);

// Reads the value of one property again. [host thread]
void ReadPropertyValue(HostState* host, SheetProperty* property);

// Hands a parsed value to the effect (PropertyChanged) and reads the stored
// value back. The property must be editable. [host thread]
void ChangeProperty(HostState* host, SheetProperty* property, std::vector<uint8_t>* bytes);
