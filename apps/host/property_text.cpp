/*
 * Converts property values between their text form and the raw bytes exchanged with the effect.
 * ParsePropertyValue and FormatPropertyValue are counterparts that both branch on valueType, using
 * strict number parsers one way and shortest round-trip printing the other. Bytes are moved with
 * memcpy, since a byte buffer holds no typed objects to point at. FormatPropertyLine puts a
 * formatted value together with its id, alias, label and editor. The effect is not called from
 * here; the results come from the SheetProperty passed in and the fixed alias tables.
 */
#include "apps/host/property_text.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// strnlen stops at `room`, so a field filled to its last byte without a NUL gives all its
// characters and nothing beyond.
std::string TextFromFixed(const char* text, size_t room) { return std::string(text, strnlen(text, room)); }

// isspace is undefined for negative values, hence the casts to unsigned char. For text of blanks
// alone `first` runs up to `last`, the second loop does nothing, and the result is empty.
std::string Trimmed(const std::string& text) {
    size_t first = 0;
    size_t last = text.size();
    while (first < last && std::isspace(static_cast<unsigned char>(text[first]))) ++first;
    while (last > first && std::isspace(static_cast<unsigned char>(text[last - 1]))) --last;
    return text.substr(first, last - first);
}

// The length check also keeps the index valid in `b`. Letters are folded one byte at a time, so
// multi-byte characters are not folded as a whole.
bool SameIgnoringCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

namespace {

// The graphs' bands ("view"): as many as "Num Graphs to view" ("graphs").
constexpr int32_t kBandToViewPropertyId = 12;

// Takes one whole decimal number or nothing: " 42 " gives 42, while "4x", "" and "2147483648"
// fail. *value is written only on success.
bool ParseInt32(const std::string& text, int32_t* value) {
    const std::string word = Trimmed(text);
    if (word.empty()) return false;
    // strtoll reports overflow through errno and does not clear it on success, so a stale error
    // would refuse a good number.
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
    // ERANGE can mean overflow or underflow. Overflow returns a huge value and is refused;
    // something like 1e-400 comes back as zero or nearly so and is accepted.
    if (errno == ERANGE && std::fabs(parsed) > 1.0) return false;
    // strtod also understands "inf" and "nan" without reporting an error; isfinite refuses them.
    if (*end != '\0' || !std::isfinite(parsed)) return false;
    *value = parsed;
    return true;
}

// Empty parts are kept, so the result has one part more than there are commas: "1,,2" gives three
// parts and "" gives one. The number parsers then refuse an empty entry, which lets the message
// name its position.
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
    // Without a format, to_chars writes the shortest text that reads back as the same double, so
    // 0.1 prints as 0.1. That fits in 64 bytes for any double. No NUL is written, so the string is
    // built from the end pointer.
    const std::to_chars_result result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

std::string ChoiceList(const SheetProperty& property) {
    std::string list;
    for (const SheetChoice& choice : property.choices) {
        if (!list.empty()) list += ", ";
        const std::string text = Trimmed(choice.text);
        const std::string number = std::to_string(choice.value);
        // An item whose trimmed text is its own number is listed once: " 9" with value 9 gives
        // "9", while "low" with value 2 gives "low=2".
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
    // An element that does not lie wholly inside the bytes reads as zero: in 12 bytes, the double
    // at index 1 would end at 16 and gives 0. An empty or short value can therefore be formatted
    // without reading past its end.
    if ((index + 1) * sizeof(T) <= bytes.size()) std::memcpy(&value, bytes.data() + index * sizeof(T), sizeof(T));
    return value;
}

}  // namespace

// Use *bytes only when the result is true: after a failure it holds zeros, or the array entries
// parsed so far. The editable flag is not looked at here, so the caller has to check it.
bool ParsePropertyValue(const SheetProperty& property, const std::string& text, std::vector<uint8_t>* bytes,
                        std::string* error) {
    const size_t size = static_cast<size_t>(property.valueSize);
    // At least 8 bytes, so that copying one int or double fits even when valueSize is smaller than
    // the type.
    bytes->assign(std::max<size_t>(size, sizeof(double)), 0);
    switch (property.valueType) {
        case ValueInt32: {
            int32_t value = 0;
            // Item texts are tried before item values. With items "8" of value 3 and "16" of value
            // 4, typing 8 stores 3, and typing 4 stores 4 because no text matches it. A number
            // that is no item's value is refused.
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
            // The closing NUL has to fit too: a 16-byte field takes 15 characters, and a field of
            // size 0 refuses even empty text.
            if (text.size() + 1 > size) {
                *error = "text longer than " + std::to_string(size == 0 ? 0 : size - 1) + " characters";
                return false;
            }
            // TextFromFixed would end the text at such a character when the value is read back.
            if (text.find('\0') != std::string::npos) {
                *error = "text with a NUL character";
                return false;
            }
            // Copied as given, blanks included. The closing NUL is already there, since the buffer
            // was filled with zeros.
            std::memcpy(bytes->data(), text.data(), text.size());
            return true;
        case ValueInt32Array:
        case ValueDoubleArray: {
            const bool integers = property.valueType == ValueInt32Array;
            const size_t elementSize = integers ? sizeof(int32_t) : sizeof(double);
            // Bytes left over after the last whole element do not count: 24 bytes are 6 ints or 3
            // doubles.
            const size_t count = size / elementSize;
            const std::vector<std::string> parts = SplitAtCommas(text);
            if (parts.size() != count) {
                *error = "expected " + std::to_string(count) + (integers ? " whole number" : " number") +
                         (count == 1 ? "" : "s") + " separated by commas";
                // One band per graph: the graph count says how many.
                if (property.id == kBandToViewPropertyId)
                    *error += " (one per graph: the graph count decides how many, so set graphs first)";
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
            // The first item with this value whose text differs from the number supplies the
            // suffix: value 3 with the item "8" prints as "3 (8)".
            for (const SheetChoice& choice : property.choices)
                if (choice.value == value && Trimmed(choice.text) != text) return text + " (" + Trimmed(choice.text) + ")";
            return text;
        }
        case ValueDouble:
            return DoubleText(ElementAt<double>(bytes, 0));
        case ValueText:
            // The field's closing NUL and whatever follows it are left out.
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
    // An id has at most 11 characters, the alias is padded to 10, and three blanks separate them:
    // 24 characters, well inside the buffer as long as aliases stay short.
    std::snprintf(head, sizeof head, "%4d  %-10s ", property.id, PropertyAlias(property.id));
    std::string line = head;
    const char* unregistered = UnregisteredPropertyAbout(property.id);
    if (property.registered) {
        line += "\"" + property.label + "\"";
    } else {
        line.append("(not registered");
        if (*unregistered != '\0') line.append("; ").append(unregistered);
        line.append(")");
    }
    line += " = ";
    const bool quoted = property.valueType == ValueText;
    if (quoted) line.append("\"");
    line.append(FormatPropertyValue(property));
    if (quoted) line.append("\"");

    std::string about = TypeName(property.valueType);
    if (property.valueType == ValueInt32Array || property.valueType == ValueDoubleArray) {
        // Counts from the declared valueSize, by the same division as the parser, so the listing
        // shows how many entries must be typed.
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
