// Plot windows: 3D waterfall plots of a PlotSeries inside a labelled axes
// box, each window served by a plot thread of its own that creates the
// window, owns its GL context and performs every paint.
//
// Threads. Owners (host thread: graph panel, property and database
// handlers, the dialog's refresh timer) call Start, AttachSeries,
// SetAxisTitles, SetRanges, DrawAxes (box only), the refresh operations and
// Stop. Everything else runs on the plot thread. Owner updates and every
// paint take `recordLock`, so a reconfiguration never overlaps a frame; the
// lock is never held while waiting for the plot thread. Series values reach
// a frame through the series' own wait-free hand-over (plot_series.h): the
// audio thread calls PlotSeries::Publish and never touches a window.
//
// The computations (limits, ticks, box, tick and label placement, colour
// map, camera, visible range, rotation) need no window and no GL context;
// the GL operations only issue what they return.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "platform/tqwin.h"
#include "plot/plot_series.h"

// Private window messages (application range).
constexpr UINT WM_PLOT_EXIT = WM_APP + 1;         // 0x8001: the plot thread ends after it
constexpr UINT WM_PLOT_REFRESH = WM_APP + 0x80;   // 0x8080: invalidate and paint at once

// Longest wait of PlotWindow::Stop for the plot thread.
constexpr DWORD kPlotStopWaitMs = 2000;

// Constants of the view, as the engine uses them.
constexpr double kPlotHalfTurn = 3.1415926536;
constexpr double kPlotFullTurn = 6.2831853072;
constexpr double kPlotQuarterTurn = 1.5707963268;
constexpr double kPlotElevationLimit = 1.0471975512;   // 60 degrees

// Halves go up: floor(x) when x - floor(x) - 0.5 < 0, otherwise ceil(x).
double RoundHalfUp(double x);

// The exponent k of the decimal step 10^k that an axis from lower to upper
// is widened to: RoundHalfUp(log10(upper - lower)) - 1, one decade below
// the span's nearest power of ten; 0 for equal (or unusable) limits.
int32_t PlotRoundingExponent(double lower, double upper);

// The font a window draws its texts with; the window copies both fields.
struct PlotFont {
    char face[256] = {};   // at most 254 characters are used
    int32_t points = 0;
};

// The jet colour map: count entries, each an (red, green, blue) triple of
// floats in 0..1 for the k-th of count equal slices of the value range.
struct ColourMap {
    int32_t count = 0;
    float** entries = nullptr;   // count pointers, each to 3 floats

    // Frees any entries, then builds m entries by the jet rule. m of 0 or
    // less leaves the map empty, so does running out of memory.
    // [plot thread]
    void Build(int32_t m);
    // Frees each entry, then the entry array; count := 0.
    void Release();
    // Entry of a value: trunc((value - colourMin) / (colourMax - colourMin)
    // * count), below 0 (or not a number) the first entry, count or more the
    // last; equal colourMin and colourMax give the first entry. Null for an
    // empty map.
    const float* Lookup(double value, float colourMin, float colourMax) const;
};

struct PlotLimits {
    double min = 0.0;
    double max = 0.0;
};

struct PlotVec3 {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
};

struct PlotSegment {
    PlotVec3 from;
    PlotVec3 to;
};

// A text drawn at a raster position (left end on the baseline).
struct PlotTextItem {
    PlotVec3 at;
    char text[256] = {};
};

// Everything the axes drawing issues, in scene coordinates.
struct PlotAxesLayout {
    PlotSegment boxEdges[12];
    double tickLengthX = 0.0;
    double tickLengthY = 0.0;
    double tickLengthZ = 0.0;
    int32_t zLabelsAlongSceneZ = 0;   // 1: z ticks and labels offset along scene Z
    int32_t tickCount = 0;
    PlotSegment ticks[9];
    int32_t textCount = 0;
    PlotTextItem texts[12];           // tick labels and titles: x, then y, then z
};

// The part of a series inside the rounded x and y limits.
struct PlotVisibleRange {
    int32_t iFirst = 0;          // first x index with x >= x rounded min, nx when none
    int32_t iLast = -1;          // last x index with x <= x rounded max, -1 when none
    int32_t jFirst = 0;
    int32_t jLast = -1;
    int32_t curtains = 0;        // iLast - iFirst + 1 when anything is drawn, else 0
    int32_t cellsPerCurtain = 0; // jLast - jFirst when anything is drawn, else 0
};

// One waterfall cell: the quad (and its outline) through four corners in
// drawing order, floor at Z0, floor at Z1, value q at Z1, value p at Z0,
// with the colour of each corner.
struct PlotCell {
    PlotVec3 corners[4];
    const float* colours[4] = {};
};

