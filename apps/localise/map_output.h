// tavmir-localise --plot: the picture of the whole run, written when the
// run ends (after a file, or after a live run's signal). The target is
// checked and opened at the start, as every output of the tools is
// (apps/common/output_file.h), so that an unwritable path fails at once.
//
// Threads: the owner's; the record is filled on the analysing thread in
// between (apps/localise/map_record.h).
#pragma once

#include <string>
#include <vector>

#include "apps/common/output_file.h"
#include "apps/localise/localiser_analysis.h"
#include "apps/localise/map_record.h"

struct MapOutput {
    std::string path;
    OutputFile file;
    MapRecord record;
    bool open = false;
};

// False with *error; `inputs` are never written.
bool OpenMapOutput(MapOutput* output, const std::string& path, const std::vector<std::string>& inputs,
                   std::string* error);
// Draws the record (titled with `source`, e.g. the input's name, and the
// summary's settings) and puts the file in place. False with *error.
bool FinishMapOutput(MapOutput* output, const std::string& source, const LocaliserSummary& summary,
                     double trackSeconds, std::string* error);
// Throws the picture away (a run that failed); safe when nothing is open.
void DiscardMapOutput(MapOutput* output);
