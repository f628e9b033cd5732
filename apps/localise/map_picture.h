// The picture of a whole recording: the broadband probabilities as a time x
// azimuth map (time in seconds across, azimuth -90 ... +90 degrees up, a
// perceptual colour map with its colour bar), the frames' estimates as
// dots, the tracked estimate as a line and separate sources' marks, with
// titles, units and ticks placed so that no two texts meet, at any length.
// Drawn straight into 0x00RRGGBB pixels with the project's FreeType text.
//
// Threads: the owner's; nothing is shared.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "apps/localise/map_record.h"
#include "platform/ft_fonts.h"

constexpr int32_t kMapPictureWidth = 1280;
constexpr int32_t kMapPictureHeight = 720;
constexpr int32_t kMinMapPictureWidth = 640;
constexpr int32_t kMinMapPictureHeight = 360;

// Colours the tests look for.
constexpr uint32_t kMapTrackColour = 0xFF3B30;
constexpr uint32_t kMapSourceColour = 0xFF40FF;
constexpr uint32_t kMapEstimateColour = 0xFFFFFF;
constexpr uint32_t kMapBackgroundColour = 0xFFFFFF;

// The perceptual colour map (dark blue-violet through teal and green to
// yellow, brightness rising steadily) at 0 ... 1; clamped outside.
uint32_t MapColour(double fraction);

// Where things go in a picture of a given size (it depends on the size
// alone, so that a reader of the file can find the axes).
struct MapLayout {
    int32_t width = 0, height = 0;
    int32_t textHeight = 0;   // em height of the labels, pixels
    FtRect plot{};            // the map
    FtRect colourBar{};
};

// False when the size is below kMinMapPicture* or no font can be loaded.
bool LayOutMapPicture(int32_t width, int32_t height, MapLayout* layout, std::string* error);

// Pixel row of an azimuth and azimuth of a row's centre; pixel column of a
// time and time of a column's centre, for a recording of `seconds`.
double MapRowOfAzimuth(const MapLayout& layout, double azimuthDeg);
double MapAzimuthOfRow(const MapLayout& layout, int32_t row);
double MapColumnOfSeconds(const MapLayout& layout, double seconds, double recordingSeconds);
double MapSecondsOfColumn(const MapLayout& layout, int32_t column, double recordingSeconds);

struct MapPictureText {
    std::string title;      // e.g. the input's name
    std::string subtitle;   // e.g. the settings
    double trackSeconds = 0.0;
};

struct MapPicture {
    MapLayout layout;
    std::vector<uint32_t> pixels;   // width x height, rows top-down
    std::vector<FtRect> textBoxes;  // every text drawn (its cell)
    double recordingSeconds = 0.0;  // the time axis spans 0 ... this
    double colourTop = 0.0;         // the broadband value drawn at the top of the colour bar
};

// Draws the record. False with *error when no font can be loaded.
bool DrawMapPicture(const MapRecord& record, const MapPictureText& text, int32_t width, int32_t height,
                    MapPicture* picture, std::string* error);

// Nice tick steps: the smallest 1, 2 or 5 x 10^k (k >= -2) at least `least`.
double NiceMapStep(double least);
