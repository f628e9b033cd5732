#include "apps/localise/localiser_run.h"

#include <signal.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "apps/common/sound_file.h"
#include "apps/common/tool_support.h"
#include "apps/localise/jack_localiser.h"
#include "dsp/settings_limits.h"

namespace {

// Inputs at least this long get a progress bar on a terminal.
constexpr double kProgressSeconds = 5.0;
constexpr int32_t kMaxQueueRows = 1 << 20;
// How long the end of a live run waits for a reader that takes nothing.
constexpr double kStuckReaderPatienceSeconds = 2.0;

// The outputs the options ask for: the text, then OSC. False with *error.
// inputs: the files the run reads, never written.
bool MakeRowWriters(const LocaliserOptions& options, const std::vector<std::string>& inputs,
                    std::vector<std::unique_ptr<RowWriter>>* writers, std::string* error) {
    writers->clear();
    if (!options.csvPath.empty()) {
        std::unique_ptr<RowWriter> text =
            MakeTextRowWriter(options.format, options.analysis.trackSeconds > 0.0, options.csvPath, inputs, error,
                              options.analysis.sourceCount);
        if (text == nullptr) return false;
        writers->push_back(std::move(text));
    }
    if (!options.oscDestination.empty()) {
        std::unique_ptr<RowWriter> osc = MakeOscRowSender(options.oscDestination, error);
        if (osc == nullptr) {
            for (std::unique_ptr<RowWriter>& writer : *writers) writer->Discard();
            return false;
        }
        writers->push_back(std::move(osc));
    }
    return true;
}

// Puts the files in place; on the first failure the rest are thrown away.
bool FinishRowWriters(std::vector<std::unique_ptr<RowWriter>>* writers, std::string* error) {
    bool finished = true;
    for (std::unique_ptr<RowWriter>& writer : *writers) {
        if (finished)
            finished = writer->Finish(error);
        else
            writer->Discard();
    }
    return finished;
}

LocaliserAnalysisSetup AnalysisSetup(const LocaliserOptions& options) {
    LocaliserAnalysisSetup setup = options.analysis;
    setup.largestFeed = setup.hostBlockLength;
    return setup;
}

// A file run's rows go to the writers at once, on the analysing thread:
// a slow reader holds the file's analysis up, never drops a row.
struct DirectRows {
    std::vector<std::unique_ptr<RowWriter>>* writers = nullptr;
    std::vector<RowOutputReport> reports;
    std::vector<int32_t> open;   // per writer: 1 while it takes rows
    int32_t openCount = 0;
    std::string error;           // a writer that failed
};

void WriteRowDirectly(void* context, const FrameRow& row) {
    DirectRows* rows = static_cast<DirectRows*>(context);
    static const std::atomic<int32_t> kNever{0};
    for (size_t i = 0; i < rows->writers->size(); ++i) {
        RowOutputReport& report = rows->reports[i];
        if (rows->open[i] == 0) {
            ++report.discarded;
            continue;
        }
        switch ((*rows->writers)[i]->Write(row, kNever)) {
            case RowWrite::Written:
                ++report.written;
                break;
            case RowWrite::Lost:
                ++report.lost;
                break;
            case RowWrite::ReaderGone:
                ++report.discarded;
                report.readerLeft = true;
                rows->open[i] = 0;
                --rows->openCount;
                break;
            case RowWrite::Failed:
                ++report.discarded;
                if (rows->error.empty()) rows->error = (*rows->writers)[i]->Error();
                rows->open[i] = 0;
                --rows->openCount;
                break;
        }
    }
}

const char kHelp[] =
    "Usage: tavmir-localise [options] [--csv FILE|-] [--format csv|jsonl]\n"
    "                       [--osc HOST:PORT] INPUT\n"
    "       tavmir-localise --jack [--jack-name NAME] [--connect LEFT_PORT,RIGHT_PORT]\n"
    "                       [--queue-rows N] [options] [--csv FILE|-] [--osc HOST:PORT]\n"
    "\n"
    "Localises the sound in a binaural recording (any stereo file libsndfile\n"
    "reads; channel 0 the left ear, channel 1 the right ear), or live as a JACK\n"
    "client. The samples are fed at the 16-bit integer scale through the\n"
    "localiser's analysis in host blocks of 512 (live: JACK's buffers, on JACK's\n"
    "process thread), exactly as the plug-in processes them.\n"
    "\n"
    "  --db FILE        feature database to read; without it the Database folder\n"
    "                   beside this program is searched: SetupTavmir_CIPIC.dat\n"
    "                   first, then MIT, CIPIC, CIAIR (rejected files are skipped)\n"
    "  --block-size N   analysis frame length in samples (default 2200)\n"
    "  --bands N        gammatone bands (default 16)\n"
    "  --low HZ         lowest centre frequency (default 80)\n"
    "  --high HZ        upper filterbank limit (default 3000)\n"
    "  --sharpness X    divisor of the probability formula (default 0.9)\n"
    "  --cues MODE      plain (default: the cues as the plug-in takes them by\n"
    "                   default) or robust (an event's cues count only at onsets\n"
    "                   where both ears agree, and bands vote alike whatever\n"
    "                   their power)\n"
    "  --track SECONDS  also follow the talker: the broadband probabilities of\n"
    "                   the frames that learned something integrated with this\n"
    "                   time constant; its peak is track_deg\n"
    "  --model M        database (default: the database's scores) or trained: the\n"
    "                   trained model's posteriors, per 10 ms frame that passes\n"
    "                   its no-target gate, make the broadband column\n"
    "  --model-file FILE  the trained model (default Models/tavmir-model.tvm\n"
    "                   beside this program)\n"
    "  --sources N      name the N (1 ... 8) strongest sources: per frame from the\n"
    "                   track (or a 0.5 s integral without --track) in columns\n"
    "                   source1_deg ..., and for the whole input in the summary\n"
    "                   line 'sources:'; peaks within 15 deg of a stronger one\n"
    "                   are not counted\n"
    "  --filter-path NAME  band filter code: plain, sse2, avx2 or avx2-fma (default:\n"
    "                   the one the plug-in uses on this processor)\n"
    "  --spread         analyse each frame over the host blocks that follow it, as\n"
    "                   the plug-in does (same results)\n"
    "  --csv FILE       one row per analysis frame: frame,time_s,azimuth_deg,peak,\n"
    "                   level_db[,track_deg] (azimuth and value of the largest\n"
    "                   broadband probability, the azimuth empty when the frame\n"
    "                   learned nothing: silent, or no band scored above 1;\n"
    "                   time_s the end of the frame; level_db the RMS of the\n"
    "                   louder ear in dB full scale; track_deg empty until the\n"
    "                   first frame that learned). '-' writes to stdout as the\n"
    "                   frames complete, one row at a time.\n"
    "  --format F       csv (default) or jsonl: one JSON object per line with the\n"
    "                   same fields\n"
    "  --osc HOST:PORT  one OSC message per frame over UDP: /tavmir/azimuth with\n"
    "                   azimuth (deg; NaN when the frame learned nothing), peak,\n"
    "                   level (dB) and time (s), four floats\n"
    "  --jack           live input: JACK client ports left_ear and right_ear (by\n"
    "                   default connected to the first two physical capture\n"
    "                   ports); runs until SIGINT or SIGTERM (exit 0) or the server\n"
    "                   stops (exit 2)\n"
    "  --jack-name NAME the client name (default tavmir-localise)\n"
    "  --connect L,R    connect left_ear to port L and right_ear to port R\n"
    "  --queue-rows N   live: rows held per output for a slow reader (default\n"
    "                   256); further rows are dropped and counted\n"
    "\n"
    "Settings are applied in the order given and limited as the plug-in's\n"
    "properties limit them (e.g. a block of 13 ms ... 1048576 samples, 1 ... 128\n"
    "bands, low at least 10 Hz and below high, high above low and at most half\n"
    "the rate; the default high limit follows the input's rate).\n"
    "The CSV is never written onto the input or the database; an existing file\n"
    "is replaced only when the new one is complete. When the reader of stdout\n"
    "leaves, the run ends there with status 0. On any error nothing is written\n"
    "and the exit status is 2.\n";

bool TakeValue(int* index, int argc, const char* const* argv, const char** value, std::string* error) {
    if (*index + 1 >= argc) {
        *error = std::string("option ") + argv[*index] + " needs a value";
        return false;
    }
    *value = argv[++*index];
    return true;
}

}  // namespace