// Data axes: x (series x), y (series y), z (values).
enum PlotAxis : int32_t { kPlotAxisX = 0, kPlotAxisY = 1, kPlotAxisZ = 2 };

// What a plot window and its thread share; the thread keeps it (and its
// window, device context and GL context) when Stop gives up waiting.
struct PlotThreadLink;

struct PlotWindow {
    HINSTANCE module = nullptr;
    HWND window = nullptr;                 // set on the plot thread at WM_CREATE
    HWND parent = nullptr;
    HANDLE thread = nullptr;
    DWORD threadId = 0;
    HDC dc = nullptr;                      // GetDC of the window, kept for its life
    HGLRC glContext = nullptr;

    double distanceFactor = 0.0;   // multiplies the box diagonal
    double cameraDistance = 0.0;   // eye distance from the origin, scene units
    double azimuth = 0.0;          // radians
    double elevation = 0.0;        // radians
    PlotVec3 eye;                  // last camera given to gluLookAt
    PlotVec3 centre;
    PlotVec3 up;

    // View factors for tick placement.
    double sinAz = 0.0;
    double cosEl = 0.0;
    double cosAz = 0.0;
    // Box edges that carry the axes: x axis at (scene Y, scene Z) =
    // (edgeXY, edgeXZ), y axis at (scene X, scene Y) = (edgeYX, edgeYY),
    // z axis at (scene X, scene Z) = (edgeZX, edgeZZ).
    double edgeXY = 0.0;
    double edgeXZ = 0.0;
    double edgeYX = 0.0;
    double edgeYY = 0.0;
    double edgeZX = 0.0;
    double edgeZZ = 0.0;

    PlotLimits requested[3];   // per data axis, as last accepted by SetRanges
    PlotLimits rounded[3];     // widened outward to a decimal step
    double centres[3] = {};    // (rounded min + rounded max) * 0.5

    // Box in scene coordinates and the scale factors mapping data into it:
    // scene X from data x, scene Y from the values (z), scene Z from data y.
    double boxXMin = 0.0;
    double boxXMax = 0.0;
    double scaleX = 0.0;
    double boxYMin = 0.0;
    double boxYMax = 0.0;
    double scaleY = 0.0;
    double boxZMin = 0.0;
    double boxZMax = 0.0;
    double scaleZ = 0.0;

    int32_t tickCounts[3] = {};
    double* tickTables[3] = {};   // owned, tickCounts[axis] doubles each
    char labelFormats[3][5] = {}; // "%.Df"

    char className[255] = {};
    char xTitle[255] = {};        // empty: no title
    char yTitle[255] = {};
    char zTitle[255] = {};

    uint32_t dragging = 0;        // nonzero while the left button drags
    int32_t previousMouseX = 0;
    int32_t previousMouseY = 0;
    int32_t currentMouseX = 0;
    int32_t currentMouseY = 0;

    uint32_t fontListBase = 0;    // first of 96 display lists, characters 32 to 127
    ColourMap* colourMap = nullptr;   // owned
    float colourMax = 0.0f;
    float colourMin = 0.0f;

    int32_t width = 0;            // client size, pixels
    int32_t height = 0;
    int32_t x = 0;                // position in the parent's client area
    int32_t y = 0;

    std::atomic<int32_t> busy{0}; // 1 while Render draws a frame; owners read it
    std::atomic<uint32_t> framesDrawn{0};   // frames Render has finished (diagnostics)

    char fontFace[256] = {};
    int32_t fontPoints = 0;

    PlotSeries* series = nullptr; // attached, not owned

    // Taken by every owner update and by every paint. An owner that rewrites
    // the x or y positions of an attached series holds it while it does.
    std::mutex recordLock;
    PlotThreadLink* link = nullptr;   // from Start to Stop

    // --- Owner side [owner thread] ---

