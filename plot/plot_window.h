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
// The view (limits, ticks, box, tick and label placement, colour map,
// camera, visible range, rotation) is a plain record of its own, computed
// without a window (plot_view.h); the GL operations (plot_render.cpp) only
// issue what it gives. plot_record.cpp holds the owner updates,
// plot_window.cpp the plot thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "platform/tqwin.h"
#include "plot/plot_labels.h"
#include "plot/plot_mesh.h"
#include "plot/plot_series.h"
#include "plot/plot_text_canvas.h"
#include "plot/plot_view.h"

// Private window messages (application range).
constexpr UINT WM_PLOT_EXIT = WM_APP + 1;         // 0x8001: the plot thread ends after it
constexpr UINT WM_PLOT_REFRESH = WM_APP + 0x80;   // 0x8080: invalidate and paint at once

// Longest wait of PlotWindow::Stop for the plot thread.
constexpr DWORD kPlotStopWaitMs = 2000;

// The font a window draws its texts with; the window copies both fields and
// draws in the face at a size that follows its client size (points is kept
// as given).
struct PlotFont {
    char face[256] = {};   // at most 254 characters are used
    int32_t points = 0;
};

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

    // Camera, box, limits, ticks, titles and colours; under recordLock.
    PlotView view;

    char className[255] = {};

    uint32_t dragging = 0;        // nonzero while the left button drags
    int32_t previousMouseX = 0;
    int32_t previousMouseY = 0;
    int32_t currentMouseX = 0;
    int32_t currentMouseY = 0;

    uint32_t fontListBase = 0;    // first of 96 display lists, characters 32 to 127

    int32_t x = 0;                // position in the parent's client area
    int32_t y = 0;

    std::atomic<int32_t> busy{0}; // 1 while Render draws a frame; owners read it
    std::atomic<uint32_t> framesDrawn{0};   // frames Render has finished (diagnostics)

    char fontFace[256] = {};
    int32_t fontPoints = 0;

    PlotSeries* series = nullptr; // attached, not owned
    PlotMesh mesh;                // the waterfall's cells as last drawn; plot thread

    // Map style (SetStyle) and the estimate it shows (SetReadout); under recordLock.
    int32_t mapStyle = 0;                                  // 0 waterfall, 1 map
    int32_t mapTopReserve = 0;                             // pixels covered at the top
    const std::atomic<float>* readoutLatest = nullptr;     // degrees, NaN: none; not owned
    const std::atomic<float>* readoutTracked = nullptr;
    int32_t fontPixels = 0;                                // the bitmap font's em height
    PlotTextMetrics textMetrics;                           // of the bitmap font [plot thread]
    TqGlyphBitmaps textGlyphs = {};                        // the bitmap font's glyphs [plot thread]
    PlotTextCanvas textCanvas;                             // the axes' texts of a frame [plot thread]
    PlotAxesLayout lastAxesLayout;                         // the axes of the last frame; under recordLock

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
    // 0: the waterfall; 1: the history as a flat time x azimuth map,
    // newest at the right. Locks.
    // topReserve: pixels at the top the owner covers (a caption), where
    // neither the map nor any axis text goes. Locks.
    void SetStyle(int32_t style, int32_t topReserve);
    // In map style, the estimates shown above the map as numbers (null:
    // none); they must outlive the window's use of them. Locks.
    void SetReadout(const std::atomic<float>* latestDeg, const std::atomic<float>* trackedDeg);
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

    // --- Record [owner thread or plot thread] ---

    // Turns the view by a drag step (client pixels); locks. [plot thread]
    void Rotate(int32_t prevX, int32_t prevY, int32_t curX, int32_t curY);
    // Box corners for the client aspect and the scale factors; locks.
    void UpdateBox();
    // Frees the view's tick tables and colour map.
    void ReleaseTables();
    // Fields as Start sets them, before the thread exists.
    void InitRecord(HWND parentWindow, int32_t left, int32_t top, int32_t clientWidth,
                    int32_t clientHeight, const PlotFont& font, const char* windowClassName);

    // --- Plot thread side (GL, window, messages) [plot thread] ---

    // WM_CREATE work: record the window, device context, pixel format, GL
    // context (current on this thread for the window's life), InitGL.
    void CreateContext(HWND newWindow);
    // Default view, GL state, font, colour map, projection.
    void InitGL(int32_t clientWidth, int32_t clientHeight);
    // Display lists fontListBase .. + 95 with the glyphs of characters 32 to
    // 127 at an em height in pixels, the same glyphs as bitmaps
    // (textGlyphs) and their measures (textMetrics). The
    // text follows the client size (PlotTextPixelsFor), not fontPoints.
    void BuildFont(const char* face, int32_t emPixels);
    // Viewport and projection for the client size (nothing for a height of 0
    // or less), the font for that size, then the box and the limits again.
    // Locks.
    void Resize(int32_t clientWidth, int32_t clientHeight);
    // Limits again for the current view, then a frame. Locks.
    void Paint();
    // The view's current limits again (the box may have changed). The
    // caller holds recordLock.
    void ReapplyRangesWithLockHeld();
    // One frame: camera, waterfall, axes, swap (map style: RenderMap). The
    // caller holds recordLock.
    void Render();
    // One map-style frame: the map, its labels, the readout, swap. The
    // caller holds recordLock.
    void RenderMap();
    // DrawAxes with recordLock held.
    void DrawAxesWithLockHeld();
    // Text at the current raster position in the bitmap font.
    void PrintText(const char* format, ...) __attribute__((format(printf, 2, 3)));
};

// Thread entry (parameter: the window's PlotThreadLink) and window procedure
// of the plot thread. [plot thread]
DWORD PlotThreadProc(LPVOID threadLink);
LRESULT PlotWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// The texts of a layout marked drawn, each at the raster position of its
// point plus its shift, with the current colour and state: glyph by glyph
// through the font's display lists (first + c - 32 draws character c), or
// stamped from `glyphs` into `canvas` (sized width x height, the window)
// and drawn as one bitmap, which gives the same pixels; without glyphs or
// canvas memory, through the lists. [plot thread, with its context current]
void DrawPlotTextsByLists(const PlotAxesLayout& layout, uint32_t fontListBase);
void DrawPlotTexts(const PlotAxesLayout& layout, const TqGlyphBitmaps& glyphs, PlotTextCanvas& canvas, int32_t width,
                   int32_t height, uint32_t fontListBase);
// Pixel format of a window's device context; true on success, otherwise
// after a message box. [plot thread]
bool SetupPixelFormat(HDC dc);
