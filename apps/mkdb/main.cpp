// tavmir-mkdb: a feature database file from a SOFA HRIR set.
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "apps/common/option_parser.h"
#include "apps/common/tool_support.h"
#include "dsp/settings_limits.h"
#include "apps/mkdb/database_writer.h"
#include "apps/mkdb/feature_builder.h"
#include "apps/common/hrir_set.h"

namespace {

// Turns a command line into one feature database file: the options fill a FeatureBuildOptions, the
// SOFA set is loaded, the tables are built from both, and the writer puts them in the output. The
// option setters write straight into the options struct that MkdbMain owns, so parsing has to
// finish before the options are checked or used. Limits that involve several options are left to
// the check after parsing, since the options can come in any order. Each failing stage ends the
// run with its message through ReportToolError, and success is reported in a single summary line.
constexpr const char* kTool = "tavmir-mkdb";

// The help's notes: how the database is made, with the defaults.
std::string HelpNotes() {
    // A default-constructed options struct supplies the figures, so most defaults quoted in the
    // help follow the header. The 20 and 10 dB SNR, the 0.4 s tail, the 0 dB DRR and the 18.5 kHz
    // are typed into the text and have to be edited by hand when the constants change.
    const FeatureBuildOptions d;
    char text[4096];
    // The arguments must keep the order and types of the conversions in the text; the seed is cast
    // because %llu needs an unsigned long long. snprintf cuts the text off at 4095 characters, so
    // longer notes need a larger buffer. With the default step of 5 the position count prints as
    // 180 / 5 + 1 = 37.
    std::snprintf(
        text, sizeof text,
        "Positions: azimuths in the horizontal plane from -90 (left) to +90 degrees\n"
        "(right) in steps of DEG (default %g: %d positions). Each uses the measured\n"
        "direction nearest on the sphere to that azimuth at elevation 0 (SOFA counts\n"
        "azimuth anticlockwise, so SOFA +90 is the left), resampled to HZ (default\n"
        "%d) when the set's rate differs.\n"
        "\n"
        "Bands: the centre frequencies of the analysis filterbank with N bands\n"
        "between --low and --high, computed exactly as the localiser computes its own.\n"
        "The defaults (N = %d, %g Hz, %.2f Hz) continue the default 16-band\n"
        "80-3000 Hz filterbank on its own ERB step up to 18.5 kHz, so a default\n"
        "analysis finds each of its bands in the database at its own centre frequency.\n"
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
        d.levelDbfs, kSettlingFrames, kMinItdSpread, kMinIldSpread, kRoomsSpreadWidening);
    return text;
}

// Each setter captures the options pointer, so the struct must outlive the parsing. The
// defaultText strings are for the help only: the real defaults are the member initialisers of
// FeatureBuildOptions, and the two must be changed together.
void DeclareOptions(OptionParser* parser, FeatureBuildOptions* options) {
    parser->tool = kTool;
    parser->usageLines = {"[options] INPUT.sofa OUTPUT.dat"};
    parser->description = "Builds a feature database for the localiser from an HRIR set in SOFA format.\n";
    parser->notes = HelpNotes();
    // The range alone does not make a step usable: 7 lies inside it, but 180 / 7 is not whole.
    AddNumber(parser, "--step", "DEG", "azimuth step; 180 / DEG must be whole",
              [options](double v) { options->stepDeg = v; }, 0.0, 180.0, "degrees").defaultText = "5";
    // The setter narrows from 64 to 32 bits, so the limits given here must stay within int32_t;
    // the same goes for --bands.
    AddInteger(parser, "--rate", "HZ", "analysis rate",
               [options](int64_t v) { options->sampleRateHz = static_cast<int32_t>(v); }, kMinToolSampleRateHz,
               kMaxToolSampleRateHz, "Hz").defaultText = "44100";
    AddInteger(parser, "--bands", "N", "filterbank bands, the database's bands",
               [options](int64_t v) { options->bandCount = static_cast<int32_t>(v); }, kMinBandCount, kMaxBandCount)
        .defaultText = "29";
    // No fixed range is given for --low and --high because their limits depend on each other and
    // on --rate.
    AddNumber(parser, "--low", "HZ", "lowest centre frequency: at least 10 Hz and at most --high minus 1 Hz",
              [options](double v) { options->lowFrequencyHz = v; }).defaultText = "80 Hz";
    // A lower rate can rule out the default: at 32000 Hz half the rate is 16000 Hz, below 21510.42
    // Hz, so --high must then be given too.
    AddNumber(parser, "--high", "HZ", "upper filterbank limit: above 11 Hz and at most half the rate",
              [options](double v) { options->highFrequencyHz = v; }).defaultText = "21510.42 Hz";
    // Differs from the defaults in the profile alone, to obtain the longer minimum that the help
    // quotes for rooms.
    FeatureBuildOptions rooms;
    rooms.profile = DatabaseProfile::Rooms;
    char secondsHelp[200];
    std::snprintf(secondsHelp, sizeof secondsHelp,
                  "noise per position: at least a few analysis frames (%.3g s at 44100 Hz), with --profile rooms "
                  "the reverberant rendering's lead as well (%.3g s)",
                  ShortestNoiseSeconds(FeatureBuildOptions()), ShortestNoiseSeconds(rooms));
    // The lower limit is left open because the shortest usable noise depends on the profile, which
    // may come later on the command line. Only the fixed upper limit can be stated here.
    AddNumber(parser, "--seconds", "S", secondsHelp, [options](double v) { options->noiseSeconds = v; },
              -std::numeric_limits<double>::infinity(), kLongestNoiseSeconds, "s")
        .defaultText = "20 s";
    // Taken as text because the integer setters receive an int64_t, which cannot hold the upper
    // half of the seed range.
    AddText(parser, "--seed", "N", "seed of the noise (default 1)",
            [options](const std::string& v, std::string* reason) {
                *reason = "a whole number, 0 ... 18446744073709551615";
                return ParseUint64(v.c_str(), &options->seed);
            });
    AddChoice(parser, "--profile", "NAME", "how the spreads are made (see below)",
              {"clean", "rooms"}, [options](const std::string& v) {
                  // Everything other than "rooms" becomes Clean, so a new name in the choice list
                  // also needs its own case here.
                  options->profile = v == "rooms" ? DatabaseProfile::Rooms : DatabaseProfile::Clean;
              }).defaultText = "clean";
}

// The stages run from cheap to costly, so a bad argument is reported before the set is read or any
// noise is rendered.
int MkdbMain(int argc, char** argv) {
    FeatureBuildOptions options;
    OptionParser parser;
    DeclareOptions(&parser, &options);
    ParsedCommandLine command;
    std::string error;
    const OptionParse outcome = ParseCommandLine(parser, argc, argv, &command, &error);
    // Help and version requests end here with status 0, before the operand count is checked, so
    // they need no file names.
    if (AnswerHelpOrVersion(parser, outcome)) return 0;
    if (outcome == OptionParse::Refused) return ReportToolError(kTool, error);
    // Tested ahead of the general count so that the message can name the first surplus argument.
    if (command.operands.size() > 2)
        return ReportToolError(kTool, "unexpected argument " + QuotedForMessage(command.operands[2]) + " (see --help)");
    if (command.operands.size() != 2) return ReportToolError(kTool, "needs INPUT.sofa and OUTPUT.dat (see --help)");
    // Both paths are references into command.operands, which must stay unchanged until the summary
    // is printed.
    const std::string& inputPath = command.operands[0];
    const std::string& outputPath = command.operands[1];

    // Runs on the complete set of options, where limits that span several of them can be judged.
    if (!CheckFeatureBuildOptions(options, &error)) return ReportToolError(kTool, error);
    HrirSet set;
    if (!LoadSofaHrirSet(inputPath, &set, &error)) return ReportToolError(kTool, error);
    // The output opens first, so an unwritable target fails before the work.
    OutputFile output;
    if (!OpenOutput(&output, outputPath, {inputPath}, &error)) return ReportToolError(kTool, error);
    FeatureTables tables;
    if (!BuildFeatureTables(set, options, &tables, &error)) {
        // The output is already open at this point, so a failed build has to give it up
        // explicitly; the help promises that nothing is written on an error.
        AbandonOutput(&output);
        return ReportToolError(kTool, error);
    }
    if (!WriteFeatureTables(tables, &output, &error)) return ReportToolError(kTool, error);
    // A database written to standard output keeps it to itself.
    std::FILE* out = IsStandardOutput(outputPath) ? stderr : stdout;
    // front() and back() need at least one band in the tables.
    std::fprintf(out, "%s: %d bands (%.2f ... %.2f Hz) x %d positions written to %s\n", kTool, tables.bandCount,
                 tables.bandFreqs.front(), tables.bandFreqs.back(), tables.positionCount, outputPath.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Comes before the tool runs, so it is in place by the time MkdbMain opens the output.
    InstallOutputSignalCleanup();
    return RunToolMain(kTool, MkdbMain, argc, argv);
}
