/*
 * Reads a file in 64 KiB chunks into the caller's vector, stopping once a chunk would exceed the
 * limit; on failure the vector is left empty and the error text set.
 */
#include "database/file_bytes.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

bool ReadFileBytes(const std::string& path, size_t maxBytes, std::vector<uint8_t>* bytes, std::string* error) {
    bytes->clear();
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        *error = "cannot open '" + path + "': " + std::strerror(errno);
        return false;
    }
    uint8_t chunk[65536];
    size_t got = 0;
    bool tooLarge = false;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
        if (bytes->size() + got > maxBytes) {
            tooLarge = true;
            break;
        }
        bytes->insert(bytes->end(), chunk, chunk + got);
    }
    // fread returns 0 both at the end and on an error, so the stream must be asked before it is
    // closed.
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (tooLarge) {
        *error = "'" + path + "' is larger than " + std::to_string(maxBytes) + " bytes";
    } else if (failed) {
        *error = "cannot read '" + path + "'";
    } else {
        return true;
    }
    bytes->clear();
    return false;
}
