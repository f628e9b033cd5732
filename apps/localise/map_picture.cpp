/*
 * Draws a recorded run as a picture: a colour map of probability over time and azimuth, with dots
 * and a track on top, axes, a legend and a colour bar. The layout is worked out first from
 * measured font sizes, and the drawing helpers then place everything by it through one set of
 * coordinate functions. Drawing runs from back to front into one buffer of 32-bit pixels. The map
 * step must come before the colour bar, because it finds the value that the top colour stands for.
 * Text is drawn last and leaves its boxes in the picture.
 */
#include "apps/localise/map_picture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

constexpr const char* kFace = "Liberation Sans";
constexpr uint32_t kInkColour = 0x000000;
constexpr uint32_t kDotRimColour = 0x000000;
// Widest texts the layout leaves room for.
constexpr const char* kWidestAzimuthLabel = "-90\xB0";
// Measured in the chosen font to reserve the label column beside the colour bar, and used again to
// place the bar's title.
constexpr const char* kWidestColourLabel = "00.00";

// Stops of the colour map at 0, 1/8, ..., 1.
constexpr uint32_t kColourStops[] = {0x440154, 0x472C7A, 0x3B518B, 0x2C718E, 0x21908D,
                                     0x27AD81, 0x5CC863, 0xAADC32, 0xFDE725};

// Owns both fonts; whoever calls MakeFonts successfully must call ReleaseFonts.
struct Fonts {
    FtFont* label = nullptr;
    FtFont* title = nullptr;
};

// One of the two may be null here, when MakeFonts got just the other. Both are reset, so no
// pointer to a destroyed font remains.
void ReleaseFonts(Fonts* fonts) {
    DestroyFtFont(fonts->label);
    DestroyFtFont(fonts->title);
    *fonts = Fonts();
}

// Text grows with the picture, within limits: a height of 720 gives 15, 480 gives 11 instead of
// 10, and 1200 gives 24 instead of 25.
int32_t EmHeight(int32_t height) { return std::clamp(height / 48, 11, 24); }

bool MakeFonts(int32_t height, Fonts* fonts, std::string* error) {
    const int32_t em = EmHeight(height);
    fonts->label = CreateFtFont(kFace, -em, 400);
    // A quarter larger than the labels, in whole pixels: 15 gives 18.
    fonts->title = CreateFtFont(kFace, -(em * 5 / 4), 700);
    if (fonts->label == nullptr || fonts->title == nullptr) {
        ReleaseFonts(fonts);
        *error = std::string("no font for the picture (fontconfig finds no '") + kFace + "')";
        return false;
    }
    return true;
}

// Distances in pixels. They follow from the fonts and the height alone, so layout and drawing
// arrive at the same values.
struct Spacing {
    int32_t em, line, titleLine, pad, tick;
};

Spacing SpacingOf(const Fonts& fonts, int32_t height) {
    Spacing s;
    s.em = EmHeight(height);
    s.line = GetFtFontMetrics(fonts.label).height;
    s.titleLine = GetFtFontMetrics(fonts.title).height;
    s.pad = std::max(4, s.em / 2);
    // The lower limit matters for small text: an em of 11 would give 3, and 4 is used.
    s.tick = std::max(4, s.em / 3);
    return s;
}

MapLayout LayOut(const Fonts& fonts, int32_t width, int32_t height) {
    const Spacing s = SpacingOf(fonts, height);
    MapLayout layout;
    layout.width = width;
    layout.height = height;
    layout.textHeight = s.em;
    const int32_t azimuthLabels = MeasureFtText(fonts.label, kWidestAzimuthLabel, -1);
    const int32_t colourLabels = MeasureFtText(fonts.label, kWidestColourLabel, -1);
    // Above: the title, the legend line, then half a label (the top azimuth tick's).
    layout.plot.top = s.pad + s.titleLine + s.pad / 2 + s.line + s.pad + s.line / 2;
    // Below: half a label, the time ticks' labels, the time axis title.
    layout.plot.bottom = height - (s.pad + s.line + s.pad / 2 + s.line + s.tick + s.line / 2);
    // Left: the azimuth title (turned), the azimuth labels, the ticks.
    layout.plot.left = s.pad + s.line + s.pad / 2 + azimuthLabels + s.tick + s.tick / 2;
    // Right: a gap, the colour bar, its ticks and labels, its title (turned).
    const int32_t rightSide = s.em + s.em + s.tick + s.tick / 2 + colourLabels + s.pad / 2 + s.line + s.pad;
    layout.plot.right = width - rightSide;
    // One em to the right of the plot and one em wide, with the plot's top and bottom so the two
    // line up.
    layout.colourBar = {layout.plot.right + s.em, layout.plot.top, layout.plot.right + 2 * s.em, layout.plot.bottom};
    return layout;
}

