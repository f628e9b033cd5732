#include "apps/host/property_sheet.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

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
constexpr AliasEntry kAliases[] = {
    {0, "block"}, {1, "bands"},   {2, "low"},     {3, "high"},   {4, "cf"},     {5, "sharpness"},
    {6, "db"},    {10, "bounds"}, {11, "graphs"}, {12, "view"},  {13, "dbdir"}, {14, "dbinfo"},
    {15, "cues"},
};

std::string TextFromFixed(const char* text, size_t room) { return std::string(text, strnlen(text, room)); }

std::string Trimmed(const std::string& text) {
    size_t first = 0;
    size_t last = text.size();
    while (first < last && std::isspace(static_cast<unsigned char>(text[first]))) ++first;
    while (last > first && std::isspace(static_cast<unsigned char>(text[last - 1]))) --last;
    return text.substr(first, last - first);
}

bool SameIgnoringCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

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
    property.value.assign(static_cast<size_t>(property.valueSize), 0);
    if (record.editor == nullptr) return property;
    int32_t kind = 0;
    std::memcpy(&kind, record.editor, sizeof kind);
    property.editorKind = kind;
    if (kind == EditorRange) {
        std::memcpy(&property.range, record.editor, sizeof property.range);
    } else if (kind == EditorArray) {
        std::memcpy(&property.array, record.editor, sizeof property.array);
    } else if (kind == EditorChoice) {
        const ChoiceEditor* editor = static_cast<const ChoiceEditor*>(record.editor);
        property.choiceHostField = editor->hostA;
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

void UpdateRegistration(HostState* host, int32_t selector, const PropertyRecord& record) {
    SheetProperty* property = FindPropertyById(&host->sheet, record.id);
    if (property == nullptr) return;
    if (selector == PropertyInfoLabel) {
        property->label = TextFromFixed(record.label, sizeof record.label);
    } else if (selector == PropertyInfoEditable) {
        property->editable = record.editable != 0;
    } else if (selector == PropertyInfoValueType) {
        property->valueType = record.valueType;
        property->valueSize = SaneValueSize(record.valueSize);
        property->value.assign(static_cast<size_t>(property->valueSize), 0);
        if (host->effect != nullptr) ReadPropertyValue(host, property);
    }
}

// The fields of a connection description; the room after them is the effect's.
constexpr size_t kConnectionFieldBytes = offsetof(ConnectionInfo, count2) + sizeof(int32_t);

int32_t ReadKeptConnection(HostState* host, int32_t index, ConnectionInfo* info) {
    if (index >= 0 && index < kKeptConnectionCount && host->connections.known[index]) {
        std::memcpy(info, &host->connections.records[index], kConnectionFieldBytes);
        return 1;
    }
    std::memset(info, 0, kConnectionFieldBytes);
    return 0;
}

int32_t WriteKeptConnection(HostState* host, int32_t index, const ConnectionInfo* info) {
    if (index < 0 || index >= kKeptConnectionCount) return 0;
    std::memset(&host->connections.records[index], 0, sizeof(ConnectionInfo));
    std::memcpy(&host->connections.records[index], info, kConnectionFieldBytes);
    host->connections.known[index] = true;
    return 1;
}

bool ParseInt32(const std::string& text, int32_t* value) {
    const std::string word = Trimmed(text);
    if (word.empty()) return false;
    errno = 0;
    char* end = nullptr;
    const long long parsed = std::strtoll(word.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || parsed < INT32_MIN || parsed > INT32_MAX) return false;
    *value = static_cast<int32_t>(parsed);
    return true;
}

bool ParseDouble(const std::string& text, double* value) {
    const std::string word = Trimmed(text);
    if (word.empty()) return false;
    errno = 0;
    char* end = nullptr;
    const double parsed = std::strtod(word.c_str(), &end);
    if (errno == ERANGE && std::fabs(parsed) > 1.0) return false;
    if (*end != '\0' || !std::isfinite(parsed)) return false;
    *value = parsed;
    return true;
}

std::vector<std::string> SplitAtCommas(const std::string& text) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        parts.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) return parts;
        start = comma + 1;
    }
}

