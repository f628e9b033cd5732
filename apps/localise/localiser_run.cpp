/*
 * Runs the localiser once, over a sound file or as a JACK client, and prints what came of it. Both
 * runs build the same list of row writers and an optional picture, let the analysis fill them,
 * then either put the results in place or throw them away. A file run opens its input before its
 * outputs and writes rows straight from the analysis callback. A live run opens its outputs first
 * and hands the writers to the JACK run, which reports back through the summary. In both, the
 * writers and the map record must outlive the analysis that points at them.
 */
#include "apps/localise/localiser_run.h"

#include <signal.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "apps/common/tool_support.h"
#include "apps/localise/jack_localiser.h"
#include "apps/localise/map_output.h"
#include "apps/localise/sound_file_run.h"
#include "dsp/settings_limits.h"

namespace {

constexpr const char* kTool = "tavmir-localise";
// Inputs at least this long get a progress bar on a terminal.
constexpr double kProgressSeconds = 5.0;
// How long the end of a live run waits for a reader that takes nothing.
constexpr double kStuckReaderPatienceSeconds = 2.0;

// What was asked and what is used, for each setting the limits changed.
void ReportLimitedSettings(const std::vector<std::string>& notes) {
    for (const std::string& note : notes) std::fprintf(stderr, "%s: %s\n", kTool, note.c_str());
}

// The outputs the options ask for: the text, then OSC. False with *error.
// inputs: the files the run reads, never written.
bool MakeRowWriters(const LocaliserOptions& options, const std::vector<std::string>& inputs,
                    std::vector<std::unique_ptr<RowWriter>>* writers, std::string* error) {
    // The order of this list matters later: reports and open flags are matched to writers by
    // index.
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
            // The text output is already open at this point, so it is discarded before the failure
            // is reported and leaves no half-made file.
            for (std::unique_ptr<RowWriter>& writer : *writers) writer->Discard();
            return false;
        }
        writers->push_back(std::move(osc));
    }
    return true;
}

// Puts the files in place; on the first failure the rest are thrown away.
bool FinishRowWriters(std::vector<std::unique_ptr<RowWriter>>* writers, std::string* error) {
    // Writers that finished before the failing one keep their result. With text and OSC, a failing
    // OSC finish leaves the text in place, while a failing text finish discards OSC.
    bool finished = true;
    for (std::unique_ptr<RowWriter>& writer : *writers) {
        if (finished)
            finished = writer->Finish(error);
        else
            writer->Discard();
    }
    return finished;
}

// The part after the last slash: "takes/a.wav" gives "a.wav", a path without a slash comes back
// whole, and one ending in a slash gives an empty name.
std::string FileNameOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Used by the live run: the largest feed is one host block. The file run passes the options' setup
// on without this step.
LocaliserAnalysisSetup AnalysisSetup(const LocaliserOptions& options) {
    LocaliserAnalysisSetup setup = options.analysis;
    setup.largestFeed = setup.hostBlockLength;
    return setup;
}

// A file run's rows go to the writers at once, on the analysing thread:
// a slow reader holds the file's analysis up, never drops a row.
struct DirectRows {
    // Null until RunLocaliser has opened the outputs, so no row may arrive before then.
    std::vector<std::unique_ptr<RowWriter>>* writers = nullptr;
    // One report per writer, at the writer's index.
    std::vector<RowOutputReport> reports;
    std::vector<int32_t> open;   // per writer: 1 while it takes rows
    // The number of ones in open. It drops by one when a writer closes, and at 0 the file run can
    // end early.
    int32_t openCount = 0;
    std::string error;           // a writer that failed
};

// Called by the analysis for a finished row, with the DirectRows as context. A row adds exactly
// one to written, lost or discarded for each writer, so the three together give the rows offered
// to it.
void WriteRowDirectly(void* context, const FrameRow& row) {
    DirectRows* rows = static_cast<DirectRows*>(context);
    // The flag handed to Write. It stays 0 for the life of the program, and being static it
    // outlasts the calls.
    static const std::atomic<int32_t> kNever{0};
    for (size_t i = 0; i < rows->writers->size(); ++i) {
        RowOutputReport& report = rows->reports[i];
        // A closed writer is not called again, but its rows are still counted.
        if (rows->open[i] == 0) {
            ++report.discarded;
            continue;
        }
        switch ((*rows->writers)[i]->Write(row, kNever)) {
            case RowWrite::Written:
                ++report.written;
                break;
            // A lost row does not close the writer; the next row is tried as usual.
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
                // The first failure is the one reported. The remaining writers still get this row,
                // and the feeding loop stops once the current block returns.
                if (rows->error.empty()) rows->error = (*rows->writers)[i]->Error();
                rows->open[i] = 0;
                --rows->openCount;
                break;
        }
    }
}

}  // namespace

