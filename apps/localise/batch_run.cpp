/*
 * Analyses many inputs in parallel, each as its own run with its own output files, and writes a
 * summary with one row per input. RunLocaliserBatch checks the list, the output names and the
 * folder before it starts a thread. Workers draw item indexes from an atomic counter and publish
 * results under a mutex, while the calling thread waits on the condition variable, prints failures
 * and moves the progress bar. After all workers are joined the summary is written, in input order
 * and not in order of completion. A failing input does not stop the others but makes the batch
 * return an error status.
 */
#include "apps/localise/batch_run.h"

#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "apps/common/option_parser.h"
#include "apps/common/tool_support.h"

namespace {

// Each job holds one temporary output at a time (apps/common/output_file.cpp
// keeps room for these and the summary).
constexpr int32_t kMaxBatchJobs = 64;
// Reserved: an input of this name would write its rows to the same file as the summary.
constexpr const char* kSummaryName = "summary";

// The input's file name without its last extension.
std::string OutputName(const std::string& path) {
    // The folder and the last extension are dropped: a/b.tar.gz gives "b.tar". A dot in first
    // place is no extension, so ".hidden" stays whole. Since the folder is lost, x/a.wav and
    // y/a.wav both give "a"; RunLocaliserBatch refuses such clashes.
    const size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.find_last_of('.');
    if (dot != std::string::npos && dot > 0) name.erase(dot);
    return name;
}

// Appends, so the list's paths come after those already in `inputs`.
bool ReadListFile(const std::string& path, std::vector<std::string>* inputs, std::string* error) {
    std::ifstream list(path);
    if (!list) {
        *error = "cannot open the list " + QuotedForMessage(path) + ": " + std::strerror(errno);
        return false;
    }
    std::string line;
    while (std::getline(list, line)) {
        // getline removes only the newline; in a list with CR LF line ends a carriage return would
        // stay at the end of each path.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // A line of blanks is not empty and is taken as a path.
        if (!line.empty()) inputs->push_back(line);
    }
    // getline ends the loop at the end of the file and on a read error alike; bad() tells the two
    // apart.
    if (list.bad()) {
        *error = "cannot read the list " + QuotedForMessage(path);
        return false;
    }
    return true;
}

bool MakeOutputFolder(const std::string& folder, std::string* error) {
    // Makes only the last folder of the path, so its parents must exist. EEXIST is also what a
    // plain file of that name gives, hence the stat, which follows a link to a folder.
    if (mkdir(folder.c_str(), 0777) == 0 || errno == EEXIST) {
        struct stat info;
        if (stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return true;
        *error = "--out-dir " + QuotedForMessage(folder) + " is not a folder";
        return false;
    }
    *error = "cannot make the folder " + QuotedForMessage(folder) + ": " + std::strerror(errno);
    return false;
}

// One CSV field: quoted when it holds a comma, a quote or a line break.
std::string CsvField(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (char c : text) {
        // A quote inside a quoted field is doubled: a"b becomes "a""b".
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

// `format` must hold exactly one conversion, for a double.
std::string Number(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// One input and its outcome. path and name are set before the workers start and are only read
// after that. One worker fills done, succeeded, error and summary under the mutex, and reported
// belongs to the waiting thread alone.
struct BatchItem {
    std::string path;
    std::string name;
    bool done = false;
    bool succeeded = false;
    bool reported = false;  // its failure is on stderr
    std::string error;
    LocaliserSummary summary;
};

// With --sources a column `sources` before the status: the whole input's
// strongest sources, strongest first, separated by spaces.
std::string SummaryRow(const BatchItem& item, bool sources) {
    const LocaliserSummary& s = item.summary;
    std::string row = CsvField(item.name) + "," + CsvField(item.path) + ",";
    // The commas stand for the empty result fields, six of them or seven with sources, so that the
    // status stays under its heading. A column added to the header in WriteSummary needs a comma
    // here as well.
    if (!item.succeeded) return row + (sources ? ",,,,,,," : ",,,,,,") + CsvField("error: " + item.error) + "\n";
    row += Number("%.6f", s.inputSeconds) + "," + std::to_string(s.framesAnalysed) + "," +
           std::to_string(s.framesWithEstimate) + ",";
    // Without an estimate there is neither a mode nor a share: both fields stay empty, which also
    // avoids dividing by zero. With 30 of 40 frames near the mode the share is 0.7500.
    if (s.framesWithEstimate > 0)
        row += Number("%.3f", s.modeAzimuthDeg) + "," +
               Number("%.4f", static_cast<double>(s.nearModeFrames) / static_cast<double>(s.framesWithEstimate));
    else
        row += ",";
    row += ",";
    // Left empty when nothing was tracked, because 0.000 would read as a real direction.
    if (s.tracking && s.trackFrames > 0) row += Number("%.3f", s.trackModeAzimuthDeg);
    if (sources) {
        std::string list;
        for (double azimuth : s.sourcesDeg) {
            if (!list.empty()) list += ' ';
            list += Number("%.1f", azimuth);
        }
        row += "," + list;
    }
    return row + ",ok\n";
}

bool WriteSummary(const std::string& path, const std::vector<BatchItem>& items, const std::vector<std::string>& inputs,
                  bool sources, std::string* error) {
    OutputFile output;
    if (!OpenOutput(&output, path, inputs, error)) return false;
    std::string text = std::string("name,path,duration_s,frames,frames_with_estimate,mode_deg,share_near_mode,track_deg,") +
                       (sources ? "sources," : "") + "status\n";
    for (const BatchItem& item : items) text += SummaryRow(item, sources);
    // A full count may mean only that stdio has buffered the text, so the result of CommitOutput
    // decides whether the summary was written.
    if (std::fwrite(text.data(), 1, text.size(), output.file) != text.size()) {
        *error = "cannot write " + QuotedForMessage(path) + ": " + std::strerror(errno);
        AbandonOutput(&output);
        return false;
    }
    return CommitOutput(&output, error);
}

// What the workers share.
struct BatchWork {
    // options and items are borrowed from RunLocaliserBatch, which joins the workers before either
    // goes away.
    const LocaliserOptions* options = nullptr;
    std::string outDir;
    std::vector<BatchItem>* items = nullptr;
    // fetch_add hands each index to one worker without a lock. It runs past the item count, since
    // each worker stops on an index that is too large.
    std::atomic<size_t> next{0};
    std::mutex mutex;
    std::condition_variable changed;
    size_t finished = 0;  // under mutex
};

void RunItems(BatchWork* work) {
    // Only the owner's thread takes SIGINT and SIGTERM (it removes every
    // job's temporary output).
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    // The mask applies to this thread alone, so the owner still receives both signals. It has to
    // be set before the first RunLocaliser call, when output may begin.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    for (;;) {
        const size_t index = work->next.fetch_add(1);
        if (index >= work->items->size()) return;
        // No other worker gets this index, and the vector is not resized while workers run, so the
        // reference stays valid.
        BatchItem& item = (*work->items)[index];
        // A copy for each item, because the paths differ and the other workers read the shared
        // options at the same time.
        LocaliserOptions options = *work->options;
        options.inputPath = item.path;
        options.csvPath = work->outDir + "/" + item.name + ".csv";
        if (options.batch.plots) options.plotPath = work->outDir + "/" + item.name + ".png";
        std::string error;
        LocaliserSummary summary;
        // Runs without the lock, into local variables, so that analyses can overlap.
        bool succeeded = RunLocaliser(options, false, &summary, &error);
        // A file cut short fails as in a single run (its rows stay).
        if (succeeded && !summary.inputCutShort.empty()) {
            succeeded = false;
            error = summary.inputCutShort;
        }
        // Publishes the whole outcome in one step: when the waiting thread sees done, the error
        // and the summary are there too. Changing finished under the same mutex means a wake-up
        // cannot slip in between that thread's check and its wait.
        const std::lock_guard<std::mutex> lock(work->mutex);
        item.succeeded = succeeded;
        item.error = error;
        item.summary = summary;
        item.done = true;
        ++work->finished;
        work->changed.notify_all();
    }
}

}  // namespace

// The handlers keep the pointer `batch`, so the BatchOptions must still exist when the parser runs
// them.
void DeclareBatchOptions(OptionParser* parser, BatchOptions* batch) {
    parser->usageLines.push_back("--out-dir DIR [--jobs N] [--list F] [options] INPUT...");
    AddText(parser, "--out-dir", "DIR",
            "many inputs (INPUT... and those of --list): the rows of each in DIR/<name>.csv, each as a single run "
            "writes them, and one row per input in DIR/summary.csv "
            "(name, path, duration_s, frames, frames_with_estimate, mode_deg, share_near_mode, track_deg, "
            "with --sources sources, status); a failing input is reported in its row and the others go on; exit status 2 when any failed",
            [batch](const std::string& v, std::string* reason) {
                *reason = "a folder";
                batch->outDir = v;
                return !v.empty();
            });
    AddText(parser, "--list", "FILE", "more inputs, one path a line (blank lines skipped)",
            [batch](const std::string& v, std::string* reason) {
                *reason = "a file name";
                batch->listPath = v;
                return !v.empty();
            });
    AddInteger(
        parser, "--jobs", "N", "inputs analysed at once (default: the processors this run may use, at most 64)",
        [batch](int64_t v) { batch->jobs = static_cast<int32_t>(v); }, 1, kMaxBatchJobs);
    AddFlag(parser, "--plots", "each input's picture, as --plot draws it, in DIR/<name>.png",
            [batch] { batch->plots = true; });
    // --list, --plots and --jobs have a meaning only in a batch. --csv and --plot each name one
    // file, whereas a batch derives both names from the input.
    OptionNeeds(parser, "--list", "--out-dir");
    OptionNeeds(parser, "--plots", "--out-dir");
    OptionsExclude(parser, "--out-dir", "--plot");
    OptionNeeds(parser, "--jobs", "--out-dir");
    OptionsExclude(parser, "--out-dir", "--csv");
    OptionsExclude(parser, "--out-dir", "--osc");
    OptionsExclude(parser, "--out-dir", "--jack");
}

// An empty outDir means a single run. There inputs[1] is the first argument too many, so the
// message names it; having no input at all passes this check.
bool CheckBatchOptions(const LocaliserOptions& options, const std::vector<std::string>& inputs, std::string* error) {
    if (options.batch.outDir.empty()) {
        if (inputs.size() <= 1) return true;
        *error = "unexpected argument " + QuotedForMessage(inputs[1]) + " (one INPUT, or --out-dir DIR for many)";
        return false;
    }
    // With a list the check passes even without INPUT; RunLocaliserBatch finds out after reading
    // it whether it names anything.
    if (inputs.empty() && options.batch.listPath.empty()) {
        *error = "--out-dir needs INPUT files or --list FILE";
        return false;
    }
    return true;
}

// Counts the processors in the affinity mask, so a run confined to 2 of 16 gets 2.
// hardware_concurrency may return 0 when the number is unknown, hence the lower bound of 1.
int32_t AvailableProcessors() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return std::max(1, static_cast<int32_t>(std::thread::hardware_concurrency()));
}

int RunLocaliserBatch(const LocaliserOptions& options, std::vector<std::string> inputs, std::string* error) {
    if (!options.batch.listPath.empty() && !ReadListFile(options.batch.listPath, &inputs, error)) return kToolErrorExit;
    if (inputs.empty()) {
        *error = "the list " + QuotedForMessage(options.batch.listPath) + " names no input";
        return kToolErrorExit;
    }
    // Given its final size here, because the workers hold references into it.
    std::vector<BatchItem> items(inputs.size());
    std::set<std::string> names;
    for (size_t i = 0; i < inputs.size(); ++i) {
        items[i].path = inputs[i];
        items[i].name = OutputName(inputs[i]);
        // insert reports through .second whether the name is new. Clashes are refused before
        // anything runs, as two workers would otherwise write the same file.
        if (items[i].name == kSummaryName || !names.insert(items[i].name).second) {
            *error = "input " + QuotedForMessage(inputs[i]) + " would write " +
                     QuotedForMessage(items[i].name + ".csv") +
                     (items[i].name == kSummaryName ? ", the summary's name" : ", as an earlier input does");
            return kToolErrorExit;
        }
    }
    if (!MakeOutputFolder(options.batch.outDir, error)) return kToolErrorExit;

    BatchWork work;
    work.options = &options;
    work.outDir = options.batch.outDir;
    work.items = &items;
    // Never more threads than inputs: --jobs 8 with 3 inputs starts 3. Without --jobs, 100
    // processors and 200 inputs give 64. As items is not empty, at least one worker starts.
    const int32_t jobs =
        std::min<int32_t>(options.batch.jobs > 0 ? options.batch.jobs : std::min(AvailableProcessors(), kMaxBatchJobs),
                          static_cast<int32_t>(items.size()));
    std::vector<std::thread> workers;
    for (int32_t j = 0; j < jobs; ++j) workers.emplace_back(RunItems, &work);
    ProgressBar bar;
    StartProgressBar(&bar, true);
    {
        std::unique_lock<std::mutex> lock(work.mutex);
        // The count is checked with the mutex held before each wait, so items finished before the
        // first wait are not missed, and a spurious wake-up only repeats the scan.
        for (;;) {
            // Failures on stderr as they come.
            for (BatchItem& item : items) {
                // Each wake-up scans from the first item again; reported keeps a failure from
                // being printed twice.
                if (!item.done || item.succeeded || item.reported) continue;
                AbandonProgressBar(&bar);
                std::fprintf(stderr, "tavmir-localise: %s: %s\n", item.path.c_str(), item.error.c_str());
                item.reported = true;
            }
            UpdateProgressBar(&bar, static_cast<int64_t>(work.finished), static_cast<int64_t>(items.size()));
            if (work.finished == items.size()) break;
            work.changed.wait(lock);
        }
    }
    // The last worker raises finished before it has left RunItems, so only the join ensures that
    // no thread still uses `work`. After it the items can be read without the mutex.
    for (std::thread& worker : workers) worker.join();
    FinishProgressBar(&bar);

    size_t failed = 0;
    for (const BatchItem& item : items) failed += item.succeeded ? 0 : 1;
    const std::string summaryPath = options.batch.outDir + "/" + kSummaryName + ".csv";
    // Written even when inputs failed, since their rows carry the error; the failure count only
    // decides the message and exit status afterwards.
    if (!WriteSummary(summaryPath, items, inputs, options.analysis.sourceCount > 0, error)) return kToolErrorExit;
    std::printf("inputs: %zu, %zu failed; summary: %s\n", items.size(), failed, summaryPath.c_str());
    if (failed > 0) {
        *error = std::to_string(failed) + " of " + std::to_string(items.size()) + " inputs failed (see " +
                 QuotedForMessage(summaryPath) + ")";
        return kToolErrorExit;
    }
    return 0;
}
