/*
 * Reports database trouble to the host's log as single error lines. FindLv2Log runs first and
 * takes the log and the mapped error type from the host's features; the resulting Lv2Log is then
 * passed to the other functions, which do nothing when it is empty. The two database reporters
 * check which database the effect really holds before they build a line for Lv2LogError.
 */
#include "lv2/lv2_log.h"

#include <cstring>

#include "database/database_selection.h"
#include "effect/plug_in.h"

namespace {

const char* const kDatabaseNames[kDatabaseCount] = {"MIT", "CIPIC", "CIAIR"};

// A number outside the table is written as digits, -1 as "-1", instead of reading past the array.
std::string DatabaseName(int32_t index) {
    return index >= 0 && index < kDatabaseCount ? kDatabaseNames[index] : std::to_string(index);
}

}  // namespace

Lv2Log FindLv2Log(const LV2_Feature* const* features, LV2_URID_Map* map) {
    Lv2Log found;
    if (features == nullptr || map == nullptr) return found;
    for (const LV2_Feature* const* f = features; *f != nullptr; ++f) {
        if (std::strcmp((*f)->URI, LV2_LOG__log) != 0 || (*f)->data == nullptr) continue;
        found.log = static_cast<const LV2_Log_Log*>((*f)->data);
        found.errorType = map->map(map->handle, LV2_LOG__Error);
    }
    return found;
}

void Lv2LogError(const Lv2Log& log, const std::string& line) {
    if (log.log == nullptr || log.log->printf == nullptr) return;
    // The text goes in as an argument, not as the format, so a % in a folder name is printed as it
    // stands.
    log.log->printf(log.log->handle, log.errorType, "Tavmir3D: %s\n", line.c_str());
}

void LogDatabaseAtStart(const Lv2Log& log, const PlugIn& plugIn) {
    if (log.log == nullptr || plugIn.DatabaseIndex() != kNoDatabase) return;
    std::string reasons;
    for (int32_t index = 0; index < kDatabaseCount; ++index) {
        if (!reasons.empty()) reasons += "; ";
        reasons += DatabaseFileProblem(&plugIn.DatabaseFolderInUse(), index);
    }
    Lv2LogError(log, std::string("no usable feature database in '") + plugIn.DatabaseFolderInUse().dbDir + "' (" +
                         reasons + "): the audio passes through and nothing is learned");
}

void LogDatabaseSwitch(const Lv2Log& log, const PlugIn& plugIn, int32_t asked) {
    if (log.log == nullptr || plugIn.DatabaseIndex() == asked) return;
    // Empty means the file itself shows no problem; the effect still did not take it, hence
    // "refused" below.
    const std::string problem = DatabaseFileProblem(&plugIn.DatabaseFolderInUse(), asked);
    Lv2LogError(log, "database " + DatabaseName(asked) + " not loaded (" +
                         (problem.empty() ? std::string("refused") : problem) + " in '" +
                         plugIn.DatabaseFolderInUse().dbDir + "'); " +
                         (plugIn.DatabaseIndex() == kNoDatabase ? std::string("no database is in use")
                                                        : DatabaseName(plugIn.DatabaseIndex()) + " stays in use"));
}
