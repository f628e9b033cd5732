// The text form of property values: parsing by registered type, printing
// of a value and of a sheet line, and the small text helpers the sheet's
// name look-up shares.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "apps/host/property_sheet.h"

// The characters of a fixed-size field up to its first NUL.
std::string TextFromFixed(const char* text, size_t room);
// `text` without surrounding blanks.
std::string Trimmed(const std::string& text);
bool SameIgnoringCase(const std::string& a, const std::string& b);

// Parses `text` as the property's value: int (decimal; with a choice
// editor, an item's text or value), double, text, or a comma-separated
// array of exactly valueSize / element-size entries. `bytes` receives at
// least valueSize bytes in the effect's format. Returns false with a reason.
bool ParsePropertyValue(const SheetProperty& property, const std::string& text, std::vector<uint8_t>* bytes,
                        std::string* error);

// The value as text: ints and doubles plainly (doubles round-trip), arrays
// comma-separated, text as is; a choice value is followed by its item
// text in parentheses when that differs from the number.
std::string FormatPropertyValue(const SheetProperty& property);

// One line of the sheet listing: id, alias, label, value, type and editor.
std::string FormatPropertyLine(const SheetProperty& property);
