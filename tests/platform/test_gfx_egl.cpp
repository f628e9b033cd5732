// GL contexts without a display: pictures drawn on several threads, read
// back top-down, resizing, destruction from other threads, and bitmap font
// display lists.
#include "platform/egl_gl.h"

#include "platform/ft_fonts.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Pixels are 0x00RRGGBB with row 0 at the top and no padding, so the row stride passed to
// ReadGlFrame is width * 4 bytes. The default fill 0xEEEEEE is a colour that no picture here uses,
// so a pixel the read left alone fails the comparison.
struct Frame {
    int32_t width;
    int32_t height;
    std::vector<uint32_t> pixels;
    Frame(int32_t w, int32_t h, uint32_t fill = 0xEEEEEE) : width(w), height(h), pixels(static_cast<size_t>(w * h), fill) {}
    uint32_t At(int32_t x, int32_t y) const { return pixels[static_cast<size_t>(y * width + x)]; }
};

// Makes one GL unit equal one pixel with the origin at the bottom left, so Quad can take pixel
// positions. The viewport is set each time because a resize changes the target. glOrtho with -1
// and 1 negates z, which makes larger z values nearer. The matrix mode is left at GL_MODELVIEW.
void SetPixelProjection(int32_t width, int32_t height) {
    glViewport(0, 0, width, height);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, width, 0, height, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
}

// Takes 0xRRGGBB. The casts to GLubyte keep the low eight bits, so no masks are needed: 0x3366CC
// gives 0x33, 0x66 and 0xCC.
void Colour(uint32_t rgb) {
    glColor3ub(static_cast<GLubyte>(rgb >> 16), static_cast<GLubyte>(rgb >> 8), static_cast<GLubyte>(rgb));
}

// Axis-aligned quad in GL pixel coordinates (origin bottom-left).
void Quad(double x0, double y0, double x1, double y1, double z) {
    // The corners run counter-clockwise, which GL treats as front-facing by default.
    glBegin(GL_QUADS);
    glVertex3d(x0, y0, z);
    glVertex3d(x1, y0, z);
    glVertex3d(x1, y1, z);
    glVertex3d(x0, y1, z);
    glEnd();
}

