// tavmir-localise: the localiser over a file or a live JACK input.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "apps/common/option_parser.h"
#include "apps/common/tool_support.h"
#include "apps/localise/batch_run.h"
#include "apps/localise/localiser_run.h"

namespace {

constexpr const char* kTool = "tavmir-localise";

// Help and version end before anything is opened. After that one of three runs is chosen, with
// JACK taking precedence over a batch.
int LocaliseMain(int argc, char** argv) {
    LocaliserOptions options;
    std::string error;
    if (!ParseLocaliserArguments(argc - 1, argv + 1, &options, &error)) return ReportToolError(kTool, error);
    if (options.showHelp) {
        std::fputs(LocaliserHelpText(), stdout);
        return 0;
    }
    if (options.showVersion) {
        std::printf("%s\n", ToolVersionLine(kTool).c_str());
        return 0;
    }
    // The summary goes to stderr when the rows take stdout (also by a path
    // that is the standard output).
    std::FILE* out = !options.csvPath.empty() && IsStandardOutput(options.csvPath) ? stderr : stdout;
    LocaliserSummary summary;
    if (options.jack) {
        const int status = RunLiveLocaliser(options, &summary, &error);
        // Printed before the status is looked at, so a live run that ended in an error still shows
        // what it analysed.
        if (summary.live) PrintLocaliserSummary(out, summary);
        if (summary.jackClientLeft) {
            ReportToolError(kTool, error);
            // std::_Exit runs no destructors or exit handlers and need not flush streams, so
            // buffered text is written out first.
            std::fflush(nullptr);
            std::_Exit(status);
        }
        if (status != 0) return ReportToolError(kTool, error);
        return 0;
    }
    if (!options.batch.outDir.empty()) {
        // The batch takes the whole input list; the summary here stays unused.
        const int status = RunLocaliserBatch(options, options.inputPaths, &error);
        if (status != 0) return ReportToolError(kTool, error);
        return 0;
    }
    if (!RunLocaliser(options, true, &summary, &error)) return ReportToolError(kTool, error);
    PrintLocaliserSummary(out, summary);
    // A truncated input keeps its rows and gets its summary, but the tool still ends through the
    // error report.
    if (!summary.inputCutShort.empty()) return ReportToolError(kTool, summary.inputCutShort);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Installed before the options are read, and so before an output can be open.
    InstallOutputSignalCleanup();
    return RunToolMain(kTool, LocaliseMain, argc, argv);
}
