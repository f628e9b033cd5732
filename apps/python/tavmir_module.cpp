// The Python module's native part, tavmir._tavmir: the localiser's analysis
// driver (apps/localise) behind numpy arrays. A stream is fed block by block
// through the same driver as tavmir-localise's; a file goes through the
// same file run; so the numbers are the tool's. The GIL is released while
// the analysis runs. Bad input raises ValueError or TypeError.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "apps/common/sound_file.h"
#include "apps/common/tool_support.h"
#include "apps/localise/localiser_analysis.h"
#include "apps/localise/sound_file_run.h"
#include "dsp/analysis_settings.h"
#include "dsp/latest_estimate.h"

namespace py = pybind11;

namespace {

// The rate a Localiser is checked with before its first block.
constexpr int32_t kCheckRateHz = 44100;
// The limit is also written out in the error text of SetupFromSettings, so change both together.
constexpr double kLongestTrackSeconds = 3600.0;

// Real numbers and integers as Python counts them (numpy's scalars
// included), but no bool.
bool IsNumber(const py::handle& value, const char* kind) {
    // Python's bool is a subclass of int and would pass as a number, turning True into 1, hence
    // the separate test. Asking the abstract classes in numbers lets in numpy scalars, which
    // needn't derive from Python's int or float.
    return !py::isinstance<py::bool_>(value) && py::isinstance(value, py::module_::import("numbers").attr(kind));
}

// Reads one setting as a double. A missing key surfaces as Python's KeyError, a wrong type as
// TypeError, and NaN or infinity, which are floats to Python, as ValueError.
double FiniteNumber(const py::dict& settings, const char* name) {
    const py::object value = settings[name];
    if (!IsNumber(value, "Real")) throw py::type_error(std::string(name) + " must be a number");
    const double number = value.cast<double>();
    if (!std::isfinite(number)) throw py::value_error(std::string(name) + " must be finite");
    return number;
}

int32_t WholeNumber(const py::dict& settings, const char* name) {
    const py::object value = settings[name];
    if (!IsNumber(value, "Integral")) throw py::type_error(std::string(name) + " must be an int");
    const long long number = value.cast<long long>();
    // Compared in the wide type before narrowing, because the cast alone would wrap: 4294967298
    // would quietly become 2.
    if (number < std::numeric_limits<int32_t>::min() || number > std::numeric_limits<int32_t>::max())
        throw py::value_error(std::string(name) + " is out of range");
    return static_cast<int32_t>(number);
}

std::string Text(const py::dict& settings, const char* name) {
    const py::object value = settings[name];
    // Checked rather than converted, since str() would accept nearly any object and turn None into
    // the text "None".
    if (!py::isinstance<py::str>(value)) throw py::type_error(std::string(name) + " must be a str");
    return value.cast<std::string>();
}

// The settings as the tool's command line takes them, each a change through
// the analysis settings' change rule when the stream's rate is known: frame
// length, bands, the two frequencies in the order the rule gives (so that
// any pair with low below high is kept as given), sharpness.
LocaliserAnalysisSetup SetupFromSettings(const py::dict& settings) {
    LocaliserAnalysisSetup setup;
    const py::object database = settings["database"];
    // None leaves databasePath as the setup's own default has it.
    if (!database.is_none()) {
        // os.fspath takes a str or a path object such as pathlib.Path and raises TypeError for
        // anything else, such as a number.
        setup.databasePath = py::str(py::module_::import("os").attr("fspath")(database)).cast<std::string>();
        if (setup.databasePath.empty()) throw py::value_error("database must name a file");
    }
    setup.databaseFolder = Text(settings, "database_folder");
    const double lowHz = FiniteNumber(settings, "low_hz");
    const double highHz = FiniteNumber(settings, "high_hz");
    const LocaliserSettingChange low{AnalysisSetting::LowFrequency, lowHz};
    const LocaliserSettingChange high{AnalysisSetting::HighFrequency, highHz};
    setup.changes = {
        {AnalysisSetting::FrameLength, static_cast<double>(WholeNumber(settings, "block_size"))},
        {AnalysisSetting::BandCount, static_cast<double>(WholeNumber(settings, "bands"))},
    };
    // The order is worked out against default settings, so it suits a list that is applied to
    // settings whose frequencies are still the default ones.
    const bool lowFirst = LowFrequencyGoesFirst(AnalysisSettings(), lowHz);
    setup.changes.push_back(lowFirst ? low : high);
    setup.changes.push_back(lowFirst ? high : low);
    setup.changes.push_back({AnalysisSetting::Sharpness, FiniteNumber(settings, "sharpness")});
    const std::string cues = Text(settings, "cues");
    // The match is exact, case included, so the comparison below can treat everything but "robust"
    // as plain.
    if (cues != "plain" && cues != "robust")
        throw py::value_error("cues must be 'plain' or 'robust', not " + QuotedForMessage(cues));
    setup.robustCues = cues == "robust";
    const std::string model = Text(settings, "model");
    if (model != "database" && model != "trained")
        throw py::value_error("model must be 'database' or 'trained', not " + QuotedForMessage(model));
    setup.trainedModel = model == "trained";
    // model_file is looked up only for the trained model; with "database" the key may be absent or
    // hold anything.
    if (setup.trainedModel) {
        setup.modelPath = py::str(py::module_::import("os").attr("fspath")(settings["model_file"])).cast<std::string>();
        if (setup.modelPath.empty()) throw py::value_error("model_file must name a file");
    }
    // None keeps the setup's default track length. Otherwise 0 is refused and exactly 3600 is
    // accepted.
    if (!settings["track_seconds"].is_none()) {
        setup.trackSeconds = FiniteNumber(settings, "track_seconds");
        if (!(setup.trackSeconds > 0.0) || setup.trackSeconds > kLongestTrackSeconds)
            throw py::value_error("track_seconds must be above 0 and at most 3600");
    }
    return setup;
}

// What the driver hands over, gathered without the GIL.
struct Frames {
    // OnRow and OnColumn fill these two separately, and FramesToArrays relies on there being one
    // column for each row. With 3 rows and 72 positions, columns holds 216 values, frame after
    // frame.
    std::vector<FrameRow> rows;
    std::vector<double> columns;  // rows.size() x positionCount
    int32_t positionCount = 0;
};

// context must point to a Frames. The values are copied, so the caller may reuse its buffer. This
// can run while the GIL is released, so it must not touch Python objects.
void OnColumn(void* context, const double* broadband, int32_t positionCount) {
    auto* frames = static_cast<Frames*>(context);
    frames->positionCount = positionCount;
    frames->columns.insert(frames->columns.end(), broadband, broadband + positionCount);
}

// The same rules hold as for OnColumn: context is a Frames, and no Python object may be used here.
void OnRow(void* context, const FrameRow& row) { static_cast<Frames*>(context)->rows.push_back(row); }

// Builds a one-dimensional array by calling value on each row. As value is a plain function
// pointer, the lambdas passed in can't capture; kNan works inside them because it is a
// compile-time constant.
py::array_t<double> Column(const std::vector<FrameRow>& rows, double (*value)(const FrameRow&)) {
    py::array_t<double> out(static_cast<py::ssize_t>(rows.size()));
    double* data = out.mutable_data();
    for (size_t i = 0; i < rows.size(); ++i) data[i] = value(rows[i]);
    return out;
}

// The frames as arrays; empties them.
py::dict FramesToArrays(Frames* frames, int32_t positionCount) {
    constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<FrameRow>& rows = frames->rows;
    py::dict out;
    py::array_t<int64_t> index(static_cast<py::ssize_t>(rows.size()));
    for (size_t i = 0; i < rows.size(); ++i) index.mutable_data()[i] = rows[i].frame;
    out["frame"] = index;
    out["time_s"] = Column(rows, [](const FrameRow& r) { return r.timeSeconds; });
    // A frame without a learned azimuth keeps its place as NaN, so that all arrays stay the same
    // length and share one index.
    out["azimuth_deg"] = Column(rows, [](const FrameRow& r) { return r.learned ? r.azimuthDeg : kNan; });
    out["peak"] = Column(rows, [](const FrameRow& r) { return r.peak; });
    out["level_db"] = Column(rows, [](const FrameRow& r) { return r.levelDb; });
    out["track_deg"] = Column(rows, [](const FrameRow& r) { return r.trackStarted ? r.trackDeg : kNan; });
    // The default layout is row-major, which matches the order in which OnColumn appended, so one
    // flat copy fills it. Without rows the shape is (0, positionCount), which still tells the
    // caller the width.
    py::array_t<double> probabilities({static_cast<py::ssize_t>(rows.size()), static_cast<py::ssize_t>(positionCount)});
    // Copies all of columns, so its size must equal rows times positionCount; more would write
    // past the end of the array.
    std::copy(frames->columns.begin(), frames->columns.end(), probabilities.mutable_data());
    out["probabilities"] = probabilities;
    py::array_t<double> positions(positionCount);
    for (int32_t p = 0; p < positionCount; ++p) positions.mutable_data()[p] = PositionAzimuthDeg(p, positionCount);
    out["positions_deg"] = positions;
    // Emptied last, because rows refers to this same vector. The next block then returns only its
    // own frames.
    frames->rows.clear();
    frames->columns.clear();
    return out;
}

py::dict SummaryToDict(const LocaliserSummary& s) {
    constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
    py::dict out;
    out["database"] = s.databasePath;
    out["sample_rate_hz"] = s.sampleRateHz;
    out["block_size"] = s.blockSize;
    out["bands"] = s.bandCount;
    out["low_hz"] = s.lowFrequencyHz;
    out["high_hz"] = s.highFrequencyHz;
    out["sharpness"] = s.sharpness;
    out["frames"] = s.framesAnalysed;
    out["frames_with_estimate"] = s.framesWithEstimate;
    // Without any estimate the mode means nothing and the shares would divide by zero, so these
    // entries become NaN. With 120 estimates of which 30 are at the mode, share_of_mode is 0.25.
    const bool estimated = s.framesWithEstimate > 0;
    out["mode_deg"] = estimated ? s.modeAzimuthDeg : kNan;
    out["share_of_mode"] = estimated ? static_cast<double>(s.modeFrames) / s.framesWithEstimate : kNan;
    out["share_near_mode"] = estimated ? static_cast<double>(s.nearModeFrames) / s.framesWithEstimate : kNan;
    // Needs both tracking switched on and at least one tracked frame; otherwise NaN, as for the
    // other angles.
    out["track_deg"] = s.tracking && s.trackFrames > 0 ? s.trackModeAzimuthDeg : kNan;
    return out;
}

// One ear's samples: a one-dimensional array of real numbers, all finite.
py::array_t<double> EarSamples(const py::object& samples, const char* ear) {
    // ensure returns an empty object instead of raising when the conversion fails, so the failure
    // is turned into a TypeError that names the ear.
    py::array array = py::array::ensure(samples);
    if (!array) throw py::type_error(std::string(ear) + " must be an array of numbers");
    const char kind = array.dtype().kind();
    // Must come before the forced cast to double, which would accept too much: a complex array
    // would lose its imaginary part. Booleans, strings and object arrays are refused here as well.
    if (kind != 'f' && kind != 'i' && kind != 'u')
        throw py::type_error(std::string(ear) + " must hold real numbers, not dtype " +
                             py::str(array.dtype()).cast<std::string>());
    if (array.ndim() != 1)
        throw py::value_error(std::string(ear) + " must be one-dimensional, not of shape " +
                              py::str(py::tuple(array.attr("shape"))).cast<std::string>());
    // Makes the samples contiguous doubles, so that data[n] is the nth sample even for a strided
    // view such as stereo[:, 0]. The driver later reads through the same kind of plain pointer.
    py::array_t<double, py::array::c_style | py::array::forcecast> values(array);
    const double* data = values.data();
    for (py::ssize_t n = 0; n < values.size(); ++n)
        if (!std::isfinite(data[n]))
            throw py::value_error(std::string(ear) + " holds a value that is not finite at " + std::to_string(n));
    return values;
}

int32_t StreamRate(const py::object& rate) {
    if (!IsNumber(rate, "Real")) throw py::type_error("rate must be a number (Hz)");
    const double hz = rate.cast<double>();
    std::string error;
    if (!CheckToolSampleRate(hz, "rate", &error)) throw py::value_error(error);
    // A float such as 44100.0 is accepted and 44100.5 is not. The check keeps the cast below from
    // dropping a fraction silently.
    if (hz != std::floor(hz)) throw py::value_error("rate must be a whole number of Hz");
    return static_cast<int32_t>(hz);
}

// One stream, fed by repeated calls of process and closed by summary. The constructor makes an
// analysis at once so that bad settings fail there; the first accepted block then fixes the rate
// for the rest of the stream.
class Localiser {
public:
    explicit Localiser(const py::dict& settings) : setup_(SetupFromSettings(settings)) {
        // The driver reports through these callbacks into frames_, from which Process takes the
        // results after each block.
        localiser_.rowReady = OnRow;
        localiser_.columnReady = OnColumn;
        localiser_.rowContext = &frames_;
        // Settings and database are checked now, at a usual rate; the
        // analysis is made anew when the stream's rate differs.
        Make(kCheckRateHz);
    }
    ~Localiser() { ReleaseLocaliserAnalysis(&localiser_); }
    // localiser_ holds the address of this object's frames_ and is released in the destructor. A
    // copy would write into the other object's frames and release the same analysis twice.
    Localiser(const Localiser&) = delete;
    Localiser& operator=(const Localiser&) = delete;

