// Limits, ticks and label formats of a plot.
#include <cmath>
#include <new>

#include "plot/plot_window.h"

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

int32_t PlotWindow::SetRanges(double xmin, double xmax, double ymin, double ymax, double zmin,
                              double zmax) {
    std::lock_guard<std::mutex> guard(recordLock);
    return SetRangesWithLockHeld(xmin, xmax, ymin, ymax, zmin, zmax);
}

int32_t PlotWindow::SetRangesWithLockHeld(double xmin, double xmax, double ymin, double ymax,
                                          double zmin, double zmax) {
    if (!IsFiniteRange(xmin, xmax) || !IsFiniteRange(ymin, ymax) || !IsFiniteRange(zmin, zmax)) {
        return -1;
    }
    // Allocate first, so that running out of memory leaves the record as it was.
    double* newTables[3] = {};
    for (double*& table : newTables) {
        table = new (std::nothrow) double[kTicksPerAxis];
    }
    if (newTables[0] == nullptr || newTables[1] == nullptr || newTables[2] == nullptr) {
        for (double* table : newTables) {
            delete[] table;
        }
        return -1;
    }

    requested[kPlotAxisX] = {xmin, xmax};
    requested[kPlotAxisY] = {ymin, ymax};
    requested[kPlotAxisZ] = {zmin, zmax};

    int32_t decimals[3] = {};
    for (int32_t axis = 0; axis < 3; ++axis) {
        const AxisRounding rounding = RoundAxis(requested[axis].min, requested[axis].max);
        rounded[axis] = rounding.rounded;
        decimals[axis] = rounding.decimals;
    }

    colourMax = static_cast<float>(rounded[kPlotAxisZ].max);
    colourMin = static_cast<float>(rounded[kPlotAxisZ].min);
    for (int32_t axis = 0; axis < 3; ++axis) {
        centres[axis] = (rounded[axis].min + rounded[axis].max) * 0.5;
    }

    const double extentX = boxXMax - boxXMin;
    const double extentY = boxYMax - boxYMin;
    const double extentZ = boxZMax - boxZMin;
    cameraDistance = distanceFactor * std::sqrt(extentZ * extentZ + extentX * extentX + extentY * extentY);

    PlaceAxes();

    for (int32_t axis = 0; axis < 3; ++axis) {
        const double lower = rounded[axis].min;
        const double upper = rounded[axis].max;
        double middle = (lower + upper) * 0.5;
        if (axis == kPlotAxisY && lower * upper < 0.0) {
            middle = 0.0;   // a y span crossing zero shows its zero
        }
        double* table = newTables[axis];
        table[0] = lower;
        table[1] = middle;
        table[2] = upper;
        delete[] tickTables[axis];
        tickTables[axis] = table;
        tickCounts[axis] = kTicksPerAxis;

        char* format = labelFormats[axis];
        format[0] = '%';
        format[1] = '.';
        format[2] = static_cast<char>('0' + decimals[axis]);
        format[3] = 'f';
        format[4] = '\0';
    }
    return 0;
}

void PlotWindow::PlaceAxes() {
    sinAz = std::fabs(std::cos(kPlotQuarterTurn - azimuth));
    cosEl = std::fabs(std::sin(kPlotQuarterTurn - elevation));
    cosAz = std::fabs(std::sin(kPlotQuarterTurn - azimuth));

    edgeXY = boxYMin;
    edgeXZ = boxZMin;
    edgeYX = boxXMin;
    edgeYY = boxYMin;
    edgeZX = boxXMax;
    edgeZZ = boxZMin;
}
