/*
 * Answers the effect's requests and keeps its property registrations as a sheet the host can
 * search, read and change. AnswerHostRequest finds its state through one process-wide pointer, so
 * SetCallbackHost has to come first; until then it answers 0. Registrations and updates come in
 * through that callback and are copied into host->sheet, while values are fetched with
 * GetProperty. A change goes out through PropertyChanged, during which the effect may send
 * requests that re-enter this code and alter the sheet, so ChangeProperty looks the property up
 * again by id afterwards.
 */
#include "apps/host/property_sheet.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <iterator>

#include "apps/host/property_text.h"

namespace {

// The release store and the acquire load pair up: a thread that sees this pointer also sees what
// was written to the HostState before it was set.
std::atomic<HostState*> gCallbackHost{nullptr};

// Sizes the host accepts from a record; anything else is a damaged record.
constexpr int32_t kLargestValueSize = 1 << 20;
constexpr int32_t kMostChoiceItems = 4096;
// GetProperty gets at least this much room, so that a value whose size the
// effect grew before telling the host (a new graph count) cannot overrun.
constexpr size_t kLeastReadRoom = 4096;

struct AliasEntry {
    int32_t id;
    const char* alias;
};
// The printed lists follow this order. FindPropertyByName tries these words before labels, so an
// alias hides a label spelled the same way. Ids 7 to 9 have no entry, and PropertyAlias gives ""
// for them.
constexpr AliasEntry kAliases[] = {
    {0, "block"}, {1, "bands"},   {2, "low"},     {3, "high"},   {4, "cf"},     {5, "sharpness"},
    {6, "db"},    {10, "bounds"}, {11, "graphs"}, {12, "view"},  {13, "dbdir"}, {14, "dbinfo"},
    {15, "cues"},  {16, "track"}, {17, "style"}, {18, "azimuth"}, {19, "model"},
};

struct AboutEntry {
    int32_t id;
    const char* about;
};
constexpr AboutEntry kUnregistered[] = {
    {5, "divisor of the score-to-probability step, 0 ... 1: smaller is sharper"},
};

// Clamps instead of refusing: -4 becomes 0 and 2000000 becomes 1048576, so the cast to size_t and
// the allocations made from the result stay bounded.
int32_t SaneValueSize(int32_t size) { return std::clamp(size, int32_t{0}, kLargestValueSize); }

// Deep copy of a registration: the record, its editor and the choice items
// live only for the duration of the request.
SheetProperty CopyRegistration(const PropertyRecord& record) {
    SheetProperty property;
    property.id = record.id;
    property.label = TextFromFixed(record.label, sizeof record.label);
    property.registeredLabel = property.label;
    property.registered = true;
    property.editable = record.editable != 0;
    property.valueType = record.valueType;
    property.valueSize = SaneValueSize(record.valueSize);
    // Zeros until the first ReadPropertyValue, so that value.size() matches valueSize from the
    // start.
    property.value.assign(static_cast<size_t>(property.valueSize), 0);
    if (record.editor == nullptr) return property;
    int32_t kind = 0;
    // Relies on each editor structure beginning with its int32 kind. The kind is read alone first,
    // because only it tells which full layout may be copied from this address.
    std::memcpy(&kind, record.editor, sizeof kind);
    property.editorKind = kind;
    if (kind == EditorRange) {
        std::memcpy(&property.range, record.editor, sizeof property.range);
    } else if (kind == EditorArray) {
        std::memcpy(&property.array, record.editor, sizeof property.array);
    } else if (kind == EditorChoice) {
        const ChoiceEditor* editor = static_cast<const ChoiceEditor*>(record.editor);
        property.choiceHostField = editor->hostA;
        // A null item array or a negative count gives no choices, and a count above 4096 is cut to
        // 4096, so a damaged count cannot drive the loop without end.
        const int32_t count = editor->items == nullptr ? 0 : std::clamp(editor->itemCount, 0, kMostChoiceItems);
        for (int32_t i = 0; i < count; ++i) {
            const ChoiceItem& item = editor->items[i];
            SheetChoice choice;
            choice.text = TextFromFixed(item.text, sizeof item.text);
            choice.value = item.value != nullptr ? *item.value : 0;
            property.choices.push_back(choice);
        }
    }
    return property;
}

// Keeps one entry per id: registering an id again replaces the entry where it stands, even one the
// host added itself. The new entry's value is still zeros; CompletePropertySheet reads the values
// later.
void AddRegistration(HostState* host, const PropertyRecord& record) {
    SheetProperty property = CopyRegistration(record);
    if (SheetProperty* existing = FindPropertyById(&host->sheet, property.id)) {
        *existing = std::move(property);
        return;
    }
    // Registered properties go before the ones the host added itself.
    auto place = std::find_if(host->sheet.properties.begin(), host->sheet.properties.end(),
                              [](const SheetProperty& p) { return !p.registered; });
    host->sheet.properties.insert(place, std::move(property));
}

// Takes over just what the selector names and ignores the rest of the record. An unknown id or
// selector changes nothing, yet AnswerHostRequest still answers 1.
void UpdateRegistration(HostState* host, int32_t selector, const PropertyRecord& record) {
    SheetProperty* property = FindPropertyById(&host->sheet, record.id);
    if (property == nullptr) return;
    if (selector == PropertyInfoLabel) {
        // registeredLabel stays as it was, so FindPropertyByName still finds the property under
        // its first label.
        property->label = TextFromFixed(record.label, sizeof record.label);
    } else if (selector == PropertyInfoEditable) {
        property->editable = record.editable != 0;
    } else if (selector == PropertyInfoValueType) {
        property->valueType = record.valueType;
        property->valueSize = SaneValueSize(record.valueSize);
        // The old bytes mean nothing under the new type, so the buffer is zeroed at the new size
        // before the effect is asked. While host->effect is still null, the zeros stay until a
        // later read.
        property->value.assign(static_cast<size_t>(property->valueSize), 0);
        if (host->effect != nullptr) ReadPropertyValue(host, property);
    }
}

// The fields of a connection description; the room after them is the effect's.
constexpr size_t kConnectionFieldBytes = offsetof(ConnectionInfo, count2) + sizeof(int32_t);

// Fills the fields up to and including count2 and leaves the bytes after them alone. An index out
// of range or not yet written gives zeroed fields and the answer 0, so the effect does not see
// leftovers in them.
int32_t ReadKeptConnection(HostState* host, int32_t index, ConnectionInfo* info) {
    if (index >= 0 && index < kKeptConnectionCount && host->connections.known[index]) {
        std::memcpy(info, &host->connections.records[index], kConnectionFieldBytes);
        return 1;
    }
    std::memset(info, 0, kConnectionFieldBytes);
    return 0;
}

// Clears the whole kept record first, so the room behind the copied fields is zero. The effect's
// own bytes there are not kept.
int32_t WriteKeptConnection(HostState* host, int32_t index, const ConnectionInfo* info) {
    if (index < 0 || index >= kKeptConnectionCount) return 0;
    std::memset(&host->connections.records[index], 0, sizeof(ConnectionInfo));
    std::memcpy(&host->connections.records[index], info, kConnectionFieldBytes);
    host->connections.known[index] = true;
    return 1;
}

}  // namespace