    // Checks rate and both ears before anything is fed, so a refused block leaves the stream as it
    // was. Returns the frames that became ready during this call, which may be none.
    py::dict Process(const py::object& left, const py::object& right, const py::object& rate) {
        const int32_t rateHz = StreamRate(rate);
        const py::array_t<double> l = EarSamples(left, "left");
        const py::array_t<double> r = EarSamples(right, "right");
        if (l.size() != r.size())
            throw py::value_error("left and right differ in length (" + std::to_string(l.size()) + " and " +
                                  std::to_string(r.size()) + ")");
        if (fed_ && rateHz != localiser_.sampleRateHz)
            throw py::value_error("rate " + std::to_string(rateHz) + " Hz differs from the stream's " +
                                  std::to_string(localiser_.sampleRateHz) + " Hz");
        // A first block at 44100 Hz keeps the analysis made in the constructor, while one at 48000
        // Hz replaces it. This is allowed only before feeding, since a new analysis knows nothing
        // of earlier samples.
        if (!fed_ && rateHz != localiser_.sampleRateHz) Make(rateHz);
        // Set only after Make has succeeded, so that a failed first block leaves the rate open. An
        // empty block that passes the checks also counts as fed and fixes the rate.
        fed_ = true;
        {
            // l and r hold references to their arrays, so the pointers stay valid while other
            // Python threads run.
            py::gil_scoped_release released;
            FeedChannels(&localiser_, l.data(), r.data(), static_cast<int64_t>(l.size()));
        }
        // positionCount comes from the analysis rather than from frames_, where it is still 0
        // until a first column has arrived.
        return FramesToArrays(&frames_, localiser_.positionCount);
    }

