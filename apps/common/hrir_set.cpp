/*
 * Turns a SOFA file, or measurements handed over one by one, into flat arrays of unit directions
 * and per-ear impulse responses, and answers lookups on them. LoadSofaHrirSet checks the
 * dimensions of what libmysofa read before it copies a sample, folds the delays into the responses
 * and settles which receiver is the left ear. Measurement m owns three values in directions and
 * responseLength values in each response array, and both ways of filling a set keep to that
 * layout. Lookup takes two steps: NearestMeasurement gives an index, and MeasurementResponses cuts
 * out and resamples that index's responses.
 */
#include "apps/common/hrir_set.h"

#include <mysofa.h>
#include <strings.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>

#include "apps/common/tool_support.h"
#include "apps/common/signal_tools.h"

namespace {

// Radians per degree; multiplying by it converts to radians, dividing converts back.
constexpr double kDegree = std::numbers::pi / 180.0;
// Data.Delay beyond this many samples is taken as a broken file.
constexpr double kMaxDelaySamples = 1.0e5;

// The name must match exactly, case included. The returned text belongs to the loaded SOFA
// structure, so it is usable only until that is freed.
const char* ArrayAttribute(const MYSOFA_ARRAY& array, const char* name) {
    for (const MYSOFA_ATTRIBUTE* a = array.attributes; a != nullptr; a = a->next) {
        if (a->name != nullptr && std::strcmp(a->name, name) == 0) return a->value;
    }
    return nullptr;
}

// The same search as ArrayAttribute, over the attributes of the whole file instead of those of one
// array.
const char* FileAttribute(const MYSOFA_HRTF* hrtf, const char* name) {
    for (const MYSOFA_ATTRIBUTE* a = hrtf->attributes; a != nullptr; a = a->next) {
        if (a->name != nullptr && std::strcmp(a->name, name) == 0) return a->value;
    }
    return nullptr;
}

// A missing attribute counts as not containing the word, so callers can pass a lookup result on
// unchecked. strncasecmp stops at the end of the text, so a tail shorter than the word is a plain
// mismatch.
bool ContainsNoCase(const char* text, const char* word) {
    if (text == nullptr) return false;
    const size_t length = std::strlen(word);
    for (const char* p = text; *p != '\0'; ++p) {
        if (strncasecmp(p, word, length) == 0) return true;
    }
    return false;
}

// A position triple as a unit vector: spherical (degrees, or radians when the
// units say so) or cartesian. False for a zero-length cartesian vector.
bool PositionDirection(const float* triple, bool cartesian, bool radians, double direction[3]) {
    if (cartesian) {
        const double x = triple[0], y = triple[1], z = triple[2];
        const double length = std::sqrt(x * x + y * y + z * z);
        // Written as a negated comparison so that a NaN length is refused together with zero; the
        // second test catches infinite coordinates.
        if (!(length > 0.0) || !std::isfinite(length)) return false;
        direction[0] = x / length;
        direction[1] = y / length;
        direction[2] = z / length;
        return true;
    }
    // SofaSphericalDirection takes degrees, so radians are scaled up first: 1.5708 rad becomes
    // about 90. The third value, the distance, is not used, since only the direction matters.
    const double scale = radians ? 1.0 / kDegree : 1.0;
    if (!std::isfinite(triple[0]) || !std::isfinite(triple[1])) return false;
    SofaSphericalDirection(triple[0] * scale, triple[1] * scale, direction);
    return true;
}

// The default covers arrays without a Type attribute: LoadSofaHrirSet passes false for source
// positions (spherical), LeftReceiver passes true for receivers (cartesian).
bool IsCartesian(const MYSOFA_ARRAY& array, bool byDefault) {
    const char* type = ArrayAttribute(array, "Type");
    if (type == nullptr) return byDefault;
    return ContainsNoCase(type, "cartesian");
}

// Which receiver is the left ear: the one further along +y.
int32_t LeftReceiver(const MYSOFA_HRTF* hrtf) {
    const MYSOFA_ARRAY& positions = hrtf->ReceiverPosition;
    // Every layout that cannot be read with confidence falls back to receiver 0 as the left ear.
    if (positions.values == nullptr || positions.elements < 6) return 0;
    const char* dims = ArrayAttribute(positions, "DIMENSION_LIST");
    // Only the plain R x C (x I) layout holds both receivers in the first six values.
    if (positions.elements != 6 && !(dims != nullptr && std::strcmp(dims, "R,C,I") == 0)) return 0;
    const bool cartesian = IsCartesian(positions, true);
    const bool radians = ContainsNoCase(ArrayAttribute(positions, "Units"), "rad");
    double first[3], second[3];
    if (!PositionDirection(positions.values, cartesian, radians, first) ||
        !PositionDirection(positions.values + 3, cartesian, radians, second))
        return 0;
    // Compares the y parts of the unit vectors, not distances. Receivers at y = -0.09 and y =
    // +0.09 on the ear axis give -1 and +1, so receiver 1 is the left ear. Equal values keep
    // receiver 0.
    return second[1] > first[1] ? 1 : 0;
}

// Owns the libmysofa structure, so every return from LoadSofaHrirSet frees it. Pointers taken from
// the structure, such as attribute texts and sample arrays, must not be used after that.
struct SofaHandle {
    MYSOFA_HRTF* hrtf = nullptr;
    ~SofaHandle() {
        if (hrtf != nullptr) mysofa_free(hrtf);
    }
};

}  // namespace

