// Which feature database is read: the start-up rule and the status text.
// Talks to no host and knows nothing of the analysis: it reads into a
// record that its owner adopts; the effect runs a switch (running check,
// bracket, tear-down, read, adoption, set-up, notifications). [host thread]
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "database/database_folder.h"
#include "database/feature_database.h"
#include "database/feature_reader.h"

// Reads the preferred database, else the first of MIT, CIPIC, CIAIR that
// opens and is accepted by the reader, into *read. A file that opens but is
// rejected counts as missing. Returns the index read, or kNoDatabase (the
// record is then empty).
int32_t OpenStartupDatabase(const DatabaseFolder* folder, int32_t preferredIndex, FeatureDatabase* read);

// The setup file of database index for binary reading; null when the index
// is not 0, 1 or 2 or the file does not open.
std::FILE* OpenSetupFile(const DatabaseFolder* folder, int32_t index);

// Why database `index` of the folder cannot be used: "SetupTavmir_X.dat
// is missing" or "SetupTavmir_X.dat: <the reader's reason>"; empty when it
// reads and is accepted. Reads the file (and frees what it read).
std::string DatabaseFileProblem(const DatabaseFolder* folder, int32_t index);

// "Data Base opened!" while a database is loaded, else "Data Base not found!".
const char* DatabaseStatusText(bool databaseLoaded);