const char* LocaliserHelpText() { return kHelp; }

bool ParseLocaliserArguments(int argc, const char* const* argv, LocaliserOptions* options, std::string* error) {
    *options = LocaliserOptions();
    bool haveInput = false;
    bool formatGiven = false;
    const char* jackOnly = nullptr;   // the last option that needs --jack
    for (int i = 0; i < argc; ++i) {
        const char* arg = argv[i];
        const char* value = nullptr;
        if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
            options->showHelp = true;
            return true;
        }
        if (std::strcmp(arg, "--cues") == 0) {
            if (!TakeValue(&i, argc, argv, &value, error)) return false;
            if (std::strcmp(value, "robust") != 0 && std::strcmp(value, "plain") != 0) {
                *error = "bad value for --cues: " + QuotedForMessage(value) + " (plain or robust)";
                return false;
            }
            options->analysis.robustCues = std::strcmp(value, "robust") == 0;
            continue;
        }
        if (std::strcmp(arg, "--model") == 0) {
            if (!TakeValue(&i, argc, argv, &value, error)) return false;
            if (std::strcmp(value, "database") != 0 && std::strcmp(value, "trained") != 0) {
                *error = "bad value for --model: " + QuotedForMessage(value) + " (database or trained)";
                return false;
            }
            options->analysis.trainedModel = std::strcmp(value, "trained") == 0;
            continue;
        }
        if (std::strcmp(arg, "--model-file") == 0) {
            if (!TakeValue(&i, argc, argv, &value, error)) return false;
            if (*value == '\0') {
                *error = "option --model-file needs a file name";
                return false;
            }
            options->analysis.modelPath = value;
            continue;
        }
        if (std::strcmp(arg, "--sources") == 0) {
            if (!TakeValue(&i, argc, argv, &value, error)) return false;
            if (!ParseInt32(value, &options->analysis.sourceCount) || options->analysis.sourceCount < 1 ||
                options->analysis.sourceCount > kMaxSources) {
                *error = "bad value for --sources: " + QuotedForMessage(value) + " (1 ... 8)";
                return false;
            }
            continue;
        }
        if (std::strcmp(arg, "--track") == 0) {
            if (!TakeValue(&i, argc, argv, &value, error)) return false;
            if (!ParseDouble(value, &options->analysis.trackSeconds) || !(options->analysis.trackSeconds > 0.0) ||
                options->analysis.trackSeconds > 3600.0) {
                *error = "bad value for --track: " + QuotedForMessage(value) + " (seconds, above 0)";
                return false;
            }
            continue;
        }
        if (std::strcmp(arg, "--filter-path") == 0) {
            if (!TakeValue(&i, argc, argv, &value, error)) return false;
            if (!KnownFilterPath(value)) {
                *error = "unknown filter path " + QuotedForMessage(value) + " (plain, sse2, avx2, avx2-fma)";
                return false;
            }
            options->analysis.filterPath = value;
            continue;
        }
        if (std::strcmp(arg, "--spread") == 0) {
            options->analysis.spreadFrames = true;
            continue;
        }
        if (std::strcmp(arg, "--db") == 0 || std::strcmp(arg, "--csv") == 0) {
            if (!TakeValue(&i, argc, argv, &value, error)) return false;
            if (*value == '\0') {
                *error = std::string("option ") + arg + " needs a file name";
                return false;
            }
            (arg[2] == 'd' ? options->analysis.databasePath : options->csvPath) = value;
            continue;
        }
        if (std::strcmp(arg, "--jack") == 0) {
            options->jack = true;
            continue;
        }
        if (std::strcmp(arg, "--format") == 0 || std::strcmp(arg, "--osc") == 0 ||
            std::strcmp(arg, "--jack-name") == 0 || std::strcmp(arg, "--connect") == 0 ||
            std::strcmp(arg, "--queue-rows") == 0) {
            if (!TakeValue(&i, argc, argv, &value, error)) return false;
            const std::string text = value;
            bool good = !text.empty();
            if (std::strcmp(arg, "--format") == 0) {
                good = text == "csv" || text == "jsonl";
                options->format = text == "jsonl" ? RowFormat::Jsonl : RowFormat::Csv;
                formatGiven = true;
            } else if (std::strcmp(arg, "--osc") == 0) {
                std::string host, port;
                good = SplitOscDestination(text, &host, &port);
                options->oscDestination = text;
            } else if (std::strcmp(arg, "--jack-name") == 0) {
                options->jackClientName = text;
                jackOnly = arg;
            } else if (std::strcmp(arg, "--connect") == 0) {
                const size_t comma = text.find(',');
                good = comma != std::string::npos && comma > 0 && comma + 1 < text.size() &&
                       text.find(',', comma + 1) == std::string::npos;
                if (good) {
                    options->jackLeftSource = text.substr(0, comma);
                    options->jackRightSource = text.substr(comma + 1);
                }
                jackOnly = arg;
            } else {
                good = ParseInt32(value, &options->queueRows) && options->queueRows >= 1 &&
                       options->queueRows <= kMaxQueueRows;
                jackOnly = arg;
            }
            if (!good) {
                *error = std::string("bad value for ") + arg + ": " + QuotedForMessage(text) + " (see --help)";
                return false;
            }
            continue;
        }
        LocaliserSettingChange change;
        bool integer = false;
        if (std::strcmp(arg, "--block-size") == 0) {
            change.setting = AnalysisSetting::FrameLength;
            integer = true;
        } else if (std::strcmp(arg, "--bands") == 0) {
            change.setting = AnalysisSetting::BandCount;
            integer = true;
        } else if (std::strcmp(arg, "--low") == 0) {
            change.setting = AnalysisSetting::LowFrequency;
        } else if (std::strcmp(arg, "--high") == 0) {
            change.setting = AnalysisSetting::HighFrequency;
        } else if (std::strcmp(arg, "--sharpness") == 0) {
            change.setting = AnalysisSetting::Sharpness;
        } else if (arg[0] == '-' && arg[1] != '\0') {
            *error = "unknown option " + QuotedForMessage(arg) + " (see --help)";
            return false;
        } else {
            if (haveInput) {
                *error = "unexpected argument " + QuotedForMessage(arg) + " (only one INPUT)";
                return false;
            }
            options->inputPath = arg;
            haveInput = true;
            continue;
        }
        if (!TakeValue(&i, argc, argv, &value, error)) return false;
        bool parsed = false;
        if (integer) {
            int32_t number = 0;
            parsed = ParseInt32(value, &number);
            change.value = number;
        } else {
            parsed = ParseDouble(value, &change.value);
        }
        if (!parsed) {
            *error = std::string("bad value for ") + arg + ": " + QuotedForMessage(value);
            return false;
        }
        options->analysis.changes.push_back(change);
    }
    if (options->jack && haveInput) {
        *error = "--jack takes its input from JACK, not from " + QuotedForMessage(options->inputPath);
        return false;
    }
    if (!options->jack && jackOnly != nullptr) {
        *error = std::string(jackOnly) + " needs --jack";
        return false;
    }
    if (formatGiven && options->csvPath.empty()) {
        *error = "--format needs --csv FILE or --csv -";
        return false;
    }
    if (!haveInput && !options->jack) {
        *error = "needs an INPUT sound file or --jack (see --help)";
        return false;
    }
    return true;
}

