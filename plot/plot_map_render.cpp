// GL drawing of a map-style frame: the history as flat cells, newest at the
// right, in a white frame with its labels and the estimate's readout, in
// client pixels. [plot thread]
#include <GL/gl.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "plot/plot_window.h"

namespace {

// Draws one map-style frame from the attached series and the layout that LayOutPlotMap computes.
// RenderMap sets up matrices in client pixels, paints the cells, then the white frame, and adds
// the texts last when there are font lists. The text helpers rely on the matrices and colour set
// by then. Afterwards the matrices and the depth test are put back for the waterfall's drawing.
void DrawText(uint32_t listBase, int32_t x, int32_t y, const char* text) {
    glRasterPos2i(x, y);
    glPushAttrib(GL_LIST_BIT);
    glListBase(listBase - 32u);
    glCallLists(static_cast<GLsizei>(std::strlen(text)), GL_UNSIGNED_BYTE, text);
    glPopAttrib();
}

// "-30 deg", and "tracked -28 deg" after it when there is a track.
void ReadoutText(const std::atomic<float>* latest, const std::atomic<float>* tracked, char* text, size_t size) {
    // A null pointer and a NaN both count as no value and that part is left out, so the text stays
    // empty when neither is there. The two loads are separate and may come from different updates.
    text[0] = '\0';
    const float now = latest != nullptr ? latest->load(std::memory_order_relaxed) : NAN;
    const float track = tracked != nullptr ? tracked->load(std::memory_order_relaxed) : NAN;
    size_t used = 0;
    if (!std::isnan(now)) used = static_cast<size_t>(std::snprintf(text, size, "%.0f deg", static_cast<double>(now)));
    // snprintf returns the length the full text needs, so this test keeps size - used from
    // wrapping after a cut.
    if (!std::isnan(track) && used < size)
        std::snprintf(text + used, size - used, "%stracked %.0f deg", used > 0 ? "   " : "", static_cast<double>(track));
}

}  // namespace

void PlotWindow::RenderMap() {
    busy.store(1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glDisable(GL_DEPTH_TEST);
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    // A zero width or height becomes 1, as glOrtho rejects an empty range.
    glOrtho(0.0, view.width > 0 ? view.width : 1, 0.0, view.height > 0 ? view.height : 1, -1.0, 1.0);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();

    // Only a series with positions on both axes is read, which also makes x[nx - 1] below a valid
    // element.
    const double* values = series != nullptr && series->nx > 0 && series->ny > 0 ? PlotSeries::ReadSnapshot(series)
                                                                                  : nullptr;
    const double spanMs = values != nullptr ? series->x[series->nx - 1] : 0.0;
    PlotMapLayout layout;
    LayOutPlotMap(view, spanMs, fontPixels > 0 ? fontPixels : 12, mapTopReserve, &layout);
    if (values != nullptr && view.colourMap != nullptr) {
        const int32_t nx = series->nx, ny = series->ny;
        const double columnWidth = static_cast<double>(layout.right - layout.left) / nx;
        const double span = layout.azimuthHigh - layout.azimuthLow;
        const double height = layout.top - layout.bottom;
        // Frame i (0 the newest) from the right; each position's cell reaches
        // halfway to its neighbours, clipped to the map.
        for (int32_t j = 0; j < ny; ++j) {
            // With positions -90, -60 and -30 the middle cell runs from -75 to -45. On a map from
            // -90 to 90 that is 360 pixels high, it fills 30 to 90 pixels above the bottom.
            const double below = j > 0 ? 0.5 * (series->y[j - 1] + series->y[j]) : series->y[j];
            const double above = j + 1 < ny ? 0.5 * (series->y[j] + series->y[j + 1]) : series->y[j];
            const double y0 = layout.bottom + std::fmax(0.0, (below - layout.azimuthLow) / span) * height;
            const double y1 = layout.bottom + std::fmin(1.0, (above - layout.azimuthLow) / span) * height;
            // After clipping, a cell wholly outside the azimuth limits has its top at or under its
            // bottom.
            if (!(y1 > y0)) continue;
            glBegin(GL_QUADS);
            for (int32_t i = 0; i < nx; ++i) {
                const double value = values[static_cast<size_t>(i) * ny + j];
                const float* rgb = view.colourMap->Lookup(value, view.colourMin, view.colourMax);
                if (rgb != nullptr) glColor3fv(rgb);
                // With left 100, right 500 and 4 frames, frame 0 covers 400 to 500 and frame 3
                // covers 100 to 200.
                const double x1 = layout.right - i * columnWidth, x0 = x1 - columnWidth;
                glVertex2d(x0, y0);
                glVertex2d(x1, y0);
                glVertex2d(x1, y1);
                glVertex2d(x0, y1);
            }
            glEnd();
        }
    }
    glColor3f(1.0f, 1.0f, 1.0f);
    glBegin(GL_LINE_LOOP);
    glVertex2d(layout.left - 0.5, layout.bottom - 0.5);
    glVertex2d(layout.right + 0.5, layout.bottom - 0.5);
    glVertex2d(layout.right + 0.5, layout.top + 0.5);
    glVertex2d(layout.left - 0.5, layout.top + 0.5);
    glEnd();
    if (fontListBase != 0) {
        for (int32_t n = 0; n < layout.textCount; ++n)
            DrawText(fontListBase, layout.texts[n].x, layout.texts[n].y, layout.texts[n].text);
        char readout[64];
        ReadoutText(readoutLatest, readoutTracked, readout, sizeof readout);
        const int32_t width = PlotMapTextWidth(layout.emPixels, readout);
        if (readout[0] != '\0') DrawText(fontListBase, (layout.left + layout.right - width) / 2, layout.readoutY, readout);
    }

    glPopMatrix();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glEnable(GL_DEPTH_TEST);
    glFlush();
    SwapBuffers(dc);
    framesDrawn.fetch_add(1);
    busy.store(0);
}
