// Release of the feature tables. Kept apart from the reader: the analysis,
// which adopts and releases tables, never reads a file.
#include "database/feature_database.h"

namespace {

void ReleaseTable(double*& table)
{
    delete[] table;
    table = nullptr;
}

}  // namespace

void FreeFeatureDatabase(FeatureDatabase* database)
{
    if (database == nullptr) return;
    ReleaseTable(database->dbBandFreqs);
    ReleaseTable(database->positionValues);
    ReleaseTable(database->itdMean);
    ReleaseTable(database->itdSpread);
    ReleaseTable(database->ildMean);
    ReleaseTable(database->ildSpread);
    ReleaseTable(database->itdWeight);
    ReleaseTable(database->ildWeight);
}
