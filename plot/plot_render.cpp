// GL drawing of a frame: the waterfall, the axes box and the texts, as laid
// out by the computations of the record. [plot thread]
#include <GL/gl.h>
#include <GL/glu.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "plot/plot_window.h"

namespace {

void Vertex(const PlotVec3& point) { glVertex3d(point.x, point.y, point.z); }

void Segment(const PlotSegment& segment) {
    glBegin(GL_LINES);
    Vertex(segment.from);
    Vertex(segment.to);
    glEnd();
}

void Colour(const float* rgb) {
    if (rgb != nullptr) {
        glColor3fv(rgb);
    }
}

// Each character c is drawn by list listBase + c - 32.
void CallTextLists(uint32_t listBase, const char* text, int32_t length) {
    glPushAttrib(GL_LIST_BIT);
    glListBase(listBase - 32u);
    glCallLists(length, GL_UNSIGNED_BYTE, text);
    glPopAttrib();
}

}  // namespace

void PlotWindow::PrintText(const char* format, ...) {
    if (format == nullptr) {
        return;
    }
    char text[256];
    va_list arguments;
    va_start(arguments, format);
    const int written = std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    if (written <= 0) {
        return;
    }
    CallTextLists(fontListBase, text, static_cast<int32_t>(std::strlen(text)));
}

void PlotWindow::DrawAxes() {
    std::lock_guard<std::mutex> guard(recordLock);
    DrawAxesWithLockHeld();
}

void PlotWindow::DrawAxesWithLockHeld() {
    UpdateViewBox(view);
    if (wglGetCurrentContext() == nullptr) {
        return;   // an owner's thread: the box is all there is to do
    }
    PlotAxesLayout layout;
    LayoutViewAxes(view, &layout);
    for (const PlotSegment& edge : layout.boxEdges) {
        glColor3f(1.0f, 1.0f, 1.0f);
        Segment(edge);
    }
    glColor3f(1.0f, 1.0f, 1.0f);
    for (int32_t n = 0; n < layout.tickCount; ++n) {
        Segment(layout.ticks[n]);
    }
    for (int32_t n = 0; n < layout.textCount; ++n) {
        const PlotTextItem& item = layout.texts[n];
        glRasterPos3d(item.at.x, item.at.y, item.at.z);
        CallTextLists(fontListBase, item.text, static_cast<int32_t>(std::strlen(item.text)));
    }
}

void PlotWindow::Render() {
    if (mapStyle != 0) {
        RenderMap();
        return;
    }
    busy.store(1);
    UpdateViewScales(view);
    glMatrixMode(GL_MODELVIEW);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glLoadIdentity();
    glPushMatrix();
    PlaceViewCamera(view);
    const PlotVec3& eye = view.eye;
    const PlotVec3& centre = view.centre;
    const PlotVec3& up = view.up;
    gluLookAt(eye.x, eye.y, eye.z, centre.x, centre.y, centre.z, up.x, up.y, up.z);

    const PlotVisibleRange range = FindVisibleRange(view, series);
    const double* values = range.curtains > 0 ? PlotSeries::ReadSnapshot(series) : nullptr;
    // Cells a few pixels across would be all outline in dark grey: their
    // outline takes the cell's own colour, darkened, so peaks keep theirs.
    const bool denseMesh = range.curtains > 0 && range.cellsPerCurtain > 0 &&
                           (view.width < kPlotMinMeshCellPixels * range.curtains ||
                            view.height < kPlotMinMeshCellPixels * range.cellsPerCurtain);
    if (values != nullptr) {
        PlotCell cell;
        for (int32_t l = 0; l < range.curtains; ++l) {
            for (int32_t c = 0; c < range.cellsPerCurtain; ++c) {
                ComputeCell(view, series, values, range.iFirst + l, range.jFirst + c, &cell);
                glBegin(GL_QUADS);
                Colour(cell.colours[0]);
                Vertex(cell.corners[0]);
                Vertex(cell.corners[1]);
                Colour(cell.colours[2]);
                Vertex(cell.corners[2]);
                Colour(cell.colours[3]);
                Vertex(cell.corners[3]);
                glEnd();
                if (denseMesh && cell.colours[3] != nullptr)
                    glColor3f(kPlotDenseMeshShade * cell.colours[3][0], kPlotDenseMeshShade * cell.colours[3][1],
                              kPlotDenseMeshShade * cell.colours[3][2]);
                else
                    glColor4f(0.1f, 0.1f, 0.1f, 0.1f);   // blending is off: dark grey
                glBegin(GL_LINE_LOOP);
                for (const PlotVec3& corner : cell.corners) {
                    Vertex(corner);
                }
                glEnd();
            }
        }
    }

    DrawAxesWithLockHeld();
    glPopMatrix();
    glFlush();
    SwapBuffers(dc);
    framesDrawn.fetch_add(1);
    busy.store(0);
}
