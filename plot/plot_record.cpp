// The plot window record: owner updates under the record's lock, the
// drag rotation, release and the record's start state, none of which needs
// a window.
#include "plot/plot_window.h"

// Changes the record that the drawing code reads: the setters take recordLock, then store a value
// or pass the view on to a function that works on it. InitRecord puts the record into its start
// state and uses ReleaseTables to free what an earlier use left behind. Series and readout values
// are held by pointer, so they must outlive their use here.
void PlotWindow::AttachSeries(PlotSeries* newSeries) {
    std::lock_guard<std::mutex> guard(recordLock);
    series = newSeries;
}

void PlotWindow::SetStyle(int32_t style, int32_t topReserve) {
    std::lock_guard<std::mutex> guard(recordLock);
    mapStyle = style != 0 ? 1 : 0;
    mapTopReserve = topReserve;
}

// Either pointer may be null, and the readout then leaves that part out.
void PlotWindow::SetReadout(const std::atomic<float>* latestDeg, const std::atomic<float>* trackedDeg) {
    std::lock_guard<std::mutex> guard(recordLock);
    readoutLatest = latestDeg;
    readoutTracked = trackedDeg;
}

void PlotWindow::SetAxisTitles(const char* x, const char* y, const char* z) {
    std::lock_guard<std::mutex> guard(recordLock);
    CopyPlotText(view.xTitle, x);
    CopyPlotText(view.yTitle, y);
    CopyPlotText(view.zTitle, z);
}

// Returns 0, or -1 with the view unchanged when a range is reversed or not finite, or when memory
// runs out.
int32_t PlotWindow::SetRanges(double xmin, double xmax, double ymin, double ymax, double zmin,
                              double zmax) {
    std::lock_guard<std::mutex> guard(recordLock);
    return SetViewRanges(view, xmin, xmax, ymin, ymax, zmin, zmax);
}

void PlotWindow::UpdateBox() {
    std::lock_guard<std::mutex> guard(recordLock);
    UpdateViewBox(view);
}

void PlotWindow::Rotate(int32_t prevX, int32_t prevY, int32_t curX, int32_t curY) {
    std::lock_guard<std::mutex> guard(recordLock);
    RotateView(view, prevX, prevY, curX, curY);
}

// Takes no lock itself: InitRecord calls it with recordLock held, and locking a std::mutex twice
// on one thread is not allowed.
void PlotWindow::ReleaseTables() {
    ReleaseViewTables(view);
    ReleasePlotMesh(mesh);
    TqFreeGlyphBitmaps(&textGlyphs);
    ReleasePlotTextCanvas(textCanvas);
}

void PlotWindow::InitRecord(HWND parentWindow, int32_t left, int32_t top, int32_t clientWidth,
                            int32_t clientHeight, const PlotFont& font, const char* windowClassName) {
    std::lock_guard<std::mutex> guard(recordLock);
    window = nullptr;
    parent = parentWindow;
    thread = nullptr;
    threadId = 0;
    dc = nullptr;
    glContext = nullptr;
    // Must come before the view is reset, which would lose the pointers to its tick tables.
    ReleaseTables();
    view = PlotView{};
    view.width = clientWidth;
    view.height = clientHeight;
    CopyPlotText(className, windowClassName);
    dragging = 0;
    previousMouseX = previousMouseY = currentMouseX = currentMouseY = 0;
    fontListBase = 0;
    x = left;
    y = top;
    busy.store(0);
    CopyPlotText(fontFace, font.face);
    fontPoints = font.points;
    series = nullptr;
}
