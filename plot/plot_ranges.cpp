// Limits, ticks, label formats and view factors of a plot view.
#include <cmath>

#include "platform/owned_array.h"
#include "plot/plot_view.h"

namespace {

constexpr int32_t kTicksPerAxis = 3;
constexpr int32_t kMaxDecimals = 9;   // the label format holds one digit

struct AxisRounding {
    PlotLimits rounded;
    int32_t decimals = 0;
};

bool IsFiniteRange(double lower, double upper) {
    // A NaN fails the comparison.
    return lower <= upper && std::isfinite(lower) && std::isfinite(upper) &&
           std::isfinite(upper - lower);
}

// Widens [lower, upper] outward to whole multiples of 10^k. Spans that
// would need more than nine decimals get nine.
AxisRounding RoundAxis(double lower, double upper) {
    AxisRounding result;
    if (lower == upper) {
        result.rounded = {lower, upper};
        return result;
    }
    const int32_t k = PlotRoundingExponent(lower, upper);
    if (k >= 0 || k < -22) {
        const double step = std::pow(10.0, k);
        result.rounded = {std::floor(lower / step) * step, std::ceil(upper / step) * step};
    } else {
        // Multiply and divide by the exact power 10^-k rather than by the
        // inexact 10^k: the same rule, and decimal limits come out exact.
        const double perUnit = std::pow(10.0, -k);
        result.rounded = {std::floor(lower * perUnit) / perUnit, std::ceil(upper * perUnit) / perUnit};
    }
    if (k < 0) {
        result.decimals = -k > kMaxDecimals ? kMaxDecimals : -k;
    }
    return result;
}

}  // namespace

int32_t PlotRoundingExponent(double lower, double upper) {
    if (!(upper > lower) || !std::isfinite(upper - lower)) {
        return 0;
    }
    return static_cast<int32_t>(RoundHalfUp(std::log10(upper - lower))) - 1;
}

double RoundHalfUp(double x) {
    const double below = std::floor(x);
    return x - below - 0.5 < 0.0 ? below : std::ceil(x);
}

int32_t SetViewRanges(PlotView& view, double xmin, double xmax, double ymin, double ymax, double zmin,
                      double zmax) {
    if (!IsFiniteRange(xmin, xmax) || !IsFiniteRange(ymin, ymax) || !IsFiniteRange(zmin, zmax)) {
        return -1;
    }
    // Allocate first, so that running out of memory leaves the record as it was.
    double* newTables[3] = {};
    for (double*& table : newTables) {
        table = MakeOwnedArray<double>(kTicksPerAxis);
    }
    if (newTables[0] == nullptr || newTables[1] == nullptr || newTables[2] == nullptr) {
        for (double*& table : newTables) {
            ReleaseOwnedArray(table);
        }
        return -1;
    }

    view.requested[kPlotAxisX] = {xmin, xmax};
    view.requested[kPlotAxisY] = {ymin, ymax};
    view.requested[kPlotAxisZ] = {zmin, zmax};

    int32_t decimals[3] = {};
    for (int32_t axis = 0; axis < 3; ++axis) {
        const AxisRounding rounding = RoundAxis(view.requested[axis].min, view.requested[axis].max);
        view.rounded[axis] = rounding.rounded;
        decimals[axis] = rounding.decimals;
    }

    view.colourMax = static_cast<float>(view.rounded[kPlotAxisZ].max);
    view.colourMin = static_cast<float>(view.rounded[kPlotAxisZ].min);
    for (int32_t axis = 0; axis < 3; ++axis) {
        view.centres[axis] = (view.rounded[axis].min + view.rounded[axis].max) * 0.5;
    }

    const double extentX = view.boxXMax - view.boxXMin;
    const double extentY = view.boxYMax - view.boxYMin;
    const double extentZ = view.boxZMax - view.boxZMin;
    view.cameraDistance = view.distanceFactor * std::sqrt(extentZ * extentZ + extentX * extentX + extentY * extentY);

    PlaceViewAxes(view);

    for (int32_t axis = 0; axis < 3; ++axis) {
        const double lower = view.rounded[axis].min;
        const double upper = view.rounded[axis].max;
        double middle = (lower + upper) * 0.5;
        if (axis == kPlotAxisY && lower * upper < 0.0) {
            middle = 0.0;   // a y span crossing zero shows its zero
        }
        double* table = newTables[axis];
        table[0] = lower;
        table[1] = middle;
        table[2] = upper;
        ReleaseOwnedArray(view.tickTables[axis]);
        view.tickTables[axis] = table;
        view.tickCounts[axis] = kTicksPerAxis;

        char* format = view.labelFormats[axis];
        format[0] = '%';
        format[1] = '.';
        format[2] = static_cast<char>('0' + decimals[axis]);
        format[3] = 'f';
        format[4] = '\0';
    }
    return 0;
}

void PlaceViewAxes(PlotView& view) {
    view.sinAz = std::fabs(std::cos(kPlotQuarterTurn - view.azimuth));
    view.cosEl = std::fabs(std::sin(kPlotQuarterTurn - view.elevation));
    view.cosAz = std::fabs(std::sin(kPlotQuarterTurn - view.azimuth));

    view.edgeXY = view.boxYMin;
    view.edgeXZ = view.boxZMin;
    view.edgeYX = view.boxXMin;
    view.edgeYY = view.boxYMin;
    view.edgeZX = view.boxXMax;
    view.edgeZZ = view.boxZMin;
}
