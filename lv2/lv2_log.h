// The host's log (LV2 log:log), where the LV2 face says what a user of a
// host without our console needs to know: that no feature database could be
// loaded, or that the one chosen is not there. Without the feature (or
// without urid:map) nothing is said. Never from the audio thread.
#pragma once

#include <lv2/core/lv2.h>
#include <lv2/log/log.h>
#include <lv2/urid/urid.h>

#include <cstdint>
#include <string>

class PlugIn;

struct Lv2Log {
    const LV2_Log_Log* log = nullptr;
    uint32_t errorType = 0;   // log:Error
};

// From the host's features; empty when it has no log. [host thread]
Lv2Log FindLv2Log(const LV2_Feature* const* features, LV2_URID_Map* map);
// One line as an error. [host thread, worker thread]
void Lv2LogError(const Lv2Log& log, const std::string& line);

// After construction: when no database of the bundle's folder was loaded,
// one line naming the folder and why each file is not usable. [host thread]
void LogDatabaseAtStart(const Lv2Log& log, const PlugIn& plugIn);
// After the database choice `asked` was handed to the effect: when it did
// not take it, one line naming the file's problem and what stays in use.
// [host side]
void LogDatabaseSwitch(const Lv2Log& log, const PlugIn& plugIn, int32_t asked);