std::string DoubleText(double value) {
    char text[64];
    const std::to_chars_result result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

std::string ChoiceList(const SheetProperty& property) {
    std::string list;
    for (const SheetChoice& choice : property.choices) {
        if (!list.empty()) list += ", ";
        const std::string text = Trimmed(choice.text);
        const std::string number = std::to_string(choice.value);
        list += text == number ? number : text + "=" + number;
    }
    return list;
}

const char* TypeName(int32_t valueType) {
    switch (valueType) {
        case ValueInt32: return "int";
        case ValueDouble: return "double";
        case ValueText: return "text";
        case ValueInt32Array: return "int array";
        case ValueDoubleArray: return "double array";
        default: return "unknown type";
    }
}

template <typename T>
T ElementAt(const std::vector<uint8_t>& bytes, size_t index) {
    T value{};
    if ((index + 1) * sizeof(T) <= bytes.size()) std::memcpy(&value, bytes.data() + index * sizeof(T), sizeof(T));
    return value;
}

}  // namespace

void SetCallbackHost(HostState* host) { gCallbackHost.store(host, std::memory_order_release); }

HostState* CallbackHost() { return gCallbackHost.load(std::memory_order_acquire); }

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

SheetProperty* FindPropertyByName(PropertySheet* sheet, const std::string& name) {
    const std::string wanted = Trimmed(name);
    if (wanted.empty()) return nullptr;
    for (const AliasEntry& entry : kAliases)
        if (SameIgnoringCase(wanted, entry.alias)) return FindPropertyById(sheet, entry.id);
    for (SheetProperty& property : sheet->properties)
        if (property.label == name || (property.registered && property.registeredLabel == name)) return &property;
    for (SheetProperty& property : sheet->properties)
        if (SameIgnoringCase(Trimmed(property.label), wanted) ||
            (property.registered && SameIgnoringCase(Trimmed(property.registeredLabel), wanted)))
            return &property;
    return nullptr;
}

void CompletePropertySheet(HostState* host) {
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
    for (SheetProperty& property : host->sheet.properties) ReadPropertyValue(host, &property);
}

void ReadPropertyValue(HostState* host, SheetProperty* property) {
    if (host->effect == nullptr) return;
    const size_t size = static_cast<size_t>(property->valueSize);
    std::vector<uint8_t> room(std::max(size, kLeastReadRoom) + 16, 0);
    host->effect->GetProperty(property->id, room.data());
    property->value.assign(room.begin(), room.begin() + static_cast<std::ptrdiff_t>(size));
}

bool ParsePropertyValue(const SheetProperty& property, const std::string& text, std::vector<uint8_t>* bytes,
                        std::string* error) {
    const size_t size = static_cast<size_t>(property.valueSize);
    bytes->assign(std::max<size_t>(size, sizeof(double)), 0);
    switch (property.valueType) {
        case ValueInt32: {
            int32_t value = 0;
            if (!property.choices.empty()) {
                const std::string wanted = Trimmed(text);
                bool found = false;
                for (const SheetChoice& choice : property.choices)
                    if (SameIgnoringCase(Trimmed(choice.text), wanted)) {
                        value = choice.value;
                        found = true;
                        break;
                    }
                if (!found && ParseInt32(text, &value))
                    found = std::any_of(property.choices.begin(), property.choices.end(),
                                        [&](const SheetChoice& choice) { return choice.value == value; });
                if (!found) {
                    *error = "expected one of " + ChoiceList(property);
                    return false;
                }
            } else if (!ParseInt32(text, &value)) {
                *error = "expected a whole number";
                return false;
            }
            std::memcpy(bytes->data(), &value, sizeof value);
            return true;
        }
        case ValueDouble: {
            double value = 0.0;
            if (!ParseDouble(text, &value)) {
                *error = "expected a number";
                return false;
            }
            std::memcpy(bytes->data(), &value, sizeof value);
            return true;
        }
        case ValueText:
            if (text.size() + 1 > size) {
                *error = "text longer than " + std::to_string(size == 0 ? 0 : size - 1) + " characters";
                return false;
            }
            if (text.find('\0') != std::string::npos) {
                *error = "text with a NUL character";
                return false;
            }
            std::memcpy(bytes->data(), text.data(), text.size());
            return true;
        case ValueInt32Array:
        case ValueDoubleArray: {
            const bool integers = property.valueType == ValueInt32Array;
            const size_t elementSize = integers ? sizeof(int32_t) : sizeof(double);
            const size_t count = size / elementSize;
            const std::vector<std::string> parts = SplitAtCommas(text);
            if (parts.size() != count) {
                *error = "expected " + std::to_string(count) + (integers ? " whole number" : " number") +
                         (count == 1 ? "" : "s") + " separated by commas";
                return false;
            }
            for (size_t i = 0; i < count; ++i) {
                if (integers) {
                    int32_t value = 0;
                    if (!ParseInt32(parts[i], &value)) {
                        *error = "entry " + std::to_string(i + 1) + " is not a whole number";
                        return false;
                    }
                    std::memcpy(bytes->data() + i * elementSize, &value, elementSize);
                } else {
                    double value = 0.0;
                    if (!ParseDouble(parts[i], &value)) {
                        *error = "entry " + std::to_string(i + 1) + " is not a number";
                        return false;
                    }
                    std::memcpy(bytes->data() + i * elementSize, &value, elementSize);
                }
            }
            return true;
        }
        default:
            *error = "value type " + std::to_string(property.valueType) + " cannot be edited here";
            return false;
    }
}

