// Fonts and text: CreateFontA on the FreeType rasteriser (faces found with
// fontconfig through the fixed substitution table), DrawTextA, the default
// font of a DC and the dialog font with its base units.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/gdi_internal.h"

namespace tqwin {
namespace {

// Turns GDI font and text calls into calls on the FreeType layer. Fonts are wrapped in a
// shared_ptr whose deleter is DestroyFtFont, so a font lives until its last holder lets go; the
// API functions pass them to RegisterFont for a handle. DrawTextA takes a view of the DC, splits
// the text into lines, and then either measures them or draws them one by one into the surface's
// pixels while holding the surface lock.
std::shared_ptr<FtFont> MakeFont(const char* face, int32_t height, int32_t weight) {
    FtFont* font = CreateFtFont(face, height, weight);
    if (font == nullptr) return nullptr;
    return std::shared_ptr<FtFont>(font, [](FtFont* f) { DestroyFtFont(f); });
}

}  // namespace

std::shared_ptr<FtFont> DefaultFont() {
    static std::mutex lock;
    static std::shared_ptr<FtFont>* font = nullptr;
    std::lock_guard<std::mutex> guard(lock);
    // Made on the first call, under the lock. The shared_ptr sits on the heap and is not freed, so
    // static destruction at exit never drops this reference.
    if (font == nullptr) font = new std::shared_ptr<FtFont>(MakeFont("MS Shell Dlg", kFtDefaultCellHeightPixels, FW_NORMAL));
    return *font;
}

HFONT MakeDialogFont(int32_t points, const char* face, int32_t* baseUnitX, int32_t* baseUnitY) {
    // The minus sign asks for an em height instead of a cell height. Points become pixels at 96
    // dpi: 9 points give 9 * 96 / 72 = 12, passed as -12.
    auto font = MakeFont(face, -MulDiv(points, 96, 72), FW_NORMAL);
    if (!font) return nullptr;
    const FtFontMetrics metrics = GetFtFontMetrics(font.get());
    *baseUnitX = metrics.dialogCharWidth;
    *baseUnitY = metrics.height;
    return RegisterFont(std::move(font));
}

}  // namespace tqwin

using namespace tqwin;

HFONT CreateFontA(int height, int, int, int, int weight, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD,
                  LPCSTR face) {
    // The other arguments, such as width, italic and charset, have no effect on the font.
    return RegisterFont(MakeFont(face, height, weight == FW_DONTCARE ? FW_NORMAL : weight));
}

int DrawTextA(HDC dc, LPCSTR text, int length, RECT* rect, UINT format) {
    if (text == nullptr || rect == nullptr) return 0;
    if (length < 0) length = static_cast<int>(std::strlen(text));
    DcView view;
    if (!ViewDc(dc, &view) || !view.font) return 0;
    const FtFontMetrics metrics = GetFtFontMetrics(view.font.get());
    // Lines: the whole text with DT_SINGLELINE, else split at line breaks.
    std::vector<std::string> lines;
    if ((format & DT_SINGLELINE) != 0) {
        std::string line;
        for (int i = 0; i < length; ++i) {
            // Line breaks are dropped, not turned into spaces: "a\nb" is drawn as "ab".
            if (text[i] != '\r' && text[i] != '\n') line.push_back(text[i]);
        }
        lines.push_back(line);
    } else {
        std::string line;
        for (int i = 0; i < length; ++i) {
            // Only '\n' ends a line, so "\r\n" counts as one break.
            if (text[i] == '\r') continue;
            if (text[i] == '\n') {
                lines.push_back(line);
                line.clear();
            } else {
                line.push_back(text[i]);
            }
        }
        // The text after the last break is a line even when empty, so "a\n" is two lines high.
        lines.push_back(line);
    }
    const int textHeight = metrics.height * static_cast<int>(lines.size());
    // Measuring only: the rectangle keeps its left and top, gets a new right and bottom, and
    // nothing is drawn.
    if ((format & DT_CALCRECT) != 0) {
        int widest = 0;
        for (const std::string& line : lines) {
            widest = std::max(widest, static_cast<int>(MeasureFtText(view.font.get(), line.c_str(),
                                                                    static_cast<int32_t>(line.size()))));
        }
        rect->right = rect->left + widest;
        rect->bottom = rect->top + textHeight;
        return textHeight;
    }
    uint32_t flags = 0;
    if ((format & DT_CENTER) != 0) flags |= kFtTextCentre;
    else if ((format & DT_RIGHT) != 0) flags |= kFtTextRight;
    if ((format & DT_SINGLELINE) != 0) {
        if ((format & DT_VCENTER) != 0) flags |= kFtTextVCentre;
        else if ((format & DT_BOTTOM) != 0) flags |= kFtTextBottom;
    }
    if ((format & DT_NOCLIP) != 0) flags |= kFtTextNoClip;
    FtTextStyle style{};
    style.textColour = PixelFromColour(view.textColour);
    style.opaqueBackground = view.backgroundMode == OPAQUE;
    style.backgroundColour = PixelFromColour(view.backgroundColour);
    const FtRect clip{view.clip.left, view.clip.top, view.clip.right, view.clip.bottom};
    {
        // Held over all lines, so other users of this lock see the text whole or not at all.
        std::lock_guard<std::mutex> pixels(view.surface->lock);
        const FtTarget target{view.surface->pixels.data(), view.surface->width, view.surface->height,
                              view.surface->width * static_cast<int32_t>(sizeof(uint32_t))};
        for (size_t i = 0; i < lines.size(); ++i) {
            const FtRect lineRect{rect->left, rect->top + static_cast<int32_t>(i) * metrics.height, rect->right,
                                  (format & DT_SINGLELINE) != 0
                                      ? rect->bottom
                                      : rect->top + static_cast<int32_t>(i + 1) * metrics.height};
            if (lines[i].empty()) continue;
            DrawFtTextInRect(view.font.get(), target, lineRect, lines[i].c_str(),
                             static_cast<int32_t>(lines[i].size()), flags, style, view.clipped ? &clip : nullptr);
        }
    }
    return textHeight;
}