// The picture being drawn.
struct Canvas {
    // The target points into this picture's pixels, so that vector must not be resized while a
    // Canvas is in use.
    MapPicture* picture;
    FtTarget target;
};

void Put(Canvas* c, int32_t x, int32_t y, uint32_t colour) {
    // Points outside the picture are dropped, so shapes may hang over its edge.
    if (x < 0 || y < 0 || x >= c->target.width || y >= c->target.height) return;
    c->picture->pixels[static_cast<size_t>(y) * static_cast<size_t>(c->target.width) + static_cast<size_t>(x)] = colour;
}

// Right and bottom are exclusive; a rectangle with right <= left or bottom <= top draws nothing.
void FillRect(Canvas* c, int32_t left, int32_t top, int32_t right, int32_t bottom, uint32_t colour) {
    for (int32_t y = top; y < bottom; ++y)
        for (int32_t x = left; x < right; ++x) Put(c, x, y, colour);
}

// A one-pixel frame just outside `r`.
void Frame(Canvas* c, const FtRect& r) {
    // The top and bottom strips include the corners, so the side strips need only span the height
    // of r. No pixel inside r is touched.
    FillRect(c, r.left - 1, r.top - 1, r.right + 1, r.top, kInkColour);
    FillRect(c, r.left - 1, r.bottom, r.right + 1, r.bottom + 1, kInkColour);
    FillRect(c, r.left - 1, r.top, r.left, r.bottom, kInkColour);
    FillRect(c, r.right, r.top, r.right + 1, r.bottom, kInkColour);
}

// A square brush of `thickness` moved along the line, inside `clip`.
void Line(Canvas* c, double x0, double y0, double x1, double y1, int32_t thickness, uint32_t colour,
          const FtRect& clip) {
    // At most one pixel per step along the longer axis, so the line has no gaps. The minimum of 1
    // keeps a line of no length from dividing by zero and still draws its point.
    const double steps = std::max({std::fabs(x1 - x0), std::fabs(y1 - y0), 1.0});
    // Thickness 3 covers offsets -1 to 1; thickness 2 covers -1 and 0, so an even brush leans up
    // and left.
    const int32_t half = thickness / 2;
    for (int32_t i = 0; i <= static_cast<int32_t>(steps); ++i) {
        const double f = i / steps;
        const int32_t x = static_cast<int32_t>(std::lround(x0 + f * (x1 - x0)));
        const int32_t y = static_cast<int32_t>(std::lround(y0 + f * (y1 - y0)));
        for (int32_t dy = -half; dy < thickness - half; ++dy)
            for (int32_t dx = -half; dx < thickness - half; ++dx) {
                const int32_t px = x + dx, py = y + dy;
                if (px >= clip.left && px < clip.right && py >= clip.top && py < clip.bottom) Put(c, px, py, colour);
            }
    }
}

