// Caption widget: text, font and the redraw of one centred line.
#include "ui/text_line_wnd.h"

#include <cstring>

TextLineWnd::TextLineWnd(const char* initialText, HWND parentWindow, int32_t left, int32_t top, int32_t right,
                         int32_t bottom)
    : BaseWnd(parentWindow, left, top, right, bottom) {
    // While the base constructor ran this was a plain BaseWnd: its first
    // Redraw drew no text.
    textColour = RGB(255, 255, 255);
    CopyText(initialText);
    textFormat = DT_CENTER;
    font = CreateFontA(14, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                       PROOF_QUALITY, DEFAULT_PITCH | FF_DONTCARE, "Arial");
    if (memoryDC != nullptr) {
        // If the font could not be made, the DC keeps its current one and the text is still drawn.
        // Redraw relies on the font and colour set here.
        if (font != nullptr) {
            SelectObject(memoryDC, font);
        }
        SetTextColor(memoryDC, textColour);
    }
    if (window != nullptr) {
        GetClientRect(window, &textRect);
    }
    Redraw(true);
    if (window != nullptr) {
        ShowWindow(window, SW_SHOW);
    }
}

TextLineWnd::~TextLineWnd() {
    if (font != nullptr) {
        DeleteObject(font);
        font = nullptr;
    }
}

void TextLineWnd::CopyText(const char* newText) {
    // The array has 1025 characters and at most 1023 are copied, so a 2000-character text is cut
    // and still ends in zero. newText must not point into text, which is cleared first.
    std::memset(text, 0, sizeof text);
    if (newText != nullptr) {
        std::strncpy(text, newText, kTextLineMaxChars);
    }
}

void TextLineWnd::SetText(const char* newText) {
    CopyText(newText);
    Redraw(true);
}

void TextLineWnd::OnSize(uint32_t width, uint32_t height, WPARAM) {
    if (window != nullptr) {
        ResizeImage(static_cast<int32_t>(width), static_cast<int32_t>(height));
        if (memoryDC != nullptr) {
            // In the default opaque mode DrawTextA would fill a box of the DC's background colour
            // behind the letters.
            SetBkMode(memoryDC, TRANSPARENT);
            SelectObject(memoryDC, backgroundBrush);
            FillBackground();
        }
    }
    Redraw(true);
}

void TextLineWnd::Redraw(bool invalidate) {
    // Filling first removes the previous text, which would otherwise show through a shorter one.
    FillBackground();
    if (memoryDC != nullptr && text[0] != '\0') {
        // Read again on each redraw, so the text is centred in the current width after a resize.
        GetClientRect(window, &textRect);
        DrawTextA(memoryDC, text, -1, &textRect, textFormat);
    }
    if (invalidate) {
        RepaintNow();
    }
}
