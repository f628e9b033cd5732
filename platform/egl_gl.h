// Desktop OpenGL contexts without a display, through EGL (Mesa's
// surfaceless platform, else the default display). Each context draws into
// an offscreen target of its own: 8-bit RGBA colour and a 24-bit depth
// buffer, in a framebuffer object (or, where those are missing, a pbuffer).
// The compatibility profile is asked for, so OpenGL 1.1 immediate mode,
// display lists, glBitmap and GLU work as usual.
//
// Threads and the current context:
// - A context is current on at most one thread at a time; every GL call is
//   made on that thread. MakeGlContextCurrent binds it there (and binds the
//   target's framebuffer object); the target stays bound while current, and
//   binding framebuffer 0 instead draws nowhere.
// - A thread that ends with a context current releases it on the way out.
// - DestroyGlContext may be called on any thread. When the context is
//   current on the calling thread it is released first. When it is current
//   on another thread it is only marked: it stays usable there and is
//   destroyed when that thread releases it (by making another context
//   current, by ReleaseCurrentGlContext, or by ending). It can then no
//   longer be made current anywhere.
// - ResizeGlContext may be called on any thread; see there.
#pragma once

#include <cstdint>

struct GlContext;
struct FtGlyphBitmapSet;

// Largest target side; larger requests are clamped, as are sides below 1.
constexpr int32_t kGlMaxTargetSide = 4096;  // as the windows' drawing surfaces (kTqMaxSurfaceSide)

struct GlContextInfo {
    int32_t width;    // target size in pixels
    int32_t height;
    int32_t colourBits;  // red + green + blue + alpha
    int32_t depthBits;
    bool framebufferObject;  // false: a pbuffer surface
};

// Makes a context with a width x height target. Does not make it current.
// Returns null when EGL or desktop OpenGL is not available.
GlContext* CreateGlContext(int32_t width, int32_t height);

// See the thread rules above. Null is allowed.
void DestroyGlContext(GlContext* context);

// Makes `context` current on the calling thread, releasing the thread's
// previous one; null releases only. The first time, the target is made and
// the viewport set to the whole target. Fails when the context is current on
// another thread, marked destroyed, or its target cannot be made.
bool MakeGlContextCurrent(GlContext* context);

// Releases the calling thread's current context, if any.
void ReleaseCurrentGlContext();

// Releases everything EGL holds for the calling thread (its current
// context and EGL's per-thread state), now: a thread calls it before it
// tells that it has ended, so that nothing of it reaches EGL after a
// waiter has gone on (to the process's exit and EGL's teardown).
void ReleaseGlThread();

// The context current on the calling thread, or null.
GlContext* CurrentGlContext();

// Asks for a new target size. On the thread where the context is current it
// takes effect at once; otherwise when the context is next made current or
// after the next ReadGlFrame on its thread, so that a frame is never cut.
// The target's contents are undefined after a resize.
void ResizeGlContext(GlContext* context, int32_t width, int32_t height);

GlContextInfo GetGlContextInfo(const GlContext* context);

// The finished frame: waits for drawing to end and copies the target into
// `pixels` (0x00RRGGBB, top-down rows, row y at strideBytes * y), the
// target's top-left corner at the buffer's; a buffer smaller than the
// target gets its top-left part, the rest of a larger one is left as it
// was. Then applies a pending resize. `context` must be current on the
// calling thread. Returns false otherwise or on bad arguments. GL state is
// left as it was.
bool ReadGlFrame(GlContext* context, uint32_t* pixels, int32_t width, int32_t height, int32_t strideBytes);

// Address of a GL or EGL function, or null.
void* GetGlProcAddress(const char* name);

// Compiles display lists listBase + i, one per glyph of `glyphs`, that draw
// the glyph with glBitmap and move the raster position by its advance.
// Needs a current context; returns false without one.
bool BuildGlBitmapFontLists(const FtGlyphBitmapSet& glyphs, uint32_t listBase);