// Distances are taken from pixel centres. With centre (10, 10.5) and radius 2, in row 10 the pixel
// at x 11 is 1.5 away and filled, x 12 is 2.5 away and becomes rim, and x 13 is left alone.
void Disc(Canvas* c, double cx, double cy, double radius, uint32_t fill, uint32_t rim, const FtRect& clip) {
    const double outer = radius + 1.0;
    for (int32_t y = static_cast<int32_t>(std::floor(cy - outer)); y <= static_cast<int32_t>(std::ceil(cy + outer)); ++y)
        for (int32_t x = static_cast<int32_t>(std::floor(cx - outer)); x <= static_cast<int32_t>(std::ceil(cx + outer));
             ++x) {
            if (x < clip.left || x >= clip.right || y < clip.top || y >= clip.bottom) continue;
            const double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
            if (d <= radius) Put(c, x, y, fill);
            else if (d <= outer) Put(c, x, y, rim);
        }
}

const FtTextStyle kTextStyle{kInkColour, false, 0};

// The text cut (ending in "...") to at most maxWidth pixels.
std::string Fitted(const FtFont* font, const std::string& text, int32_t maxWidth) {
    // A width too small for one character and the dots gives an empty string, which the drawing
    // functions skip.
    if (MeasureFtText(font, text.c_str(), -1) <= maxWidth) return text;
    std::string cut = text;
    while (!cut.empty() && MeasureFtText(font, (cut + "...").c_str(), -1) > maxWidth) cut.pop_back();
    return cut.empty() ? std::string() : cut + "...";
}

// One line with its cell's top-left corner at (x, top); its box is kept.
void Text(Canvas* c, const FtFont* font, const std::string& text, int32_t x, int32_t top) {
    if (text.empty()) return;
    const int32_t width = MeasureFtText(font, text.c_str(), -1);
    DrawFtText(font, c->target, x, top, text.c_str(), -1, kTextStyle, nullptr);
    // Boxes are in picture coordinates with right and bottom exclusive, and span the font's full
    // line height, not just the ink.
    c->picture->textBoxes.push_back({x, top, x + width, top + GetFtFontMetrics(font).height});
}

// One line turned a quarter anticlockwise (read upwards), centred on (cx, cy).
void TurnedText(Canvas* c, const FtFont* font, const std::string& text, int32_t cx, int32_t cy) {
    if (text.empty()) return;
    const int32_t width = MeasureFtText(font, text.c_str(), -1);
    const int32_t height = GetFtFontMetrics(font).height;
    // The text is first drawn level on its own background, then copied over turned, because the
    // text drawing takes no angle here.
    std::vector<uint32_t> scratch(static_cast<size_t>(width) * static_cast<size_t>(height), kMapBackgroundColour);
    const FtTarget target{scratch.data(), width, height, width * 4};
    DrawFtText(font, target, 0, 0, text.c_str(), -1, kTextStyle, nullptr);
    // Width and height change places: the text's height becomes the box's width.
    const int32_t left = cx - height / 2, top = cy - width / 2;
    for (int32_t sy = 0; sy < height; ++sy)
        for (int32_t sx = 0; sx < width; ++sx) {
            const uint32_t pixel = scratch[static_cast<size_t>(sy) * static_cast<size_t>(width) + static_cast<size_t>(sx)];
            // Background pixels are skipped, so what lies beneath stays visible. The start of the
            // text lands at the bottom: with width 40, column 0 goes to row top + 39 and column 39
            // to row top.
            if (pixel != kMapBackgroundColour) Put(c, left + sy, top + (width - 1 - sx), pixel);
        }
    c->picture->textBoxes.push_back({left, top, left + height, top + width});
}

std::string Number(double value, int32_t decimals) {
    char text[64];
    // Tiny values become plain zero, since -1e-12 would otherwise print as "-0.0".
    std::snprintf(text, sizeof text, "%.*f", decimals, std::fabs(value) < 1e-9 ? 0.0 : value);
    return text;
}

// Enough decimals to tell neighbouring ticks apart: 0.05 gives 2, 0.5 gives 1, 5 gives 0. The
// small slack keeps a 0.1 that was rounded slightly low at one decimal.
int32_t DecimalsFor(double step) { return step < 0.1 - 1e-12 ? 2 : step < 1.0 - 1e-12 ? 1 : 0; }