bool RunLocaliser(const LocaliserOptions& options, bool progress, LocaliserSummary* summary, std::string* error) {
    *summary = LocaliserSummary();
    // A reader of standard output that leaves is seen as EPIPE.
    signal(SIGPIPE, SIG_IGN);
    SoundReader reader;
    if (!OpenSoundReader(&reader, options.inputPath, error)) return false;
    if (reader.channelCount != 2) {
        *error = "input " + QuotedForMessage(options.inputPath) + " has " + std::to_string(reader.channelCount) +
                 " channel(s); needs 2 (left ear, right ear)";
        CloseSoundReader(&reader);
        return false;
    }
    if (!(reader.sampleRateHz * 0.5 >= kMinLowFrequencyHz + kMinFrequencyGapHz)) {
        *error = "input " + QuotedForMessage(options.inputPath) + " has a rate of " +
                 std::to_string(reader.sampleRateHz) + " Hz; the bands need at least " +
                 std::to_string(static_cast<int>(2.0 * (kMinLowFrequencyHz + kMinFrequencyGapHz))) + " Hz";
        CloseSoundReader(&reader);
        return false;
    }
    LocaliserAnalysisSetup setup = AnalysisSetup(options);
    setup.sampleRateHz = reader.sampleRateHz;
    LocaliserAnalysis localiser;
    std::vector<std::unique_ptr<RowWriter>> writers;
    DirectRows rows;
    localiser.rowReady = WriteRowDirectly;
    localiser.rowContext = &rows;
    if (!MakeLocaliserAnalysis(&localiser, setup, error) ||
        !MakeRowWriters(options, {options.inputPath, localiser.databasePath, localiser.modelPath}, &writers, error)) {
        ReleaseLocaliserAnalysis(&localiser);
        CloseSoundReader(&reader);
        return false;
    }
    rows.writers = &writers;
    for (const std::unique_ptr<RowWriter>& writer : writers) {
        RowOutputReport report;
        report.name = writer->Name();
        rows.reports.push_back(report);
        rows.open.push_back(1);
    }
    rows.openCount = static_cast<int32_t>(writers.size());

    ProgressBar bar;
    StartProgressBar(&bar, progress && reader.frameCount > kProgressSeconds * reader.sampleRateHz);
    const int32_t block = options.analysis.hostBlockLength;
    std::vector<double> interleaved(static_cast<size_t>(block) * 2);
    int64_t fed = 0;
    // Ends early when the last output's reader has left or an output failed.
    while (rows.error.empty() && (writers.empty() || rows.openCount > 0)) {
        const int64_t got = ReadSoundFrames(&reader, interleaved.data(), block);
        if (got == 0) break;
        FeedInterleaved(&localiser, interleaved.data(), got);
        fed += got;
        UpdateProgressBar(&bar, fed, reader.frameCount);
    }
    // A frame still held for spread analysis is handed over as well.
    if (rows.error.empty()) FinishLocaliserAnalysis(&localiser);
    FinishProgressBar(&bar);
    CloseSoundReader(&reader);
    SummariseLocaliserAnalysis(&localiser, summary);
    ReleaseLocaliserAnalysis(&localiser);
    summary->outputs = rows.reports;
    summary->stoppedByReader = !writers.empty() && rows.openCount == 0 && rows.error.empty();

    if (!rows.error.empty()) {
        *error = rows.error;
        for (std::unique_ptr<RowWriter>& writer : writers) writer->Discard();
        return false;
    }
    return FinishRowWriters(&writers, error);
}