    // After the last block: a frame still held (none without spread
    // analysis) and the summary of the stream.
    py::dict Summary() {
        LocaliserSummary summary;
        SummariseLocaliserAnalysis(&localiser_, &summary);
        return SummaryToDict(summary);
    }

private:
    void Make(int32_t rateHz) {
        // Works on a copy, so setup_ stays as the caller gave it and can be used again for another
        // rate.
        LocaliserAnalysisSetup setup = setup_;
        setup.sampleRateHz = rateHz;
        setup.largestFeed = setup.hostBlockLength;
        std::string error;
        bool made = false;
        {
            py::gil_scoped_release released;
            made = MakeLocaliserAnalysis(&localiser_, setup, &error);
        }
        // Raised outside the inner block, when the GIL is held again.
        if (!made) throw py::value_error(error);
    }

    LocaliserAnalysisSetup setup_;
    LocaliserAnalysis localiser_;
    Frames frames_;
    // True once a block has been accepted; from then on Process refuses any other rate.
    bool fed_ = false;
};

// Analyses a whole file in one call and returns the frame arrays and the summary. Everything that
// reads Python objects, path and settings included, is done before the GIL is released.
py::tuple LocaliseFile(const py::object& path, const py::dict& settings) {
    const std::string file = py::str(py::module_::import("os").attr("fspath")(path)).cast<std::string>();
    const LocaliserAnalysisSetup setup = SetupFromSettings(settings);
    Frames frames;
    SoundFileRun run;
    run.localiser.rowReady = OnRow;
    run.localiser.columnReady = OnColumn;
    run.localiser.rowContext = &frames;
    std::string error;
    LocaliserSummary summary;
    int32_t positionCount = 0;
    bool opened = false;
    {
        py::gil_scoped_release released;
        opened = OpenSoundFileRun(&run, file, setup, &error);
        if (opened) {
            // Taken while the run is still open, because the arrays are built after it has been
            // closed.
            positionCount = run.localiser.positionCount;
            // The work is done in the condition: each call feeds one block, and false ends the
            // loop.
            while (FeedSoundFileBlock(&run)) {
            }
            CloseSoundFileRun(&run, false, &summary);
        }
    }
    if (!opened) throw py::value_error(error);
    // An input that was cut short is raised as an error, so no partial result reaches the caller.
    if (!summary.inputCutShort.empty()) throw py::value_error(summary.inputCutShort);
    py::dict summaryValues = SummaryToDict(summary);
    summaryValues["duration_s"] = summary.inputSeconds;
    return py::make_tuple(FramesToArrays(&frames, positionCount), summaryValues);
}

py::tuple ReadStereoFile(const py::object& path) {
    const std::string file = py::str(py::module_::import("os").attr("fspath")(path)).cast<std::string>();
    SoundReader reader;
    std::string error;
    std::vector<double> interleaved;
    int32_t rateHz = 0;
    {
        py::gil_scoped_release released;
        if (OpenSoundReader(&reader, file, &error)) {
            if (reader.channelCount == 2) {
                // Two values for each frame, left then right. The buffer is sized from the
                // reader's frame count and then trimmed to the frames really read, which may be
                // fewer.
                interleaved.resize(static_cast<size_t>(reader.frameCount) * 2);
                const int64_t got = ReadSoundFrames(&reader, interleaved.data(), reader.frameCount);
                interleaved.resize(static_cast<size_t>(got) * 2);
            } else {
                // Sets the error without leaving the block, so that the reader is closed on this
                // path too.
                error = "input " + QuotedForMessage(file) + " has " + std::to_string(reader.channelCount) +
                        " channel(s); needs 2 (left ear, right ear)";
            }
            rateHz = reader.sampleRateHz;
            CloseSoundReader(&reader);
        }
    }
    // error is the only sign of failure here: it covers both a file that can't be opened and a
    // wrong channel count.
    if (!error.empty()) throw py::value_error(error);
    const size_t frames = interleaved.size() / 2;
    py::array_t<double> left(static_cast<py::ssize_t>(frames)), right(static_cast<py::ssize_t>(frames));
    // Splits the pairs: with 3 frames, left takes items 0, 2 and 4 and right takes 1, 3 and 5.
    for (size_t n = 0; n < frames; ++n) {
        left.mutable_data()[n] = interleaved[2 * n];
        right.mutable_data()[n] = interleaved[2 * n + 1];
    }
    return py::make_tuple(left, right, rateHz);
}

}  // namespace

// The name must equal that of the built extension file, since Python derives the init function
// from it. pybind11 turns the value_error and type_error thrown above into ValueError and
// TypeError.
PYBIND11_MODULE(_tavmir, module) {
    module.doc() = "The Tavmir3D localiser's analysis (see the tavmir package)";
    py::class_<Localiser>(module, "_Localiser")
        .def(py::init<const py::dict&>())
        .def("process", &Localiser::Process)
        .def("summary", &Localiser::Summary);
    module.def("_localise_file", &LocaliseFile);
    module.def("read_sound_file", &ReadStereoFile,
               "(left, right, rate_hz) of a stereo sound file, samples at full scale 1, as the tools read it");
}