std::string FormatPropertyValue(const SheetProperty& property) {
    const std::vector<uint8_t>& bytes = property.value;
    switch (property.valueType) {
        case ValueInt32: {
            const int32_t value = ElementAt<int32_t>(bytes, 0);
            std::string text = std::to_string(value);
            for (const SheetChoice& choice : property.choices)
                if (choice.value == value && Trimmed(choice.text) != text) return text + " (" + Trimmed(choice.text) + ")";
            return text;
        }
        case ValueDouble:
            return DoubleText(ElementAt<double>(bytes, 0));
        case ValueText:
            return TextFromFixed(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        case ValueInt32Array:
        case ValueDoubleArray: {
            const bool integers = property.valueType == ValueInt32Array;
            const size_t count = bytes.size() / (integers ? sizeof(int32_t) : sizeof(double));
            std::string text;
            for (size_t i = 0; i < count; ++i) {
                if (i > 0) text += ",";
                text += integers ? std::to_string(ElementAt<int32_t>(bytes, i)) : DoubleText(ElementAt<double>(bytes, i));
            }
            return text;
        }
        default:
            return std::to_string(bytes.size()).append(" bytes");
    }
}

std::string FormatPropertyLine(const SheetProperty& property) {
    char head[48];
    std::snprintf(head, sizeof head, "%4d  %-10s ", property.id, PropertyAlias(property.id));
    std::string line = head;
    line += property.registered ? "\"" + property.label + "\"" : "(not registered)";
    line += " = ";
    const bool quoted = property.valueType == ValueText;
    line += quoted ? "\"" + FormatPropertyValue(property) + "\"" : FormatPropertyValue(property);

    std::string about = TypeName(property.valueType);
    if (property.valueType == ValueInt32Array || property.valueType == ValueDoubleArray) {
        const size_t count = static_cast<size_t>(property.valueSize) /
                             (property.valueType == ValueInt32Array ? sizeof(int32_t) : sizeof(double));
        about += " of " + std::to_string(count);
    } else if (property.valueType == ValueText) {
        about += ", " + std::to_string(property.valueSize) + " bytes";
    }
    if (property.editorKind == EditorRange)
        about += ", range " + DoubleText(property.range.smallest) + " to " + DoubleText(property.range.largest);
    else if (property.editorKind == EditorChoice)
        about += ", choice: " + ChoiceList(property);
    else if (property.editorKind == EditorArray)
        about += ", array editor";
    if (!property.editable) about += ", read-only";
    return line + "  [" + about + "]";
}

void ChangeProperty(HostState* host, SheetProperty* property, std::vector<uint8_t>* bytes) {
    const int32_t id = property->id;
    bytes->resize(std::max(bytes->size(), kLeastReadRoom), 0);
    host->effect->PropertyChanged(id, bytes->data(), 0);
    // The effect tells what it stored (PropertyValueChanged); read it once
    // more in case the value was clamped without a word.
    if (SheetProperty* changed = FindPropertyById(&host->sheet, id)) ReadPropertyValue(host, changed);
}
