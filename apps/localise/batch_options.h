// The options of a batch run (apps/localise/batch_run.h).
#pragma once

#include <cstdint>
#include <string>

struct BatchOptions {
    std::string outDir;    // empty: not a batch
    std::string listPath;  // a file of input paths, one a line
    int32_t jobs = 0;      // 0: one per processor this process may use
    bool plots = false;    // each input's picture in DIR/<name>.png
};