// The time ticks: labels at least two ems apart, never past the picture's right edge.
void TimeAxis(Canvas* c, const Fonts& fonts, const Spacing& s, const MapLayout& layout, double seconds) {
    const double width = layout.plot.right - layout.plot.left;
    // Starts at a step far too fine and climbs until the labels fit.
    double step = NiceMapStep(seconds / 1e6);
    // The factor asks for slightly more than the current step, which forces the next one: from 2
    // it asks for 2.0002 and gets 5.
    for (;; step = NiceMapStep(step * 1.0001)) {
        const int32_t decimals = DecimalsFor(step);
        // The last tick has the largest number and stands in for the widest label. For 60 s over
        // 900 pixels with em 15 and a 16-pixel "60", a step of 2 gives 30 pixels, short of the 46
        // needed, while 5 gives 75 and is taken.
        const int32_t widest = MeasureFtText(fonts.label, Number(std::floor(seconds / step) * step, decimals).c_str(), -1);
        if (step / seconds * width >= widest + 2 * s.em) break;
    }
    const int32_t decimals = DecimalsFor(step);
    const int32_t labelTop = layout.plot.bottom + s.line / 2 + s.tick;
    // Ticks are multiples of the step, not a running sum, so errors do not add up. The slack keeps
    // a tick that falls exactly on the end.
    for (int64_t i = 0; i * step <= seconds * (1.0 + 1e-9); ++i) {
        const double t = static_cast<double>(i) * step;
        const int32_t x = static_cast<int32_t>(std::lround(MapColumnOfSeconds(layout, t, seconds)));
        const std::string label = Number(t, decimals);
        const int32_t labelWidth = MeasureFtText(fonts.label, label.c_str(), -1);
        FillRect(c, x, layout.plot.bottom, x + 1, layout.plot.bottom + s.tick, kInkColour);
        const int32_t left = x - labelWidth / 2;
        // A label that would run past the right margin is left out, but its tick mark stays.
        if (left + labelWidth <= layout.width - s.pad) Text(c, fonts.label, label, left, labelTop);
    }
    const std::string title = "Time [s]";
    const int32_t titleWidth = MeasureFtText(fonts.label, title.c_str(), -1);
    Text(c, fonts.label, title, (layout.plot.left + layout.plot.right - titleWidth) / 2, labelTop + s.line + s.pad / 2);
}

void AzimuthAxis(Canvas* c, const Fonts& fonts, const Spacing& s, const MapLayout& layout) {
    const int32_t height = layout.plot.bottom - layout.plot.top;
    int32_t step = 30;
    // Ticks should be two text lines apart. For a height of 200 and a line of 18, a step of 30
    // gives 33 pixels, less than 36, so 45 is used with its 50. All three steps hit -90, 0 and 90.
    if (height * step / 180 < 2 * s.line) step = 45;
    if (height * step / 180 < 2 * s.line) step = 90;
    for (int32_t azimuth = -90; azimuth <= 90; azimuth += step) {
        const int32_t y = static_cast<int32_t>(std::lround(MapRowOfAzimuth(layout, azimuth)));
        FillRect(c, layout.plot.left - s.tick, y, layout.plot.left, y + 1, kInkColour);
        const std::string label = std::to_string(azimuth) + "\xB0";
        const int32_t width = MeasureFtText(fonts.label, label.c_str(), -1);
        // Labels end at a common right edge and are centred on their tick, so the outer ones reach
        // half a line beyond the plot.
        Text(c, fonts.label, label, layout.plot.left - s.tick - s.tick / 2 - width, y - s.line / 2);
    }
    // The title is turned, so the plot's height limits its length.
    const std::string title = Fitted(fonts.label, "Azimuth [\xB0], right +", height);
    TurnedText(c, fonts.label, title, s.pad + s.line / 2, (layout.plot.top + layout.plot.bottom) / 2);
}