void SofaSphericalDirection(double azimuthDeg, double elevationDeg, double direction[3]) {
    const double azimuth = azimuthDeg * kDegree;
    const double elevation = elevationDeg * kDegree;
    // At elevation 0, azimuth +90 gives (0, 1, 0), which is the listener's left; at elevation 90
    // the cosine factor makes x and y vanish and leaves (0, 0, 1).
    direction[0] = std::cos(elevation) * std::cos(azimuth);
    direction[1] = std::cos(elevation) * std::sin(azimuth);
    direction[2] = std::sin(elevation);
}

bool AddHrirMeasurement(HrirSet* set, double sofaAzimuthDeg, double sofaElevationDeg,
                        const std::vector<double>& left, const std::vector<double>& right) {
    // All size checks come before the first insert, so a refused measurement leaves the three
    // arrays in step with each other.
    if (left.size() != right.size() || left.empty()) return false;
    // An empty set takes its response length from the first measurement. sampleRateHz is not
    // touched here; whoever builds the set must fill it in before MeasurementResponses hands it to
    // Resample.
    if (set->measurementCount == 0) set->responseLength = static_cast<int32_t>(left.size());
    if (static_cast<int32_t>(left.size()) != set->responseLength) return false;
    double direction[3];
    SofaSphericalDirection(sofaAzimuthDeg, sofaElevationDeg, direction);
    set->directions.insert(set->directions.end(), direction, direction + 3);
    set->leftResponses.insert(set->leftResponses.end(), left.begin(), left.end());
    set->rightResponses.insert(set->rightResponses.end(), right.begin(), right.end());
    ++set->measurementCount;
    return true;
}