// The callback and its context are set before the input opens, while rows.writers is set after the
// outputs open and before the first block is fed. Past the opening of the input, every way out
// closes the run.
bool RunLocaliser(const LocaliserOptions& options, bool progress, LocaliserSummary* summary, std::string* error) {
    *summary = LocaliserSummary();
    // A reader of standard output that leaves is seen as EPIPE.
    signal(SIGPIPE, SIG_IGN);
    SoundFileRun run;
    std::vector<std::unique_ptr<RowWriter>> writers;
    DirectRows rows;
    MapOutput map;
    const bool plotting = !options.plotPath.empty();
    LocaliserAnalysisSetup setup = options.analysis;
    if (plotting) setup.map = &map.record;
    run.localiser.rowReady = WriteRowDirectly;
    run.localiser.rowContext = &rows;
    // The input comes first, so a bad input path fails before an output is touched.
    if (!OpenSoundFileRun(&run, options.inputPath, setup, error)) return false;
    // The database and model paths are taken from the opened run, not from the options, so the
    // files in actual use are the ones protected from being overwritten.
    const std::vector<std::string> inputs = {options.inputPath, run.localiser.databasePath, run.localiser.modelPath};
    if (!MakeRowWriters(options, inputs, &writers, error) ||
        (plotting && !OpenMapOutput(&map, options.plotPath, inputs, error))) {
        // If the OSC sender could not be made, the text writer in this list was already discarded
        // by MakeRowWriters, so Discard has to bear a second call.
        for (std::unique_ptr<RowWriter>& writer : writers) writer->Discard();
        CloseSoundFileRun(&run, true, summary);
        return false;
    }
    ReportLimitedSettings(run.localiser.limitedSettings);
    // A notice, not an error: the run goes on and still produces its outputs, without rows from a
    // full frame. With a block size of 4096, an input of 4095 samples gets this message and one of
    // 4096 does not.
    if (run.reader.frameCount < run.localiser.blockSize)
        std::fprintf(stderr, "%s: the input's %lld samples per channel are fewer than one analysis frame (%d): "
                     "no frame is analysed\n", kTool, static_cast<long long>(run.reader.frameCount),
                     run.localiser.blockSize);
    rows.writers = &writers;
    for (const std::unique_ptr<RowWriter>& writer : writers) {
        RowOutputReport report;
        report.name = writer->Name();
        rows.reports.push_back(report);
        rows.open.push_back(1);
    }
    // Without writers this is 0 from the start, which is why the loop below tests writers.empty()
    // before it looks at the count.
    rows.openCount = static_cast<int32_t>(writers.size());

    ProgressBar bar;
    // The length is compared in samples per channel: at 48000 Hz the bar appears above 240000.
    StartProgressBar(&bar, progress && run.reader.frameCount > kProgressSeconds * run.reader.sampleRateHz);
    const int64_t total = run.reader.frameCount;
    // Ends early when the last output's reader has left (the picture is
    // an output that stays) or an output failed.
    while (rows.error.empty() && (writers.empty() || rows.openCount > 0 || plotting)) {
        if (!FeedSoundFileBlock(&run)) break;
        UpdateProgressBar(&bar, run.fed, total);
    }
    // Closed while the writers and rows still exist, and before the reports are copied, so a row
    // handed over during closing would still be counted. The flag tells it that an output failed.
    CloseSoundFileRun(&run, !rows.error.empty(), summary);
    FinishProgressBar(&bar);
    summary->outputs = rows.reports;
    // True when there were writers, all of them closed, and none failed. A plotted run goes on to
    // the end of the input, so it does not count as stopped.
    summary->stoppedByReader = !writers.empty() && rows.openCount == 0 && rows.error.empty() && !plotting;

    if (!rows.error.empty()) {
        *error = rows.error;
        // One failed output throws away the others too, even those that took their rows without
        // trouble.
        for (std::unique_ptr<RowWriter>& writer : writers) writer->Discard();
        DiscardMapOutput(&map);
        return false;
    }
    // Rows are put in place before the picture, which is drawn only once the row writers have
    // finished.
    if (!FinishRowWriters(&writers, error)) {
        DiscardMapOutput(&map);
        return false;
    }
    // Without a picture this returns true at once, so it also serves as the success result of a
    // run that does not plot.
    return FinishMapOutput(&map, FileNameOf(options.inputPath), *summary, options.analysis.trackSeconds, error);
}