// top is the probability shown by the highest colour; the scale runs from 0 at the bottom to it.
void ColourBar(Canvas* c, const Fonts& fonts, const Spacing& s, const MapLayout& layout, double top) {
    const FtRect& bar = layout.colourBar;
    const int32_t height = bar.bottom - bar.top;
    // Dividing by height - 1 gives the lowest row exactly fraction 0 and the highest exactly 1.
    for (int32_t y = bar.top; y < bar.bottom; ++y)
        FillRect(c, bar.left, y, bar.right, y + 1, MapColour(static_cast<double>(bar.bottom - 1 - y) / (height - 1)));
    Frame(c, bar);
    const double step = NiceMapStep(top * 2.0 * s.line / height);
    const int32_t decimals = DecimalsFor(step);
    for (int64_t i = 0; i * step <= top * (1.0 + 1e-9); ++i) {
        const double value = static_cast<double>(i) * step;
        const int32_t y = static_cast<int32_t>(std::lround(bar.bottom - value / top * height));
        FillRect(c, bar.right, y, bar.right + s.tick, y + 1, kInkColour);
        Text(c, fonts.label, Number(value, decimals), bar.right + s.tick + s.tick / 2, y - s.line / 2);
    }
    const int32_t labels = MeasureFtText(fonts.label, kWidestColourLabel, -1);
    const std::string title = Fitted(fonts.label, "Broadband probability", height);
    TurnedText(c, fonts.label, title, bar.right + s.tick + s.tick / 2 + labels + s.pad / 2 + s.line / 2,
               (bar.top + bar.bottom) / 2);
}

// The title, then the subtitle on the left and the legend on the right of one line.
void Headings(Canvas* c, const Fonts& fonts, const Spacing& s, const MapLayout& layout, const MapPictureText& text,
              const MapRecord& record) {
    const std::string title = Fitted(fonts.title, text.title, layout.width - 2 * s.pad);
    Text(c, fonts.title, title, (layout.width - MeasureFtText(fonts.title, title.c_str(), -1)) / 2, s.pad);
    const int32_t top = s.pad + s.titleLine + s.pad / 2;
    struct Item {
        std::string label;
        uint32_t colour;
        bool line;
    };
    std::vector<Item> items{{"estimate per frame", kMapEstimateColour, false}};
    // Track and sources enter the legend only if the record says they are present.
    if (record.tracked) items.push_back({"tracked estimate (" + Number(text.trackSeconds, 2) + " s)", kMapTrackColour, true});
    if (record.sourcesMarked) items.push_back({"sources", kMapSourceColour, false});
    const int32_t mark = s.em + s.pad / 2;
    int32_t legendWidth = 0;
    for (const Item& item : items) legendWidth += mark + MeasureFtText(fonts.label, item.label.c_str(), -1) + s.em;
    // The summed width ends with one em of gap after the last item, which is given back here so
    // the text reaches the right margin. A legend that is too wide starts at the left margin
    // instead.
    int32_t x = std::max(s.pad, layout.width - s.pad - legendWidth + s.em);
    const FtRect everywhere{0, 0, layout.width, layout.height};
    const int32_t middle = top + s.line / 2;
    const int32_t legendLeft = x;
    for (const Item& item : items) {
        if (item.line) Line(c, x, middle, x + s.em, middle, std::max(2, s.em / 6), item.colour, everywhere);
        else Disc(c, x + s.em / 2.0, middle, std::max(2.0, s.em / 5.0), item.colour, kDotRimColour, everywhere);
        x += mark;
        Text(c, fonts.label, item.label, x, top);
        x += MeasureFtText(fonts.label, item.label.c_str(), -1) + s.em;
    }
    // The subtitle gets the room left of the legend. If none is left the width is negative and the
    // fitted text is empty.
    const std::string subtitle = Fitted(fonts.label, text.subtitle, legendLeft - s.em - s.pad);
    Text(c, fonts.label, subtitle, s.pad, top);
}