void SetCallbackHost(HostState* host) { gCallbackHost.store(host, std::memory_order_release); }

HostState* CallbackHost() { return gCallbackHost.load(std::memory_order_acquire); }

// The code decides what `a` and `b` mean: `a` is an index, an id or a selector, and `b` carries an
// address as an integer. Requests that need a record refuse a null `b` with 0 before casting it.
int32_t AnswerHostRequest(TQEffect*, int32_t code, int32_t a, intptr_t b) {
    HostState* host = CallbackHost();
    if (host == nullptr) return 0;
    ++host->requestCount;
    switch (code) {
        case QueryStream:
            if (a == 0) return host->hostBlockLength;
            if (a == 1) return host->sampleRateHz;
            return 0;
        case QuerySampleFormat:
            return host->int32Scale ? 2 : 1;
        case AddProperty:
            if (b == 0) return 0;
            AddRegistration(host, *reinterpret_cast<const PropertyRecord*>(b));
            return 1;
        case PropertyValueChanged:
            // Before host->effect is set there is nothing to call back into. The notice is still
            // acknowledged, and CompletePropertySheet reads the value later.
            if (host->effect != nullptr)
                if (SheetProperty* property = FindPropertyById(&host->sheet, a)) ReadPropertyValue(host, property);
            return 1;
        case UpdatePropertyInfo:
            if (b == 0) return 0;
            UpdateRegistration(host, a, *reinterpret_cast<const PropertyRecord*>(b));
            return 1;
        case ReadConnection:
            if (b == 0) return 0;
            return ReadKeptConnection(host, a, reinterpret_cast<ConnectionInfo*>(b));
        case WriteConnection:
            if (b == 0) return 0;
            return WriteKeptConnection(host, a, reinterpret_cast<const ConnectionInfo*>(b));
        case BeginStateChange:
            // Brackets may nest; the depth counts the open ones, so that an end without a begin
            // can be refused below and does not reach the gate.
            ++host->stateChangeDepth;
            if (host->gate != nullptr) GateBeginBracket(host->gate);
            return 1;
        case EndStateChange:
            if (host->stateChangeDepth == 0) return 0;   // no bracket to close
            --host->stateChangeDepth;
            if (host->gate != nullptr) GateEndBracket(host->gate);
            return 1;
        default:   // the relays and requests A and B mean nothing to this host
            return 0;
    }
}