// Blocks until the JACK run ends. The exit status and *error are kept apart from the question
// whether the rows are worth keeping: a run can return an error and still leave its files in
// place.
int RunLiveLocaliser(const LocaliserOptions& options, LocaliserSummary* summary, std::string* error) {
    *summary = LocaliserSummary();
    signal(SIGPIPE, SIG_IGN);
    // No output may replace what the run reads.
    const std::vector<std::string> inputs = {options.analysis.databasePath, options.analysis.modelPath};
    std::vector<std::unique_ptr<RowWriter>> writers;
    if (!MakeRowWriters(options, inputs, &writers, error)) return kToolErrorExit;
    MapOutput map;
    const bool plotting = !options.plotPath.empty();
    if (plotting && !OpenMapOutput(&map, options.plotPath, inputs, error)) {
        for (std::unique_ptr<RowWriter>& writer : writers) writer->Discard();
        return kToolErrorExit;
    }
    LocaliserAnalysisSetup setup = AnalysisSetup(options);
    if (plotting) setup.map = &map.record;
    // Borrowed pointers for the JACK run; ownership stays with writers.
    std::vector<RowWriter*> pointers;
    for (std::unique_ptr<RowWriter>& writer : writers) pointers.push_back(writer.get());
    JackLocaliserSettings settings;
    settings.clientName = options.jackClientName;
    settings.leftSource = options.jackLeftSource;
    settings.rightSource = options.jackRightSource;
    settings.queueRows = options.queueRows;
    settings.patienceSeconds = kStuckReaderPatienceSeconds;
    // With a picture to fill, the run still has a purpose after the last reader has left.
    settings.runWithoutReaders = plotting;
    const JackRunEnd end = RunJackLocaliser(settings, setup, pointers.data(),
                                            static_cast<int32_t>(pointers.size()), summary, error);
    // The live run learns of changed settings from the summary, so they are printed after it ends,
    // not at the start as for a file.
    ReportLimitedSettings(summary->limitedSettings);
    // A server that went away, or was left unanswering, leaves the rows
    // analysed until then in place.
    summary->jackClientLeft = end == JackRunEnd::ServerLeft;
    const bool cutShort = end == JackRunEnd::Failed || end == JackRunEnd::ServerLeft;
    bool writerFailed = false;
    // Bounded by both sizes: a run that failed before filling its outputs leaves that list empty,
    // and then no writer is asked.
    for (size_t i = 0; i < writers.size() && i < summary->outputs.size(); ++i)
        writerFailed = writerFailed || !writers[i]->Error().empty();
    // Results are thrown away if a writer failed or the analysis never ran. A server that leaves a
    // live run with sound writers passes this test, and its rows are finished below.
    if (cutShort && (writerFailed || !summary->live)) {
        for (std::unique_ptr<RowWriter>& writer : writers) writer->Discard();
        DiscardMapOutput(&map);
        return kToolErrorExit;
    }
    // Kept apart from *error, which may already hold why the run was cut short; that first reason
    // wins over a failure to finish.
    std::string finishError;
    if (!FinishRowWriters(&writers, &finishError) ||
        !FinishMapOutput(&map, "live input " + options.jackClientName, *summary, options.analysis.trackSeconds,
                         &finishError)) {
        DiscardMapOutput(&map);
        if (!cutShort) *error = finishError;
        return kToolErrorExit;
    }
    // Even with the files in place, a cut-short run reports an error status.
    return cutShort ? kToolErrorExit : 0;
}

// The caller chooses the stream, because standard output may be carrying rows.
void PrintLocaliserSummary(std::FILE* out, const LocaliserSummary& summary) {
    std::fprintf(out, "database: %s\n", summary.databasePath.c_str());
    if (!summary.modelPath.empty()) std::fprintf(out, "model: %s\n", summary.modelPath.c_str());
    std::fprintf(out, "settings: block size %d, %d bands, %.2f ... %.2f Hz, sharpness %.3f\n", summary.blockSize,
                 summary.bandCount, summary.lowFrequencyHz, summary.highFrequencyHz, summary.sharpness);
    const char* cues = summary.robustCues ? "robust" : "plain";
    const char* model = summary.modelPath.empty() ? "database" : "trained";
    if (summary.trackSeconds > 0.0)
        std::fprintf(out, "analysis: %s cues, model %s, track %.2f s\n", cues, model, summary.trackSeconds);
    else
        std::fprintf(out, "analysis: %s cues, model %s, track off\n", cues, model);
    if (summary.live) std::fprintf(out, "live input: %s\n", summary.liveInput.c_str());
    std::fprintf(out, "frames analysed: %lld (%d samples each at %d Hz), %lld with an estimate\n",
                 static_cast<long long>(summary.framesAnalysed), summary.blockSize, summary.sampleRateHz,
                 static_cast<long long>(summary.framesWithEstimate));
    // Only for input that was not finite, so other summaries stay as they were.
    if (summary.framesPassedOver > 0)
        std::fprintf(out,
                     "frames passed over: %lld, from frame %lld: a sample not finite (NaN, inf, or beyond 1e30 "
                     "full scale) in an ear; no azimuth, no level\n",
                     static_cast<long long>(summary.framesPassedOver), static_cast<long long>(summary.firstPassedOver));
    // The test also keeps the division below from dividing by zero. For 30 of 120 frames it prints
    // 25.0%.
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
        // Asking for sources and finding none is stated, while a run that did not ask prints no
        // such line.
        if (summary.sourcesDeg.empty()) text += " none";
        std::fprintf(out, "%s\n", text.c_str());
    }
    if (!summary.trackedPathDeg.empty()) {
        std::string path;
        for (double azimuth : summary.trackedPathDeg) {
            char text[16];
            // A step without an azimuth is NaN and prints as a dash; that format has no
            // conversion, so the argument is ignored. The values 12.4, NaN, 30 give " 12 - 30".
            std::snprintf(text, sizeof text, std::isnan(azimuth) ? " -" : " %.0f", azimuth);
            path += text;
        }
        std::fprintf(out, "tracked azimuth every %g s (deg):%s\n", summary.pathStepSeconds, path.c_str());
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
