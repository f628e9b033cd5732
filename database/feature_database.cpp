// Release of the feature tables. Kept apart from the reader: the analysis,
// which adopts and releases tables, never reads a file.
#include "database/feature_database.h"

void FreeFeatureDatabase(FeatureDatabase* database)
{
    if (database == nullptr) return;
    for (const FeatureTableEntry& entry : kFeatureTables) {
        delete[] (database->*entry.table);
        database->*entry.table = nullptr;
    }
}
