// Which feature database is read: the start-up rule, the core of a switch,
// and the status text. Talks to no host; the effect brackets, notifies and
// updates its connection record around these. [host thread]
#pragma once

#include <cstdint>

#include "database/database_folder.h"
#include "database/feature_database.h"
#include "database/feature_reader.h"

struct Analysis;

// Reads the preferred database, else the first of MIT, CIPIC, CIAIR that
// opens and is accepted by the reader. A file that opens but is rejected
// counts as missing. Returns the index read, or kNoDatabase (the tables are
// then empty). Sets up nothing: the owner runs SetUpAnalysis afterwards.
int32_t OpenStartupDatabase(Analysis* analysis, const DatabaseFolder* folder,
                            int32_t preferredIndex);

// The core of a database switch: dbLoaded = 0; then, when newIndex is 0, 1 or
// 2 and its setup file opens, *dbIndex = newIndex, TearDownAnalysis,
// ReadFeatureDatabase, SetUpAnalysis. Returns true when the file opened (the
// analysis was rebuilt; a rejected file leaves counts 0 and no tables), false
// when nothing but dbLoaded changed (previous tables stay in use).
// *check (when given) receives the reader's outcome, NoFile when not read.
bool SwitchDatabase(Analysis* analysis, const DatabaseFolder* folder, int32_t newIndex,
                    int32_t* dbIndex, FeatureDatabaseCheck* check = nullptr);

// "Data Base opened!" while a database is loaded, else "Data Base not found!".
const char* DatabaseStatusText(const FeatureDatabase& database);
