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

// All quads in one call, then all outlines in one; the colours come with
// the vertices.
void DrawMesh(const PlotMesh& mesh) {
    if (mesh.cells <= 0) {
        return;
    }
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_COLOR_ARRAY);
    glVertexPointer(3, GL_FLOAT, 0, mesh.quadPositions);
    glColorPointer(4, GL_FLOAT, 0, mesh.quadColours);
    glDrawArrays(GL_QUADS, 0, 4 * mesh.cells);
    glColorPointer(4, GL_FLOAT, 0, mesh.lineColours);
    glDrawElements(GL_LINES, 8 * mesh.cells, GL_UNSIGNED_INT, mesh.lineIndices);
    glDisableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
}

// Each character c is drawn by list listBase + c - 32.
void CallTextLists(uint32_t listBase, const char* text, int32_t length) {
    glPushAttrib(GL_LIST_BIT);
    glListBase(listBase - 32u);
    glCallLists(length, GL_UNSIGNED_BYTE, text);
    glPopAttrib();
}

// GL's current raster position in window pixels; false while it is not
// valid (glBitmap then draws nothing).
bool CurrentRaster(GLfloat* raster) {
    GLboolean valid = GL_FALSE;
    glGetBooleanv(GL_CURRENT_RASTER_POSITION_VALID, &valid);
    if (valid == GL_FALSE) return false;
    glGetFloatv(GL_CURRENT_RASTER_POSITION, raster);
    return true;
}

// The raster position of a text: its point, then its shift in pixels.
bool PlaceRaster(const PlotTextItem& item, GLfloat* raster) {
    glRasterPos3d(item.at.x, item.at.y, item.at.z);
    if (item.shiftX != 0 || item.shiftY != 0) {
        glBitmap(0, 0, 0.0f, 0.0f, static_cast<GLfloat>(item.shiftX), static_cast<GLfloat>(item.shiftY), nullptr);
    }
    return CurrentRaster(raster);
}

}  // namespace

void DrawPlotTextsByLists(const PlotAxesLayout& layout, uint32_t fontListBase) {
    glPushAttrib(GL_LIST_BIT);
    glListBase(fontListBase - 32u);
    GLfloat raster[4] = {};
    for (int32_t n = 0; n < layout.textCount; ++n) {
        const PlotTextItem& item = layout.texts[n];
        if (item.drawn == 0) continue;
        PlaceRaster(item, raster);
        glCallLists(static_cast<GLsizei>(std::strlen(item.text)), GL_UNSIGNED_BYTE, item.text);
    }
    glPopAttrib();
}

// GL places each text (raster position and shift); its glyphs go into the
// frame's text picture, drawn with one glBitmap from the window's origin.
void DrawPlotTexts(const PlotAxesLayout& layout, const TqGlyphBitmaps& glyphs, PlotTextCanvas& canvas,
                   int32_t width, int32_t height, uint32_t fontListBase) {
    if (glyphs.glyphs == nullptr || !SizePlotTextCanvas(canvas, width, height)) {
        DrawPlotTextsByLists(layout, fontListBase);
        return;
    }
    GLfloat raster[4] = {};
    int32_t lastPlaced = -1;
    for (int32_t n = 0; n < layout.textCount; ++n) {
        const PlotTextItem& item = layout.texts[n];
        if (item.drawn == 0 || !PlaceRaster(item, raster)) continue;
        StampPlotText(canvas, glyphs, raster[0], raster[1], item.text);
        lastPlaced = n;
    }
    if (canvas.inked == 0) return;
    // Drawing needs a valid raster position: the last placed text's.
    if (!CurrentRaster(raster) && !PlaceRaster(layout.texts[lastPlaced], raster)) return;
    glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
    glPixelStorei(GL_UNPACK_LSB_FIRST, GL_FALSE);
    glBitmap(0, 0, 0.0f, 0.0f, -raster[0], -raster[1], nullptr);   // exactly to the origin
    glBitmap(canvas.width, canvas.height, 0.0f, 0.0f, 0.0f, 0.0f, canvas.bits);
    glPopClientAttrib();
}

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
    PlotAxesLayout& layout = lastAxesLayout;
    LayoutViewAxes(view, &layout);
    PlaceAxesTexts(view, textMetrics, mapTopReserve, &layout);
    // The box edges and ticks, white, as one run of segments; the labels
    // as one picture.
    glColor3f(1.0f, 1.0f, 1.0f);
    glBegin(GL_LINES);
    for (const PlotSegment& edge : layout.boxEdges) {
        Vertex(edge.from);
        Vertex(edge.to);
    }
    for (int32_t n = 0; n < layout.tickCount; ++n) {
        Vertex(layout.ticks[n].from);
        Vertex(layout.ticks[n].to);
    }
    glEnd();
    // Texts are placed clear of the box and each other and drawn over the
    // surface, so none is hidden.
    glDisable(GL_DEPTH_TEST);
    DrawPlotTexts(layout, textGlyphs, textCanvas, view.width, view.height, fontListBase);
    glEnable(GL_DEPTH_TEST);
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
    UpdatePlotMesh(mesh, view, series, values, range, denseMesh);
    DrawMesh(mesh);

    DrawAxesWithLockHeld();
    glPopMatrix();
    glFlush();
    SwapBuffers(dc);
    framesDrawn.fetch_add(1);
    busy.store(0);
}
