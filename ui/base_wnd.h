// Caption widgets: double-buffered child windows of the class "TQ_MYBASEWND"
// that route window messages to virtual handlers.
//
// Every drawing goes into an off-screen image (`memoryDC` with a bitmap of
// client size); painting only copies that image to the screen, so a widget
// never flickers when its content changes.
//
// The class "TQ_MYBASEWND" belongs to this module. The first widget
// registers it, the last one to be destroyed unregisters it, so several
// effects in one process share it.
//
// No virtual destructor: a widget is destroyed through a pointer of its own
// type. Threads: a widget and all its operations live on the thread that
// created it (the host thread, which owns the main dialog).
#pragma once

#include <cstdint>

#include "platform/tqwin.h"

constexpr char kBaseWndClassName[] = "TQ_MYBASEWND";

class BaseWnd {
public:
    // Creates the child window at (left, top)-(right, bottom) in the
    // parent's client coordinates; `window` stays null when the class or the
    // window cannot be made.
    BaseWnd(HWND parentWindow, int32_t left, int32_t top, int32_t right, int32_t bottom);
    // Releases the brush and the off-screen image, destroys the window and
    // unregisters the class with the last widget.
    ~BaseWnd();

    BaseWnd(const BaseWnd&) = delete;
    BaseWnd& operator=(const BaseWnd&) = delete;

    // Handlers, in this order. Apart from OnCreate, Paint and Redraw they do
    // nothing (the integer ones return 0, OnClose 1: close normally).
    virtual void OnCreate(HWND newWindow);
    // Copies the update rectangle from the off-screen image.
    virtual void Paint(HDC dc, const PAINTSTRUCT* paint);
    virtual void OnSize(uint32_t width, uint32_t height, WPARAM sizeFlags);
    virtual void OnLButtonDown(int32_t x, int32_t y, WPARAM keyFlags);
    virtual void OnLButtonUp(int32_t x, int32_t y, WPARAM keyFlags);
    virtual void OnLButtonDblClk(int32_t x, int32_t y, WPARAM keyFlags);
    virtual void OnRButtonDown(int32_t x, int32_t y, WPARAM keyFlags);
    virtual void OnRButtonUp(int32_t x, int32_t y, WPARAM keyFlags);
    virtual void OnMouseMove(int32_t x, int32_t y, WPARAM keyFlags);
    // x, y in client coordinates.
    virtual void OnMouseWheel(int32_t x, int32_t y, WPARAM wheelWord);
    virtual void OnMouseLeave();
    virtual void OnKillFocus();
    virtual void OnSetFocus();
    // No message reaches it.
    virtual void OnSpare(int32_t value);
    virtual void OnMouseHover(int32_t x, int32_t y);
    virtual int32_t OnKeyDown(WPARAM keyCode, LPARAM keyData);
    virtual int32_t OnKeyUp(WPARAM keyCode, LPARAM keyData);
    virtual void OnCommand(WPARAM commandWord, HWND control);
    virtual void OnTimer(UINT_PTR timerId, TIMERPROC timerProcedure);
    // Every message from 0x8000 up.
    virtual LRESULT OnUserMessage(HWND messageWindow, UINT message, WPARAM wParam, LPARAM lParam);
    // 0 keeps the window; anything else lets the default handling close it.
    virtual int32_t OnClose();
    virtual void OnShowWindow(WPARAM showFlag);
    // Fills the image with the background; with `invalidate` the window is
    // repainted at once.
    virtual void Redraw(bool invalidate);

    HWND window = nullptr;
    HWND parent = nullptr;
    HDC memoryDC = nullptr;          // off-screen image of the client area
    HBITMAP memoryBitmap = nullptr;  // selected into memoryDC, client size
    COLORREF backgroundColour = RGB(0, 0, 0);
    HBRUSH backgroundBrush = nullptr;

protected:
    // Fills the whole client rectangle of the image with the background.
    void FillBackground();
    // Invalidates the whole client area without erasing and paints at once.
    void RepaintNow();
    // Replaces the image's bitmap by one of the given size (the old one is
    // released); keeps the old one when the new one cannot be made.
    void ResizeImage(int32_t width, int32_t height);

private:
    bool countedInModule = false;   // reached the widget count
};

// Window procedure of "TQ_MYBASEWND". [widget's thread]
LRESULT BaseWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Widgets of this module counted for the class registration.
int32_t BaseWndWidgetCount();