// Per pixel column of the map: the mean broadband column over the frames it covers.
std::vector<double> ColumnMeans(const MapRecord& record, const MapLayout& layout, double seconds) {
    // The result is stored by pixel column, with the positions of one column side by side: entry x
    // * rows + p.
    const int32_t width = layout.plot.right - layout.plot.left;
    const int32_t rows = record.positionCount;
    std::vector<double> means(static_cast<size_t>(width) * static_cast<size_t>(rows), 0.0);
    // With nothing recorded the zeros are returned and the map shows its lowest colour.
    if (record.binCount == 0 || rows == 0) return means;
    const double binSeconds = static_cast<double>(record.framesPerBin) * record.frameSeconds;
    for (int32_t x = 0; x < width; ++x) {
        const double t0 = seconds * x / width, t1 = seconds * (x + 1) / width;
        int32_t first = static_cast<int32_t>(std::floor(t0 / binSeconds));
        // The bin that begins exactly at the column's end is left out. With bins of 0.5 s, a
        // column from 1.2 to 1.9 s takes bins 2 and 3, and so does one ending at 2.0 s.
        int32_t last = static_cast<int32_t>(std::ceil(t1 / binSeconds)) - 1;
        first = std::clamp(first, 0, record.binCount - 1);
        // last is never below first, so a column narrower than a bin still reads one bin. A bin
        // shared by several columns counts in full in each of them.
        last = std::clamp(last, first, record.binCount - 1);
        int64_t frames = 0;
        double* column = &means[static_cast<size_t>(x) * static_cast<size_t>(rows)];
        for (int32_t bin = first; bin <= last; ++bin) {
            // Sums and frame counts are added separately, so longer bins weigh more: sums of 5.0
            // over 10 frames and 0.4 over 2 give 5.4 / 12 = 0.45.
            frames += record.binFrames[static_cast<size_t>(bin)];
            for (int32_t p = 0; p < rows; ++p)
                column[p] += record.probabilitySums[static_cast<size_t>(bin) * static_cast<size_t>(rows) +
                                                    static_cast<size_t>(p)];
        }
        // Without frames the column stays at zero instead of being divided by zero.
        for (int32_t p = 0; p < rows && frames > 0; ++p) column[p] /= static_cast<double>(frames);
    }
    return means;
}

// The nearest of the positions spread evenly from -90 to 90 degrees. With 37 positions, 5 degrees
// apart, 12 degrees gives 20.4 and so position 20. Azimuths outside the range go to the end
// positions.
int32_t PositionOfAzimuth(double azimuthDeg, int32_t positionCount) {
    if (positionCount < 2) return 0;
    const double index = std::round((azimuthDeg + 90.0) * (positionCount - 1) / 180.0);
    return std::clamp(static_cast<int32_t>(index), 0, positionCount - 1);
}

// The way back from a position: 20 of 37 is 10 degrees. A single position has no spacing to divide
// by and is put at 0 degrees.
double AzimuthOfPosition(int32_t position, int32_t positionCount) {
    return positionCount < 2 ? 0.0 : -90.0 + 180.0 * position / (positionCount - 1);
}

void Map(Canvas* c, const MapRecord& record, const MapLayout& layout, double seconds) {
    const std::vector<double> means = ColumnMeans(record, layout, seconds);
    double top = 0.0;
    // Colours are scaled to the largest column mean of this picture, so the same colour can mean
    // different values in two pictures.
    for (double value : means) top = std::max(top, value);
    // A map of zeros would divide by zero below, so it gets a scale up to 1.
    c->picture->colourTop = top > 0.0 ? top : 1.0;
    const int32_t width = layout.plot.right - layout.plot.left;
    const int32_t rows = record.positionCount;
    for (int32_t y = layout.plot.top; y < layout.plot.bottom; ++y) {
        // Rows take the nearest position without blending, so positions show as flat bands when
        // the plot has more rows than positions.
        const int32_t p = PositionOfAzimuth(MapAzimuthOfRow(layout, y), rows);
        for (int32_t x = 0; x < width; ++x) {
            const double value =
                rows == 0 ? 0.0 : means[static_cast<size_t>(x) * static_cast<size_t>(rows) + static_cast<size_t>(p)];
            Put(c, layout.plot.left + x, y, MapColour(value / c->picture->colourTop));
        }
    }
}

