// tavmir-mkdb: a feature database file from a SOFA HRIR set.
#include <cstdio>
#include <cstring>
#include <string>

#include "apps/common/tool_support.h"
#include "apps/mkdb/database_writer.h"
#include "apps/mkdb/feature_builder.h"
#include "apps/mkdb/hrir_set.h"

namespace {

constexpr const char* kTool = "tavmir-mkdb";

void PrintHelp() {
    const FeatureBuildOptions d;
    std::printf(
        "Usage: tavmir-mkdb [--step DEG] [--rate HZ] [--bands N] [--low HZ] [--high HZ]\n"
        "                   [--seconds S] [--seed N] [--profile clean|rooms]\n"
        "                   INPUT.sofa OUTPUT.dat\n"
        "\n"
        "Builds a feature database for the localiser from an HRIR set in SOFA format.\n"
        "\n"
        "Positions: azimuths in the horizontal plane from -90 (left) to +90 degrees\n"
        "(right) in steps of DEG (default %g: %d positions). Each uses the measured\n"
        "direction nearest on the sphere to that azimuth at elevation 0 (SOFA counts\n"
        "azimuth anticlockwise, so SOFA +90 is the left), resampled to HZ (default\n"
        "%d) when the set's rate differs.\n"
        "\n"
        "Bands: the centre frequencies of the analysis filterbank with N bands between\n"
        "--low and --high, computed exactly as the localiser computes its own. The\n"
        "defaults (N = %d, %g Hz, %.2f Hz) continue the default 16-band 80-3000 Hz\n"
        "filterbank on its own ERB step up to 18.5 kHz, so a default analysis finds\n"
        "each of its bands in the database at its own centre frequency.\n"
        "\n"
        "Features: S seconds (default %g) of Gaussian noise from seed N (default %llu)\n"
        "whose spectral envelope changes every 2048 samples (a random gain per ERB,\n"
        "%g dB deviation), so that the spreads cover sources of many spectra; it is\n"
        "rendered through each HRIR pair at %g dBFS RMS (16-bit full scale) and run\n"
        "through the localiser's own analysis. Per position and band: the mean ITD\n"
        "and ILD over the frames (the first %d frames left out), spread = 2 x variance\n"
        "with a floor of %g s^2 (ITD) and %g dB^2 (ILD).\n"
        "\n"
        "Profile: clean (the default) as above; rooms keeps the clean means and takes\n"
        "the spreads from degraded renderings of the same noise (independent white\n"
        "noise per ear at 20 and 10 dB SNR, and a diffuse tail of T60 0.4 s at 0 dB\n"
        "DRR): 2 x the mean squared deviation of their cues from the clean means,\n"
        "floored as above, times %g.\n"
        "\n"
        "Weights: per band and cue, separation = mean squared difference of the means\n"
        "of neighbouring positions / mean spread over the positions; each is divided\n"
        "by the largest separation of all bands and both cues, so weights lie in\n"
        "0 ... 1 and poorly separating bands score low.\n"
        "\n"
        "The same input and options always give the same bytes. On any error nothing\n"
        "is written and the exit status is 2.\n",
        d.stepDeg, PositionCountForStep(d.stepDeg), d.sampleRateHz, d.bandCount, d.lowFrequencyHz,
        d.highFrequencyHz, d.noiseSeconds, static_cast<unsigned long long>(d.seed), kNoiseSpectralVariationDb,
        d.levelDbfs, kSettlingFrames,
        kMinItdSpread, kMinIldSpread, kRoomsSpreadWidening);
}

bool NeedsValue(int index, int argc, char** argv, std::string* error) {
    if (index + 1 < argc) return true;
    *error = std::string("option ") + argv[index] + " needs a value";
    return false;
}

int MkdbMain(int argc, char** argv) {
    FeatureBuildOptions options;
    std::string inputPath, outputPath;
    int positional = 0;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        std::string error;
        if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
            PrintHelp();
            return 0;
        }
        if (std::strncmp(arg, "--", 2) == 0 && arg[2] != '\0') {
            if (!NeedsValue(i, argc, argv, &error)) return ReportToolError(kTool, error);
            const char* value = argv[++i];
            bool parsed = false;
            if (std::strcmp(arg, "--step") == 0) parsed = ParseDouble(value, &options.stepDeg);
            else if (std::strcmp(arg, "--rate") == 0) parsed = ParseInt32(value, &options.sampleRateHz);
            else if (std::strcmp(arg, "--bands") == 0) parsed = ParseInt32(value, &options.bandCount);
            else if (std::strcmp(arg, "--low") == 0) parsed = ParseDouble(value, &options.lowFrequencyHz);
            else if (std::strcmp(arg, "--high") == 0) parsed = ParseDouble(value, &options.highFrequencyHz);
            else if (std::strcmp(arg, "--seconds") == 0) parsed = ParseDouble(value, &options.noiseSeconds);
            else if (std::strcmp(arg, "--seed") == 0) parsed = ParseUint64(value, &options.seed);
            else if (std::strcmp(arg, "--profile") == 0) {
                parsed = std::strcmp(value, "clean") == 0 || std::strcmp(value, "rooms") == 0;
                options.profile = std::strcmp(value, "rooms") == 0 ? DatabaseProfile::Rooms : DatabaseProfile::Clean;
            }
            else return ReportToolError(kTool, "unknown option " + QuotedForMessage(arg) + " (see --help)");
            if (!parsed) return ReportToolError(kTool, std::string("bad value for ") + arg + ": " + QuotedForMessage(value));
            continue;
        }
        if (positional == 0) inputPath = arg;
        else if (positional == 1) outputPath = arg;
        else return ReportToolError(kTool, "unexpected argument " + QuotedForMessage(arg) + " (see --help)");
        ++positional;
    }
    if (positional != 2) return ReportToolError(kTool, "needs INPUT.sofa and OUTPUT.dat (see --help)");

    std::string error;
    if (!CheckFeatureBuildOptions(options, &error)) return ReportToolError(kTool, error);
    HrirSet set;
    if (!LoadSofaHrirSet(inputPath, &set, &error)) return ReportToolError(kTool, error);
    // The output opens first, so an unwritable target fails before the work.
    OutputFile output;
    if (!OpenOutput(&output, outputPath, {inputPath}, &error)) return ReportToolError(kTool, error);
    FeatureTables tables;
    if (!BuildFeatureTables(set, options, &tables, &error)) {
        AbandonOutput(&output);
        return ReportToolError(kTool, error);
    }
    if (!WriteFeatureTables(tables, &output, &error)) return ReportToolError(kTool, error);
    // A database written to standard output keeps it to itself.
    std::FILE* out = IsStandardOutput(outputPath) ? stderr : stdout;
    std::fprintf(out, "%s: %d bands (%.2f ... %.2f Hz) x %d positions written to %s\n", kTool, tables.bandCount,
                 tables.bandFreqs.front(), tables.bandFreqs.back(), tables.positionCount, outputPath.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    InstallOutputSignalCleanup();
    return RunToolMain(kTool, MkdbMain, argc, argv);
}