bool LoadSofaHrirSet(const std::string& path, HrirSet* set, std::string* error) {
    *set = HrirSet();
    int status = 0;
    SofaHandle handle;
    // The handle takes the pointer before the status is looked at, so a structure returned along
    // with an error status is freed too.
    handle.hrtf = mysofa_load(path.c_str(), &status);
    const MYSOFA_HRTF* hrtf = handle.hrtf;
    const std::string where = QuotedForMessage(path) + ": ";
    if (hrtf == nullptr || status != MYSOFA_OK) {
        // Below libmysofa's own codes the status is an errno value.
        if (status > 0 && status < MYSOFA_INVALID_FORMAT)
            *error = "cannot read SOFA file " + where + std::strerror(status);
        else
            *error = "cannot read SOFA file " + where + "not a valid SOFA file (libmysofa error " +
                     std::to_string(status) + ")";
        return false;
    }
    const char* dataType = FileAttribute(hrtf, "DataType");
    // A file without a DataType is let through and judged by its array sizes below. The search is
    // for a part of the text, so a longer type name with FIR in it passes as well.
    if (dataType != nullptr && !ContainsNoCase(dataType, "FIR")) {
        *error = where + "data type " + dataType + " is not FIR";
        return false;
    }
    if (hrtf->R != 2) {
        *error = where + "needs 2 receivers (ears), has " + std::to_string(hrtf->R);
        return false;
    }
    const uint64_t measurements = hrtf->M;
    const uint64_t length = hrtf->N;
    // These limits keep the products in range: with M at most INT32_MAX / 3 and N at most
    // INT32_MAX, M x 2 x N stays below 2^63 and cannot wrap in 64 bits. The exact element count is
    // what allows the copy loop below to index Data.IR without further checks.
    if (measurements == 0 || length == 0 || measurements > INT32_MAX / 3 || length > INT32_MAX ||
        hrtf->DataIR.values == nullptr || hrtf->DataIR.elements != measurements * 2 * length) {
        *error = where + "Data.IR does not hold M x 2 x N values";
        return false;
    }
    if (hrtf->SourcePosition.values == nullptr || hrtf->SourcePosition.elements != measurements * 3) {
        *error = where + "SourcePosition does not hold M x 3 values";
        return false;
    }
    // Only the first sampling rate is read, and it is applied to all measurements. The negated
    // comparison refuses NaN along with zero and negative rates.
    if (hrtf->DataSamplingRate.values == nullptr || hrtf->DataSamplingRate.elements < 1 ||
        !(hrtf->DataSamplingRate.values[0] > 0.0f) || !std::isfinite(hrtf->DataSamplingRate.values[0])) {
        *error = where + "no valid Data.SamplingRate";
        return false;
    }
    // Whole-sample delays per measurement and receiver (I x R or M x R).
    const MYSOFA_ARRAY& delay = hrtf->DataDelay;
    // With a single measurement both layouts have two elements and both flags are true;
    // delaySamples then reads the same two values either way. Any other element count is treated
    // as no delay.
    const bool perMeasurementDelay = delay.values != nullptr && delay.elements == measurements * 2;
    const bool sharedDelay = delay.values != nullptr && delay.elements == 2;
    auto delaySamples = [&](uint64_t m, int32_t receiver) -> double {
        if (perMeasurementDelay) return delay.values[m * 2 + static_cast<uint64_t>(receiver)];
        if (sharedDelay) return delay.values[receiver];
        return 0.0;
    };
    int64_t longestDelay = 0;
    // Shared delays are the same for every m, so one pass checks them all.
    for (uint64_t m = 0; m < (perMeasurementDelay ? measurements : 1); ++m) {
        for (int32_t r = 0; r < 2; ++r) {
            const double d = delaySamples(m, r);
            // The negated comparison also refuses NaN, which must not reach llround.
            if (!(d >= 0.0) || d > kMaxDelaySamples) {
                *error = where + "Data.Delay is negative or too large";
                return false;
            }
            longestDelay = std::max<int64_t>(longestDelay, std::llround(d));
        }
    }

    const bool cartesian = IsCartesian(hrtf->SourcePosition, false);
    const bool radians = ContainsNoCase(ArrayAttribute(hrtf->SourcePosition, "Units"), "rad");
    const int32_t leftReceiver = LeftReceiver(hrtf);

    set->sampleRateHz = hrtf->DataSamplingRate.values[0];
    set->measurementCount = static_cast<int32_t>(measurements);
    // Every response is lengthened by the longest delay so that all of them fit in one common
    // length. With N = 256 and delays of 3.4 and 10.6 samples, the rounded delays are 3 and 11 and
    // the length becomes 267.
    set->responseLength = static_cast<int32_t>(length + static_cast<uint64_t>(longestDelay));
    const size_t stored = static_cast<size_t>(measurements) * static_cast<size_t>(set->responseLength);
    // The zero fill matters for the responses: samples before a delayed start and after a less
    // delayed end are never written below. In the example above, the ear delayed by 3 keeps 3
    // zeros in front and 8 behind.
    set->directions.assign(static_cast<size_t>(measurements) * 3, 0.0);
    set->leftResponses.assign(stored, 0.0);
    set->rightResponses.assign(stored, 0.0);
    for (uint64_t m = 0; m < measurements; ++m) {
        if (!PositionDirection(hrtf->SourcePosition.values + m * 3, cartesian, radians,
                               set->directions.data() + m * 3)) {
            *error = where + "SourcePosition " + std::to_string(m) + " is not a direction";
            *set = HrirSet();
            return false;
        }
        for (int32_t r = 0; r < 2; ++r) {
            // Data.IR is ordered by measurement, then receiver, then sample, so receiver r of
            // measurement m starts at (m x 2 + r) x N.
            const float* source = hrtf->DataIR.values + (m * 2 + static_cast<uint64_t>(r)) * length;
            std::vector<double>& responses = r == leftReceiver ? set->leftResponses : set->rightResponses;
            // Rounded in the same way as longestDelay, so shift + N never exceeds responseLength
            // and the write stays inside this measurement's row.
            const auto shift = static_cast<size_t>(std::llround(delaySamples(m, r)));
            double* destination = responses.data() + m * static_cast<uint64_t>(set->responseLength) + shift;
            for (uint64_t n = 0; n < length; ++n) {
                // Non-finite samples are refused here, and the set is emptied again so that a
                // failed load leaves no half-filled data behind.
                if (!std::isfinite(source[n])) {
                    *error = where + "Data.IR holds a NaN or an infinity";
                    *set = HrirSet();
                    return false;
                }
                destination[n] = source[n];
            }
        }
    }
    return true;
}

