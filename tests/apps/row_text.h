// Reading tavmir-localise's row texts back in the tests: CSV lines and JSON
// Lines (a strict reader of the one-level objects the rows are).
#pragma once

#include <cctype>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

// Splits the tool's output into lines, and a line into CSV cells or JSON key and value pairs,
// keeping values as text so that tests can check exactly what was printed. A final newline adds no
// extra line, while blank lines in between are kept.
inline std::vector<std::string> TextLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    std::string line;
    while (std::getline(stream, line)) lines.push_back(line);
    return lines;
}

// Splits at every comma, with no treatment of quotes. An empty cell in the middle is kept, but one
// after a last comma is not: "a,,b" gives three cells and "a,b," two.
inline std::vector<std::string> CsvCells(const std::string& line) {
    std::vector<std::string> cells;
    std::istringstream stream(line);
    std::string cell;
    while (std::getline(stream, cell, ',')) cells.push_back(cell);
    return cells;
}

// A JSON object of string keys and number (or null) values, the numbers
// kept as their text. False for anything else, or for trailing characters.
inline bool ParseFlatJsonObject(const std::string& text, std::vector<std::pair<std::string, std::string>>* fields) {
    // Pairs are stored in the order read, repeated keys included. After a false return the list
    // holds those read before the error.
    fields->clear();
    size_t at = 0;
    auto skip = [&] {
        while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
    };
    // Skips leading white space, then moves on only if the wanted character is there.
    auto take = [&](char c) {
        skip();
        if (at >= text.size() || text[at] != c) return false;
        ++at;
        return true;
    };
    if (!take('{')) return false;
    skip();
    if (at < text.size() && text[at] == '}') {
        ++at;
    } else {
        for (;;) {
            if (!take('"')) return false;
            const size_t keyEnd = text.find('"', at);
            if (keyEnd == std::string::npos) return false;
            std::string key = text.substr(at, keyEnd - at);
            // Escapes are not decoded. A key with an escaped quote is cut at that quote, but the
            // backslash left in it makes it fail here.
            if (key.find('\\') != std::string::npos) return false;
            at = keyEnd + 1;
            if (!take(':')) return false;
            skip();
            std::string value;
            // Near the end of the text this compares fewer characters, which simply do not match.
            if (text.compare(at, 4, "null") == 0) {
                value = "null";
                at += 4;
            } else {
                // JSON's number grammar: -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
                const size_t start = at;
                if (at < text.size() && text[at] == '-') ++at;
                auto digits = [&] {
                    const size_t from = at;
                    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) ++at;
                    return at - from;
                };
                const size_t whole = digits();
                // Refuses a missing whole part and leading zeros: "0" and "0.5" pass, "05" does
                // not.
                if (whole == 0 || (whole > 1 && text[at - whole] == '0')) return false;
                if (at < text.size() && text[at] == '.') {
                    ++at;
                    if (digits() == 0) return false;
                }
                if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
                    ++at;
                    if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
                    if (digits() == 0) return false;
                }
                value = text.substr(start, at - start);
            }
            fields->emplace_back(key, value);
            skip();
            if (at < text.size() && text[at] == ',') {
                // The next round demands a quote, so a comma before the closing brace is refused.
                ++at;
                continue;
            }
            if (!take('}')) return false;
            break;
        }
    }
    skip();
    return at == text.size();
}
