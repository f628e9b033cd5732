// A caption widget: one line of white text centred horizontally on a black
// background, drawn in the widget's off-screen image.
#pragma once

#include <cstdint>

#include "ui/base_wnd.h"

// Longest text a caption keeps, terminator not counted.
constexpr int32_t kTextLineMaxChars = 1023;

class TextLineWnd final : public BaseWnd {
public:
    // text may be null (nothing but the background is shown).
    TextLineWnd(const char* initialText, HWND parentWindow, int32_t left, int32_t top, int32_t right,
                int32_t bottom);
    // Releases the font, then everything the base widget made.
    ~TextLineWnd();

    // A new image of the new size, then Redraw(true); the text stays.
    void OnSize(uint32_t width, uint32_t height, WPARAM sizeFlags) override;
    // Background, then the text within the client rectangle.
    void Redraw(bool invalidate) override;

    // Zeroes `text`, copies at most 1023 characters of newText (null: none)
    // and redraws at once.
    void SetText(const char* newText);

    char text[kTextLineMaxChars + 2] = {};
    UINT textFormat = DT_CENTER;
    COLORREF textColour = RGB(255, 255, 255);
    HFONT font = nullptr;   // "Arial", 14 units high, normal weight
    RECT textRect = {};     // the client rectangle

private:
    void CopyText(const char* newText);
};
