// tavmir-localise: the batch localiser.
#include <cstdio>
#include <string>

#include "apps/common/tool_support.h"
#include "apps/localise/localiser_run.h"

namespace {

constexpr const char* kTool = "tavmir-localise";

int LocaliseMain(int argc, char** argv) {
    LocaliserOptions options;
    std::string error;
    if (!ParseLocaliserArguments(argc - 1, argv + 1, &options, &error)) return ReportToolError(kTool, error);
    if (options.showHelp) {
        std::fputs(LocaliserHelpText(), stdout);
        return 0;
    }
    LocaliserSummary summary;
    if (!RunLocaliser(options, true, &summary, &error)) return ReportToolError(kTool, error);

    // The summary goes to stderr when the CSV takes stdout.
    std::FILE* out = options.csvPath == "-" ? stderr : stdout;
    std::fprintf(out, "database: %s\n", summary.databasePath.c_str());
    std::fprintf(out, "settings: block size %d, %d bands, %.2f ... %.2f Hz, sharpness %.3f\n", summary.blockSize,
                 summary.bandCount, summary.lowFrequencyHz, summary.highFrequencyHz, summary.sharpness);
    std::fprintf(out, "frames analysed: %lld (%d samples each at %d Hz), %lld with an estimate\n",
                 static_cast<long long>(summary.framesAnalysed), summary.blockSize, summary.sampleRateHz,
                 static_cast<long long>(summary.framesWithEstimate));
    if (summary.framesWithEstimate > 0)
        std::fprintf(out, "most frequent azimuth: %.1f deg in %.1f%% of the frames with an estimate\n",
                     summary.modeAzimuthDeg, 100.0 * summary.modeFrames / summary.framesWithEstimate);
    else
        std::fprintf(out, "most frequent azimuth: none (no frame gave an estimate)\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    InstallOutputSignalCleanup();
    return RunToolMain(kTool, LocaliseMain, argc, argv);
}