int RunLiveLocaliser(const LocaliserOptions& options, LocaliserSummary* summary, std::string* error) {
    *summary = LocaliserSummary();
    signal(SIGPIPE, SIG_IGN);
    std::vector<std::unique_ptr<RowWriter>> writers;
    if (!MakeRowWriters(options, {options.analysis.databasePath, options.analysis.modelPath}, &writers, error))
        return kToolErrorExit;
    std::vector<RowWriter*> pointers;
    for (std::unique_ptr<RowWriter>& writer : writers) pointers.push_back(writer.get());
    JackLocaliserSettings settings;
    settings.clientName = options.jackClientName;
    settings.leftSource = options.jackLeftSource;
    settings.rightSource = options.jackRightSource;
    settings.queueRows = options.queueRows;
    settings.patienceSeconds = kStuckReaderPatienceSeconds;
    const JackRunEnd end = RunJackLocaliser(settings, AnalysisSetup(options), pointers.data(),
                                            static_cast<int32_t>(pointers.size()), summary, error);
    // A server that went away leaves the rows analysed until then in place.
    bool writerFailed = false;
    for (size_t i = 0; i < writers.size() && i < summary->outputs.size(); ++i)
        writerFailed = writerFailed || !writers[i]->Error().empty();
    if (end == JackRunEnd::Failed && (writerFailed || !summary->live)) {
        for (std::unique_ptr<RowWriter>& writer : writers) writer->Discard();
        return kToolErrorExit;
    }
    std::string finishError;
    if (!FinishRowWriters(&writers, &finishError)) {
        if (end != JackRunEnd::Failed) *error = finishError;
        return kToolErrorExit;
    }
    return end == JackRunEnd::Failed ? kToolErrorExit : 0;
}