    // Initialises the record, copies className and the font (at most 254
    // characters each) and starts the plot thread, which creates the window.
    // Returns at once.
    void Start(HWND parentWindow, int32_t left, int32_t top, int32_t clientWidth,
               int32_t clientHeight, const PlotFont& font, const char* windowClassName);
    // Tells the plot thread to end (also before it has made its window),
    // waits for it at most 2000 ms and frees what the window holds. When the
    // thread is still running then, Stop says so on the debugger output,
    // waits only for the message the thread is handling, and leaves the
    // window, its device context and GL context to the thread, which frees
    // them when it ends; from then on the thread no longer touches the
    // record. Leaves the attached series alone.
    void Stop();
    // Sets (or, with null, clears) the series the next paint draws.
    void AttachSeries(PlotSeries* newSeries);
    // Copies the three titles (at most 254 characters each; null: empty).
    void SetAxisTitles(const char* x, const char* y, const char* z);
    // Accepts six limits and derives rounded limits, centres, colour range,
    // camera distance, view factors, axis edges, tick tables and label
    // formats. Returns 0, or -1 (record unchanged) when a minimum exceeds its
    // maximum or a limit is not finite. [owner thread or plot thread]
    int32_t SetRanges(double xmin, double xmax, double ymin, double ymax, double zmin, double zmax);
    // The axes of a frame; on a thread without a current GL context (an
    // owner's) only its box computation. Locks.
    void DrawAxes();
    // Posts WM_PLOT_REFRESH.
    void PostRefresh();
    // The plot's window once the plot thread has made it, else null.
    HWND WindowHandle() const;
    // Posts WM_PLOT_REFRESH unless a frame is being drawn ("PLOT abort\n").
    void RequestRefresh();

    // --- Computations (the caller holds recordLock where owners race) ---

    int32_t SetRangesWithLockHeld(double xmin, double xmax, double ymin, double ymax, double zmin,
                                  double zmax);
    // View factors from the current angles, axis edges from the current box.
    void PlaceAxes();
    // Box corners for the client aspect and the scale factors; locks.
    void UpdateBox();
    void UpdateBoxWithLockHeld();
    // Scale factors from the rounded limits and the client aspect.
    void UpdateScales();
    // Box edges, ticks, labels and titles for the current record.
    void LayoutAxes(PlotAxesLayout* layout) const;
    // Camera distance, eye, centre and up from the angles and the box.
    void PlaceCamera();
    // The visible part of a series against the rounded limits.
    PlotVisibleRange FindVisibleRange(const PlotSeries* shown) const;
    // Corners and colours of the cell at x index i, y index j (j + 1 < ny).
    void ComputeCell(const PlotSeries* shown, const double* values, int32_t i, int32_t j,
                     PlotCell* cell) const;
    // Scene coordinates of data positions and values.
    double SceneX(double dataX) const { return (dataX - centres[kPlotAxisX]) * scaleX; }
    double SceneY(double value) const { return (value - centres[kPlotAxisZ]) * scaleY; }
    double SceneZ(double dataY) const { return (dataY - centres[kPlotAxisY]) * scaleZ; }
    // Turns the view by a drag step (client pixels); locks. [plot thread]
    void Rotate(int32_t prevX, int32_t prevY, int32_t curX, int32_t curY);
    // The default view of a new context: distanceFactor, cameraDistance,
    // angles, dragging and fontListBase.
    void ResetView();
    // Frees the tick tables (marked absent) and the colour map.
    void ReleaseTables();
    // Fields as Start sets them, before the thread exists.
    void InitRecord(HWND parentWindow, int32_t left, int32_t top, int32_t clientWidth,
                    int32_t clientHeight, const PlotFont& font, const char* windowClassName);
    // Formats like printf into a 256-character buffer, cut to 255
    // characters; a missing format gives an empty text. Returns the length.
    static int32_t FormatText(char (&text)[256], const char* format, ...)
        __attribute__((format(printf, 2, 3)));

    // --- Plot thread side (GL, window, messages) [plot thread] ---

    // WM_CREATE work: record the window, device context, pixel format, GL
    // context (current on this thread for the window's life), InitGL.
    void CreateContext(HWND newWindow);
    // Default view, GL state, font, colour map, projection.
    void InitGL(int32_t clientWidth, int32_t clientHeight);
    // Display lists fontListBase .. + 95 with the glyphs of characters 32 to 127.
    void BuildFont(const char* face, int32_t points);
    // Viewport and projection for the client size (nothing for a height of 0
    // or less), then the box and the limits again. Locks.
    void Resize(int32_t clientWidth, int32_t clientHeight);
    // Limits again for the current view, then a frame. Locks.
    void Paint();
    // One frame: camera, waterfall, axes, swap. The caller holds recordLock.
    void Render();
    // DrawAxes with recordLock held.
    void DrawAxesWithLockHeld();
    // Text at the current raster position in the bitmap font.
    void PrintText(const char* format, ...) __attribute__((format(printf, 2, 3)));
};

// Thread entry (parameter: the window's PlotThreadLink) and window procedure
// of the plot thread. [plot thread]
DWORD PlotThreadProc(LPVOID threadLink);
LRESULT PlotWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Pixel format of a window's device context; true on success, otherwise
// after a message box. [plot thread]
bool SetupPixelFormat(HDC dc);