// Clear colour, then a quad over the top-left quarter, then, with the depth
// test on, a far quad drawn after a near one where they overlap.
void DrawPicture(int32_t width, int32_t height, uint32_t clear, uint32_t quad) {
    // Needs a current context whose target is width by height. All state the picture depends on is
    // set here, so it can be drawn repeatedly and after a resize.
    SetPixelProjection(width, height);
    // The shift binds tighter than the mask, so each term isolates one byte. For 0x102030 red is
    // 0x10 = 16, passed as 16/255 so that an 8-bit channel stores 16 again.
    glClearColor(static_cast<float>(clear >> 16 & 0xFF) / 255.0f, static_cast<float>(clear >> 8 & 0xFF) / 255.0f,
                 static_cast<float>(clear & 0xFF) / 255.0f, 1.0f);
    glClearDepth(1.0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glDisable(GL_DEPTH_TEST);
    Colour(quad);
    // GL rows count upwards, so height / 2 to height is the upper half. At 50 by 20 this covers
    // columns 0 to 24 and GL rows 10 to 19, which are rows 0 to 9 once read top-down.
    Quad(0, height / 2.0, width / 2.0, height, 0);
    glEnable(GL_DEPTH_TEST);
    // The near quad passes against the cleared depth 1.0 and stores 0.25. The far one at z = -0.5
    // has depth 0.75 and fails against that, which needs a working depth buffer.
    glDepthFunc(GL_LEQUAL);
    Colour(0x00FF00);  // near (z = 0.5 -> depth 0.25)
    Quad(width / 2.0, 0, width, height / 2.0, 0.5);
    Colour(0xFF00FF);  // far, drawn later: hidden
    Quad(width / 2.0, 0, width, height / 2.0, -0.5);
    // Leaves the depth test off, so drawing that follows is not hidden by depths stored here.
    glDisable(GL_DEPTH_TEST);
}

// Checks the picture of DrawPicture in a top-down frame.
void ExpectPicture(const Frame& frame, int32_t width, int32_t height, uint32_t clear, uint32_t quad) {
    // A frame returned bottom-up would have this colour in the lower left instead, so this sample
    // and the bottom-left one below both catch a wrong row order.
    EXPECT_EQ(frame.At(width / 4, height / 4), quad) << "quad at the top left";
    EXPECT_EQ(frame.At(0, 0), quad);
    // This pixel and the next one sampled are neighbours across the quad's right edge. At 64 by 48
    // they are (31, 23) and (32, 23), so an edge shifted by one column is noticed.
    EXPECT_EQ(frame.At(width / 2 - 1, height / 2 - 1), quad);
    EXPECT_EQ(frame.At(width / 2, height / 2 - 1), clear) << "top right is clear";
    EXPECT_EQ(frame.At(width / 4, height - 1), clear) << "bottom left is clear";
    EXPECT_EQ(frame.At(3 * width / 4, 3 * height / 4), 0x00FF00u) << "nearer quad wins the depth test";
    EXPECT_EQ(frame.At(width - 1, height - 1), 0x00FF00u);
}

TEST(GlContexts, TwoThreadsDrawTheirOwnPictures) {
    struct Job {
        int32_t width, height;
        uint32_t clear, quad;
        std::atomic<int> framesRight{0};
    };
    // The jobs differ in size and in both colours, so a picture that ended up in the other
    // thread's target cannot pass.
    Job jobs[2] = {{64, 48, 0x102030, 0xFF0000, {}}, {40, 90, 0x000000, 0x3366CC, {}}};
    std::atomic<int> ready{0};
    auto run = [&ready](Job* job) {
        GlContext* context = CreateGlContext(job->width, job->height);
        // An ASSERT inside the lambda leaves the lambda, not the test. The framesRight checks
        // after the joins notice a thread that stopped early.
        ASSERT_NE(context, nullptr);
        ASSERT_TRUE(MakeGlContextCurrent(context));
        EXPECT_EQ(CurrentGlContext(), context);
        // Both contexts current at once before anyone draws.
        ++ready;
        while (ready.load() < 2) std::this_thread::yield();
        for (int i = 0; i < 5; ++i) {
            // Repeated frames show that reading one back leaves the context ready to draw the
            // next.
            DrawPicture(job->width, job->height, job->clear, job->quad);
            Frame frame(job->width, job->height);
            ASSERT_TRUE(ReadGlFrame(context, frame.pixels.data(), frame.width, frame.height, frame.width * 4));
            ExpectPicture(frame, job->width, job->height, job->clear, job->quad);
            // HasFailure looks at the whole running test, so a failure recorded by either thread
            // keeps both counters from rising further.
            if (!::testing::Test::HasFailure()) ++job->framesRight;
        }
        // Destroying the context on the thread where it is current also clears that thread's
        // current context.
        DestroyGlContext(context);
        EXPECT_EQ(CurrentGlContext(), nullptr);
    };
    std::thread first(run, &jobs[0]);
    std::thread second(run, &jobs[1]);
    // Both threads use jobs and ready, which live in this scope, so they must be joined before it
    // ends and before the counters are read.
    first.join();
    second.join();
    EXPECT_EQ(jobs[0].framesRight.load(), 5);
    EXPECT_EQ(jobs[1].framesRight.load(), 5);
}

TEST(GlContexts, LegacyGlIsAvailableAndTargetHasDepth) {
    GlContext* context = CreateGlContext(16, 16);
    ASSERT_NE(context, nullptr);
    ASSERT_TRUE(MakeGlContextCurrent(context));
    // glGetString gives null when no context is current, so this also shows that make-current
    // really took effect.
    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    ASSERT_NE(version, nullptr);
    // Display lists and immediate mode compile and run without errors.
    const GLuint list = glGenLists(1);
    // GL_COMPILE only records the quad; glCallList below is what runs it.
    glNewList(list, GL_COMPILE);
    Quad(0, 0, 8, 8, 0);
    glEndList();
    glCallList(list);
    glDeleteLists(list, 1);
    // GL keeps an error flag until it is queried, so one query here covers the calls above.
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << version;
    GLint viewport[4] = {};
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(viewport[2], 16) << "first make-current sets the viewport to the target";
    EXPECT_EQ(viewport[3], 16);
    const GlContextInfo info = GetGlContextInfo(context);
    EXPECT_EQ(info.colourBits, 32);
    EXPECT_GE(info.depthBits, 24);
    EXPECT_NE(GetGlProcAddress("glGenFramebuffers"), nullptr);
    // A null name is answered with null.
    EXPECT_EQ(GetGlProcAddress(nullptr), nullptr);
    DestroyGlContext(context);
}

TEST(GlContexts, ResizeTakesEffectBetweenFrames) {
    GlContext* context = CreateGlContext(32, 32);
    ASSERT_NE(context, nullptr);
    ASSERT_TRUE(MakeGlContextCurrent(context));

    // On the drawing thread: at once.
    ResizeGlContext(context, 50, 20);
    // With the context current on the calling thread, the new size is reported without waiting for
    // a read.
    EXPECT_EQ(GetGlContextInfo(context).width, 50);
    EXPECT_EQ(GetGlContextInfo(context).height, 20);
    DrawPicture(50, 20, 0x000080, 0xFFFFFF);
    Frame frame(50, 20);
    ASSERT_TRUE(ReadGlFrame(context, frame.pixels.data(), 50, 20, 50 * 4));
    ExpectPicture(frame, 50, 20, 0x000080, 0xFFFFFF);

    // From another thread: after the frame being drawn is read.
    std::thread([context] { ResizeGlContext(context, 30, 60); }).join();
    EXPECT_EQ(GetGlContextInfo(context).width, 50) << "not while a frame may be in progress";
    DrawPicture(50, 20, 0x000080, 0xFFFFFF);
    // This read still delivers the 50 by 20 picture, and the pending resize is applied by the time
    // it returns. That is why the size is checked once before and once after it.
    ASSERT_TRUE(ReadGlFrame(context, frame.pixels.data(), 50, 20, 50 * 4));
    ExpectPicture(frame, 50, 20, 0x000080, 0xFFFFFF);
    EXPECT_EQ(GetGlContextInfo(context).width, 30);
    EXPECT_EQ(GetGlContextInfo(context).height, 60);

    // A smaller buffer gets the top-left part; a larger one keeps the rest.
    DrawPicture(30, 60, 0x000080, 0xFFFFFF);
    // At 30 by 60 the quad covers columns 0 to 14 and rows 0 to 29. Column 9 therefore changes
    // from quad to clear colour between rows 29 and 30, and a copy starting at the bottom would
    // not show that.
    Frame small(10, 40);
    ASSERT_TRUE(ReadGlFrame(context, small.pixels.data(), 10, 40, 10 * 4));
    EXPECT_EQ(small.At(9, 29), 0xFFFFFFu);
    EXPECT_EQ(small.At(9, 30), 0x000080u);
    // Asks for 40 by 70 pixels with a stride of 48, from a target of 30 by 60. Columns 30 to 39,
    // the stride padding in columns 40 to 47 and rows 60 to 69 must all keep the fill.
    std::vector<uint32_t> padded(static_cast<size_t>(48 * 70), 0xABCDEF);
    ASSERT_TRUE(ReadGlFrame(context, padded.data(), 40, 70, 48 * 4));
    for (int32_t y = 0; y < 70; ++y)
        for (int32_t x = 0; x < 48; ++x) {
            const uint32_t p = padded[static_cast<size_t>(y * 48 + x)];
            if (x >= 30 || y >= 60) ASSERT_EQ(p, 0xABCDEFu) << x << "," << y;
            else ASSERT_NE(p, 0xABCDEFu);
        }

    // Degenerate sizes are clamped; bad buffers are refused.
    ResizeGlContext(context, 0, -5);
    // Both the zero width and the negative height end up as 1.
    EXPECT_EQ(GetGlContextInfo(context).width, 1);
    EXPECT_EQ(GetGlContextInfo(context).height, 1);
    // The stride is 196 bytes where a row of 50 pixels needs 200.
    EXPECT_FALSE(ReadGlFrame(context, frame.pixels.data(), 50, 20, 49 * 4));
    EXPECT_FALSE(ReadGlFrame(context, nullptr, 50, 20, 50 * 4));
    ReleaseCurrentGlContext();
    EXPECT_FALSE(ReadGlFrame(context, frame.pixels.data(), 50, 20, 50 * 4)) << "not current here";
    DestroyGlContext(context);
}

// A one-shot signal between two threads.
struct Signal {
    // Guards raised, and is the mutex that Wait gives up while it sleeps.
    std::mutex lock;
    std::condition_variable changed;
    // Stays true once set, so a Wait that starts after Raise returns at once.
    bool raised = false;
    void Raise() {
        std::lock_guard<std::mutex> hold(lock);
        raised = true;
        changed.notify_all();
    }
    void Wait() {
        std::unique_lock<std::mutex> hold(lock);
        // The predicate is tested before sleeping and after each wake-up, which covers both an
        // earlier Raise and a spurious wake-up.
        changed.wait(hold, [this] { return raised; });
    }
};

TEST(GlContexts, DestroyFromAnotherThreadIsDeferredWhileCurrent) {
    GlContext* context = CreateGlContext(8, 8);
    ASSERT_NE(context, nullptr);
    Signal current, destroyed;
    // A plain bool is enough: the drawer writes it and this thread reads it only after join, which
    // orders the two.
    bool drewAfterDestroy = false;
    // The two signals fix the order: the drawer makes the context current, this thread destroys
    // it, then the drawer draws. The locals captured by reference stay alive because of the join
    // below.
    std::thread drawer([&] {
        ASSERT_TRUE(MakeGlContextCurrent(context));
        current.Raise();
        destroyed.Wait();
        // Still usable here until this thread lets go of it.
        DrawPicture(8, 8, 0x000000, 0x00FFFF);
        Frame frame(8, 8);
        // The stride of 32 is 8 pixels of 4 bytes. Pixel (0, 0) lies in the quad, so its colour
        // proves that the drawing after the destroy call reached the target.
        drewAfterDestroy = ReadGlFrame(context, frame.pixels.data(), 8, 8, 32) && frame.At(0, 0) == 0x00FFFFu;
        // Making it current again is refused once it is marked.
        EXPECT_FALSE(MakeGlContextCurrent(context));
        // Letting go is what ends the deferral; this thread was the last user of the context.
        ReleaseCurrentGlContext();
    });
    current.Wait();
    // Tried before the destroy call, so the refusal comes from the other thread holding the
    // context and not from the destroyed mark.
    EXPECT_FALSE(MakeGlContextCurrent(context)) << "current on the other thread";
    DestroyGlContext(context);
    destroyed.Raise();
    drawer.join();
    EXPECT_TRUE(drewAfterDestroy);
}

TEST(GlContexts, ThreadThatEndsReleasesItsContext) {
    GlContext* context = CreateGlContext(8, 8);
    ASSERT_NE(context, nullptr);
    // The thread ends without calling ReleaseCurrentGlContext, so the release has to come from the
    // thread's end.
    std::thread([context] { EXPECT_TRUE(MakeGlContextCurrent(context)); }).join();
    // Released by the thread's end: it can be made current here.
    ASSERT_TRUE(MakeGlContextCurrent(context));
    DrawPicture(8, 8, 0x0000FF, 0xFFFF00);
    Frame frame(8, 8);
    ASSERT_TRUE(ReadGlFrame(context, frame.pixels.data(), 8, 8, 32));
    ExpectPicture(frame, 8, 8, 0x0000FF, 0xFFFF00);
    // Must happen before the holder starts, since a context current on this thread would be
    // refused there.
    ReleaseCurrentGlContext();

    // Marked destroyed on a thread that then ends: freed by that end (a
    // leak check sees it otherwise).
    Signal current, destroyed;
    std::thread holder([&] {
        EXPECT_TRUE(MakeGlContextCurrent(context));
        current.Raise();
        destroyed.Wait();
    });
    current.Wait();
    // The holder still has the context current while it waits, so this call can only mark it.
    DestroyGlContext(context);
    destroyed.Raise();
    holder.join();
}

TEST(GlContexts, SwitchingContextsOnOneThread) {
    GlContext* a = CreateGlContext(10, 10);
    GlContext* b = CreateGlContext(10, 10);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_TRUE(MakeGlContextCurrent(a));
    DrawPicture(10, 10, 0xFF0000, 0x0000FF);
    // Switches directly from a to b, with no release in between.
    ASSERT_TRUE(MakeGlContextCurrent(b));
    EXPECT_EQ(CurrentGlContext(), b);
    DrawPicture(10, 10, 0x00FF00, 0xFFFFFF);
    // Each target kept its own picture.
    Frame frame(10, 10);
    ASSERT_TRUE(ReadGlFrame(b, frame.pixels.data(), 10, 10, 40));
    ExpectPicture(frame, 10, 10, 0x00FF00, 0xFFFFFF);
    // Reading needs the context to be the calling thread's current one. The refused call is
    // followed by a real read of a, whose colours differ from those left in frame by b.
    EXPECT_FALSE(ReadGlFrame(a, frame.pixels.data(), 10, 10, 40)) << "a is no longer current";
    ASSERT_TRUE(MakeGlContextCurrent(a));
    ASSERT_TRUE(ReadGlFrame(a, frame.pixels.data(), 10, 10, 40));
    ExpectPicture(frame, 10, 10, 0xFF0000, 0x0000FF);
    DestroyGlContext(b);  // not current: freed at once
    EXPECT_EQ(CurrentGlContext(), a);
    // A null context means release, and counts as success.
    EXPECT_TRUE(MakeGlContextCurrent(nullptr));
    EXPECT_EQ(CurrentGlContext(), nullptr);
    DestroyGlContext(a);
    // Destroying null is accepted and does nothing the test can notice.
    DestroyGlContext(nullptr);
}

TEST(GlBitmapFonts, ListsDrawGlyphsPixelExactAndAdvanceTheRasterPosition) {
    FtFont* font = CreateFtFont("Arial", -16, 700);
    ASSERT_NE(font, nullptr);
    FtGlyphBitmapSet glyphs{};
    // Covers character codes 32 to 127, so a glyph's index is its code minus 32.
    ASSERT_TRUE(MakeFtGlyphBitmaps(font, 32, 96, &glyphs));
    // Tried before a context exists, so the refusal does not depend on the list number given.
    EXPECT_FALSE(BuildGlBitmapFontLists(glyphs, 1)) << "no current context";

    const int32_t width = 64, height = 32;
    GlContext* context = CreateGlContext(width, height);
    ASSERT_NE(context, nullptr);
    ASSERT_TRUE(MakeGlContextCurrent(context));
    // glGenLists returns the first of 96 consecutive names, one for each glyph in the set.
    const GLuint base = glGenLists(96);
    ASSERT_TRUE(BuildGlBitmapFontLists(glyphs, base));
    SetPixelProjection(width, height);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    // GL latches the current colour when the raster position is set, so white has to be chosen
    // before glRasterPos2i for the bitmaps to be drawn in it.
    glColor3f(1, 1, 1);
    const int32_t originX = 10, originY = 8;
    glRasterPos2i(originX, originY);
    const char* text = "Ag";
    // Saves the list base, so the change below does not outlast the text.
    glPushAttrib(GL_LIST_BIT);
    // glCallLists adds each byte to the base, so 'A' (65) calls base + 33, the list for glyph 33.
    glListBase(base - 32);
    glCallLists(2, GL_UNSIGNED_BYTE, text);
    glPopAttrib();
    GLfloat raster[4] = {};
    glGetFloatv(GL_CURRENT_RASTER_POSITION, raster);
    const FtGlyphBitmap& a = glyphs.glyphs['A' - 32];
    const FtGlyphBitmap& g = glyphs.glyphs['g' - 32];
    // Each list has to move the raster position by its glyph's advance, so after two glyphs x is
    // the start plus both advances.
    EXPECT_FLOAT_EQ(raster[0], static_cast<float>(originX + a.advance + g.advance));
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

    Frame frame(width, height);
    ASSERT_TRUE(ReadGlFrame(context, frame.pixels.data(), width, height, width * 4));
    // Every pixel of 'A' where the bitmap says, nothing left of it.
    int32_t set = 0;
    for (int32_t row = 0; row < a.height; ++row)
        for (int32_t x = 0; x < a.width; ++x) {
            // Bits run from the most significant down: x = 10 is in byte 1 under mask 0x20.
            const bool bit = (a.bits[row * a.rowBytes + x / 8] & (0x80 >> (x % 8))) != 0;
            // glBitmap puts the lower-left corner at the raster position minus the glyph origin,
            // and bitmap row 0 is the lowest.
            const int32_t glX = originX - a.xorig + x, glY = originY - a.yorig + row;
            // Turns the GL row into a top-down one: with a height of 32, GL row 8 is frame row 23.
            ASSERT_EQ(frame.At(glX, height - 1 - glY), bit ? 0xFFFFFFu : 0u) << x << "," << row;
            set += bit;
        }
    // Without this, an empty bitmap would let the loops above pass without comparing a lit pixel.
    EXPECT_GT(set, 20);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < originX - a.xorig; ++x) ASSERT_EQ(frame.At(x, y), 0u);
    // 'g' reaches below the baseline.
    bool below = false;
    // Frame row 32 - 8 = 24 is GL row 7, the first one under the baseline at 8. The search begins
    // where the 'g' cell starts, so 'A' cannot satisfy it.
    for (int32_t x = originX + a.advance; x < width; ++x) below = below || frame.At(x, height - originY) != 0u;
    EXPECT_TRUE(below);

    DestroyGlContext(context);
    FreeFtGlyphBitmaps(&glyphs);
    DestroyFtFont(font);
}

}  // namespace