int32_t NearestMeasurement(const HrirSet& set, double listenerAzimuthDeg) {
    // Listener azimuth is clockwise; SOFA's is anticlockwise.
    double target[3];
    // The sign flip changes the turning sense: listener +90 (right) becomes SOFA -90, the
    // direction (0, -1, 0).
    SofaSphericalDirection(-listenerAzimuthDeg, 0.0, target);
    int32_t best = -1;
    // Lies below any cosine, so the first measurement always replaces it. The strict comparison
    // below then keeps the earlier one on ties.
    double bestCosine = -2.0;
    for (int32_t m = 0; m < set.measurementCount; ++m) {
        const double* d = set.directions.data() + static_cast<size_t>(m) * 3;
        // Both vectors have unit length, so the dot product is the cosine of the angle between
        // them, and the largest cosine means the smallest angle.
        const double cosine = d[0] * target[0] + d[1] * target[1] + d[2] * target[2];
        if (cosine > bestCosine) {
            bestCosine = cosine;
            best = m;
        }
    }
    return best;
}

void MeasurementResponses(const HrirSet& set, int32_t measurement, double rateHz, std::vector<double>* left,
                          std::vector<double>* right) {
    // The measurement must lie in 0 to measurementCount - 1. There is no check here, so the -1
    // that NearestMeasurement gives for an empty set must be caught by the caller.
    const size_t length = static_cast<size_t>(set.responseLength);
    const size_t start = static_cast<size_t>(measurement) * length;
    std::vector<double> l(set.leftResponses.begin() + static_cast<ptrdiff_t>(start),
                          set.leftResponses.begin() + static_cast<ptrdiff_t>(start + length));
    std::vector<double> r(set.rightResponses.begin() + static_cast<ptrdiff_t>(start),
                          set.rightResponses.begin() + static_cast<ptrdiff_t>(start + length));
    *left = Resample(l, set.sampleRateHz, rateHz);
    *right = Resample(r, set.sampleRateHz, rateHz);
}