// Dots, marks and the tracked line over the map.
void Marks(Canvas* c, const MapRecord& record, const MapLayout& layout, double seconds) {
    const int32_t rows = record.positionCount;
    const double binPixels = (layout.plot.right - layout.plot.left) * record.framesPerBin * record.frameSeconds / seconds;
    // A dot is about as wide as its bin, but at least 1 in radius and at most a fifth of the text
    // height or 2. With a text height of 15, bins of 4 pixels give 2 and bins of 20 give 3.
    const double radius = std::clamp(binPixels / 2.0, 1.0, std::max(2.0, layout.textHeight / 5.0));
    const int32_t thickness = std::max(2, layout.textHeight / 6);
    double lastX = 0.0, lastY = 0.0;
    bool haveLast = false;
    for (int32_t bin = 0; bin < record.binCount; ++bin) {
        const double x = MapColumnOfSeconds(layout, 0.5 * (MapBinStartSeconds(record, bin) + MapBinEndSeconds(record, bin)),
                                            seconds);
        for (int32_t p = 0; p < rows; ++p) {
            const size_t cell = static_cast<size_t>(bin) * static_cast<size_t>(rows) + static_cast<size_t>(p);
            const double y = MapRowOfAzimuth(layout, AzimuthOfPosition(p, rows));
            if (record.estimateCounts[cell] > 0) Disc(c, x, y, radius, kMapEstimateColour, kDotRimColour, layout.plot);
            // Drawn after the estimate and one pixel larger, so in the same cell it covers the
            // estimate's dot and its rim.
            if (record.sourceCounts[cell] > 0) Disc(c, x, y, radius + 1.0, kMapSourceColour, kDotRimColour, layout.plot);
        }
    }
    // A separate pass, so the track lies over the dots of all bins, not just those before it.
    for (int32_t bin = 0; bin < record.binCount; ++bin) {
        const size_t b = static_cast<size_t>(bin);
        // A negative position means no track in this bin. The last point is kept, so the line
        // bridges the gap to the next bin that has one.
        if (record.trackFirst[b] < 0) continue;
        const double x = MapColumnOfSeconds(layout, 0.5 * (MapBinStartSeconds(record, bin) + MapBinEndSeconds(record, bin)),
                                            seconds);
        const double first = MapRowOfAzimuth(layout, AzimuthOfPosition(record.trackFirst[b], rows));
        // Joins the previous bin's last position to this bin's first; the upright stroke that
        // follows shows the range covered within the bin.
        if (haveLast) Line(c, lastX, lastY, x, first, thickness, kMapTrackColour, layout.plot);
        Line(c, x, MapRowOfAzimuth(layout, AzimuthOfPosition(record.trackLow[b], rows)), x,
             MapRowOfAzimuth(layout, AzimuthOfPosition(record.trackHigh[b], rows)), thickness, kMapTrackColour,
             layout.plot);
        lastX = x;
        lastY = MapRowOfAzimuth(layout, AzimuthOfPosition(record.trackLast[b], rows));
        haveLast = true;
    }
}

}  // namespace

// Blends linearly between nine stops, eight intervals apart. A fraction of 0.3 becomes 2.4, so it
// lies 0.4 of the way from stop 2 to stop 3. Values outside 0 to 1 are clamped, and NaN or
// infinity counts as 0.
uint32_t MapColour(double fraction) {
    const double f = std::clamp(std::isfinite(fraction) ? fraction : 0.0, 0.0, 1.0) * 8.0;
    // A fraction of 1 would give interval 8, which has no upper stop; held at 7 with weight 1 it
    // yields the last colour.
    const int32_t i = std::min(7, static_cast<int32_t>(f));
    const double w = f - i;
    uint32_t colour = 0;
    // Red, green and blue are blended separately. At 0.3 red goes from 59 towards 44 and becomes
    // 53.
    for (int32_t shift = 16; shift >= 0; shift -= 8) {
        const double a = (kColourStops[i] >> shift) & 0xFF, b = (kColourStops[i + 1] >> shift) & 0xFF;
        colour |= static_cast<uint32_t>(std::lround(a + w * (b - a))) << shift;
    }
    return colour;
}

