/*
 * Keeps the picture output of a run from opening to its end. OpenMapOutput claims the target file
 * early, the analysis then fills the record, and FinishMapOutput draws it, encodes it as PNG and
 * commits the file. The open flag ties these together: while it is set, the file must be either
 * committed or abandoned.
 */
#include "apps/localise/map_output.h"

#include <cstdio>

#include "apps/common/tool_support.h"
#include "apps/localise/map_picture.h"
#include "platform/png_write.h"

namespace {

std::string SettingsLine(const LocaliserSummary& s, const MapRecord& record) {
    // The fixed buffer holds numbers only; the database name is appended as a string, so its
    // length cannot truncate the line.
    char text[400];
    std::snprintf(text, sizeof text, "%d bands %.0f ... %.0f Hz, %d-sample frames at %d Hz, %lld frames", s.bandCount,
                  s.lowFrequencyHz, s.highFrequencyHz, s.blockSize, s.sampleRateHz,
                  static_cast<long long>(record.frames));
    const size_t slash = s.databasePath.find_last_of('/');
    return std::string(text) + ", database " +
           (slash == std::string::npos ? s.databasePath : s.databasePath.substr(slash + 1));
}

}  // namespace

bool OpenMapOutput(MapOutput* output, const std::string& path, const std::vector<std::string>& inputs,
                   std::string* error) {
    // Drops a file still open from earlier use of the same object.
    DiscardMapOutput(output);
    std::string reason;
    if (!OpenOutput(&output->file, path, inputs, &reason)) {
        *error = "cannot write the picture: " + reason;
        return false;
    }
    output->path = path;
    output->open = true;
    return true;
}

bool FinishMapOutput(MapOutput* output, const std::string& source, const LocaliserSummary& summary,
                     double trackSeconds, std::string* error) {
    // A run without a picture never opened one, and that counts as success.
    if (!output->open) return true;
    MapPictureText text;
    text.title = "Azimuth over time: " + source;
    text.subtitle = SettingsLine(summary, output->record);
    text.trackSeconds = trackSeconds;
    MapPicture picture;
    std::string reason;
    if (!DrawMapPicture(output->record, text, kMapPictureWidth, kMapPictureHeight, &picture, &reason)) {
        *error = "cannot draw the picture: " + reason;
        DiscardMapOutput(output);
        return false;
    }
    // The last argument is the row length in bytes, four per pixel.
    if (!WritePngToFile(output->file.file, picture.pixels.data(), kMapPictureWidth, kMapPictureHeight,
                        kMapPictureWidth * 4)) {
        *error = "cannot write the picture to " + QuotedForMessage(output->path);
        DiscardMapOutput(output);
        return false;
    }
    // Cleared before the commit, so a later DiscardMapOutput does not abandon a file already
    // handed over.
    output->open = false;
    if (!CommitOutput(&output->file, &reason)) {
        *error = "cannot write the picture: " + reason;
        return false;
    }
    return true;
}

void DiscardMapOutput(MapOutput* output) {
    if (output->open) AbandonOutput(&output->file);
    output->open = false;
}