void PrintLocaliserSummary(std::FILE* out, const LocaliserSummary& summary) {
    std::fprintf(out, "database: %s\n", summary.databasePath.c_str());
    if (!summary.modelPath.empty()) std::fprintf(out, "model: %s\n", summary.modelPath.c_str());
    std::fprintf(out, "settings: block size %d, %d bands, %.2f ... %.2f Hz, sharpness %.3f\n", summary.blockSize,
                 summary.bandCount, summary.lowFrequencyHz, summary.highFrequencyHz, summary.sharpness);
    if (summary.live) std::fprintf(out, "live input: %s\n", summary.liveInput.c_str());
    std::fprintf(out, "frames analysed: %lld (%d samples each at %d Hz), %lld with an estimate\n",
                 static_cast<long long>(summary.framesAnalysed), summary.blockSize, summary.sampleRateHz,
                 static_cast<long long>(summary.framesWithEstimate));
    if (summary.framesWithEstimate > 0)
        std::fprintf(out, "most frequent azimuth: %.1f deg in %.1f%% of the frames with an estimate\n",
                     summary.modeAzimuthDeg, 100.0 * summary.modeFrames / summary.framesWithEstimate);
    else
        std::fprintf(out, "most frequent azimuth: none (no frame gave an estimate)\n");
    if (summary.sourceCount > 0) {
        std::string text = "sources:";
        char number[32];
        for (double azimuth : summary.sourcesDeg) {
            std::snprintf(number, sizeof number, " %.1f", azimuth);
            text += number;
        }
        if (summary.sourcesDeg.empty()) text += " none";
        std::fprintf(out, "%s\n", text.c_str());
    }
    for (const RowOutputReport& output : summary.outputs) {
        // A file run that kept every row says nothing more.
        if (!summary.live && !output.readerLeft && output.lost == 0) continue;
        std::string text = "rows to " + output.name + ": " + std::to_string(output.written) + " written";
        if (summary.live) text += ", " + std::to_string(output.dropped) + " dropped (the queue was full)";
        if (output.lost > 0) text += ", " + std::to_string(output.lost) + " not delivered";
        if (output.readerLeft) text += "; then its reader left";
        std::fprintf(out, "%s\n", text.c_str());
    }
    if (summary.stoppedByReader) std::fprintf(out, "the run ended there: no output left to write to\n");
}