// The first of 0.01, 0.02, 0.05, 0.1, 0.2 and so on that is not below least: 0.03 gives 0.05 and
// 0.7 gives 1. Nothing under 0.01 is returned, even for 0. The slack accepts a candidate that
// equals least but for rounding. The argument must be finite.
double NiceMapStep(double least) {
    for (double decade = 0.01;; decade *= 10.0)
        for (double factor : {1.0, 2.0, 5.0})
            if (factor * decade >= least * (1.0 - 1e-12)) return factor * decade;
}

// Gives the layout without drawing. The fonts are made just for measuring; DrawMapPicture makes
// its own from the same height, so its texts have the sizes planned here.
bool LayOutMapPicture(int32_t width, int32_t height, MapLayout* layout, std::string* error) {
    if (width < kMinMapPictureWidth || height < kMinMapPictureHeight) {
        *error = "a picture needs at least " + std::to_string(kMinMapPictureWidth) + " x " +
                 std::to_string(kMinMapPictureHeight) + " pixels";
        return false;
    }
    Fonts fonts;
    if (!MakeFonts(height, &fonts, error)) return false;
    *layout = LayOut(fonts, width, height);
    ReleaseFonts(&fonts);
    return true;
}

// Positive azimuths lie at the top. The result is a fractional row: in a plot from 66 to 660,
// azimuth 90 gives 66, 0 gives 363 and -90 gives 660.
double MapRowOfAzimuth(const MapLayout& l, double azimuthDeg) {
    return l.plot.top + (90.0 - azimuthDeg) / 180.0 * (l.plot.bottom - l.plot.top);
}

// The azimuth at the middle of a pixel row, hence the half: row 363 in a plot from 66 to 660 gives
// about -0.15 degrees, not 0.
double MapAzimuthOfRow(const MapLayout& l, int32_t row) {
    return 90.0 - (row + 0.5 - l.plot.top) * 180.0 / (l.plot.bottom - l.plot.top);
}

// The recording's length must be above zero; DrawMapPicture sees to that for its own calls.
double MapColumnOfSeconds(const MapLayout& l, double seconds, double recordingSeconds) {
    return l.plot.left + seconds / recordingSeconds * (l.plot.right - l.plot.left);
}

// The time at the middle of a pixel column.
double MapSecondsOfColumn(const MapLayout& l, int32_t column, double recordingSeconds) {
    return (column + 0.5 - l.plot.left) * recordingSeconds / (l.plot.right - l.plot.left);
}

bool DrawMapPicture(const MapRecord& record, const MapPictureText& text, int32_t width, int32_t height,
                    MapPicture* picture, std::string* error) {
    *picture = MapPicture();
    // Also rejects sizes that are too small, before pixels are allocated.
    if (!LayOutMapPicture(width, height, &picture->layout, error)) return false;
    Fonts fonts;
    if (!MakeFonts(height, &fonts, error)) return false;
    const Spacing s = SpacingOf(fonts, height);
    const MapLayout& layout = picture->layout;
    // Must come before the Canvas is made, which stores the address of these pixels.
    picture->pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height), kMapBackgroundColour);
    // An empty recording still gets its axes (over one frame, or a second).
    const double seconds = record.frames > 0 ? MapRecordSeconds(record)
                                             : (record.frameSeconds > 0.0 ? record.frameSeconds : 1.0);
    picture->recordingSeconds = seconds;
    Canvas canvas{picture, {picture->pixels.data(), width, height, width * 4}};
    // Fills the whole plot and sets colourTop, so it precedes the marks, which it would otherwise
    // paint over, and the colour bar, which reads that value.
    Map(&canvas, record, layout, seconds);
    Marks(&canvas, record, layout, seconds);
    Frame(&canvas, layout.plot);
    Headings(&canvas, fonts, s, layout, text, record);
    TimeAxis(&canvas, fonts, s, layout, seconds);
    AzimuthAxis(&canvas, fonts, s, layout);
    ColourBar(&canvas, fonts, s, layout, picture->colourTop);
    ReleaseFonts(&fonts);
    return true;
}