// The pointer leads into the sheet's vector. Adding a property can move the entries, so it must
// not be kept across a registration.
SheetProperty* FindPropertyById(PropertySheet* sheet, int32_t id) {
    for (SheetProperty& property : sheet->properties)
        if (property.id == id) return &property;
    return nullptr;
}

const char* PropertyAlias(int32_t id) {
    for (const AliasEntry& entry : kAliases)
        if (entry.id == id) return entry.alias;
    return "";
}

std::string PropertyAliasList() {
    std::string list;
    for (const AliasEntry& entry : kAliases) list += (list.empty() ? "" : ", ") + std::string(entry.alias);
    return list;
}

std::string PropertyAliasLines(const std::string& first, const std::string& indent, const std::string& end) {
    constexpr size_t kColumns = 79;
    std::string text, line = first;
    bool lineHasWord = false;
    const size_t count = std::size(kAliases);
    for (size_t i = 0; i < count; ++i) {
        // The comma counts as part of its word. After a line of 70 columns, a blank and an
        // 8-character word still fit (79), while 9 characters start a new line.
        const std::string word = std::string(kAliases[i].alias) + (i + 1 < count ? "," : end);
        // lineHasWord makes each line take at least one word, so a word too wide for the room does
        // not leave a line with nothing but the indent.
        if (lineHasWord && line.size() + 1 + word.size() > kColumns) {
            text += line + "\n";
            line = indent;
            lineHasWord = false;
        }
        if (lineHasWord) line += " ";
        line += word;
        lineHasWord = true;
    }
    return text + line + "\n";
}

const char* UnregisteredPropertyAbout(int32_t id) {
    for (const AboutEntry& entry : kUnregistered)
        if (entry.id == id) return entry.about;
    return "";
}

SheetProperty* FindPropertyByName(PropertySheet* sheet, const std::string& name) {
    const std::string wanted = Trimmed(name);
    if (wanted.empty()) return nullptr;
    // An alias match ends the search even when the sheet lacks that id: the result is then null
    // and labels are not tried.
    for (const AliasEntry& entry : kAliases)
        if (SameIgnoringCase(wanted, entry.alias)) return FindPropertyById(sheet, entry.id);
    // Exact labels go first and use the untrimmed name, so of two labels that differ only in case
    // each can still be reached. The looser pass below takes the first match in sheet order.
    for (SheetProperty& property : sheet->properties)
        if (property.label == name || (property.registered && property.registeredLabel == name)) return &property;
    for (SheetProperty& property : sheet->properties)
        if (SameIgnoringCase(Trimmed(property.label), wanted) ||
            (property.registered && SameIgnoringCase(Trimmed(property.registeredLabel), wanted)))
            return &property;
    return nullptr;
}

void CompletePropertySheet(HostState* host) {
    // If the effect did register id 5, its entry is kept; a second call adds no duplicate either.
    if (FindPropertyById(&host->sheet, 5) == nullptr) {
        SheetProperty sharpness;
        sharpness.id = 5;
        sharpness.label = "sharpness";
        sharpness.editable = true;
        sharpness.valueType = ValueDouble;
        sharpness.valueSize = sizeof(double);
        sharpness.value.assign(sizeof(double), 0);
        host->sheet.properties.push_back(sharpness);
    }
    // GetProperty must not lead to a new registration here, since an insertion would invalidate
    // this loop's iteration.
    for (SheetProperty& property : host->sheet.properties) ReadPropertyValue(host, &property);
}

void ReadPropertyValue(HostState* host, SheetProperty* property) {
    if (host->effect == nullptr) return;
    const size_t size = static_cast<size_t>(property->valueSize);
    // An 8-byte value is read into 4112 bytes and a 5000-byte one into 5016; the surplus is
    // dropped below.
    std::vector<uint8_t> room(std::max(size, kLeastReadRoom) + 16, 0);
    host->effect->GetProperty(property->id, room.data());
    property->value.assign(room.begin(), room.begin() + static_cast<std::ptrdiff_t>(size));
}

// Needs host->effect set. `property` may point to a moved or replaced entry once PropertyChanged
// has run, so only the id taken beforehand is used after that call.
void ChangeProperty(HostState* host, SheetProperty* property, std::vector<uint8_t>* bytes) {
    const int32_t id = property->id;
    // Pads with zeros up to 4096 bytes, so an effect that reads further than the parsed value,
    // within that room, finds zeros.
    bytes->resize(std::max(bytes->size(), kLeastReadRoom), 0);
    host->effect->PropertyChanged(id, bytes->data(), 0);
    // The effect tells what it stored (PropertyValueChanged); read it once
    // more in case the value was clamped without a word.
    if (SheetProperty* changed = FindPropertyById(&host->sheet, id)) ReadPropertyValue(host, changed);
}
