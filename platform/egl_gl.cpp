// GL contexts through EGL: one display for the process (never terminated),
// contexts of the compatibility profile, offscreen targets made on first
// make-current. One lock guards the bookkeeping of which thread holds which
// context, so that destruction from another thread can be deferred safely.
#include "platform/egl_gl.h"

#include "platform/ft_fonts.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

namespace {

// Creates GL contexts, binds them to threads, sizes their offscreen targets and reads finished
// frames back. A context draws either into a framebuffer object or into a pbuffer, and that choice
// is settled at its first make-current. The thread-local tCurrent mirrors what EGL holds for the
// thread, while the fields under gLock let other threads see that a context is in use. GL calls
// need the context current on the calling thread, so resizes and destruction asked for elsewhere
// are recorded and carried out later by the thread concerned.
constexpr int32_t kDepthBits = 24;

// Entry points shared by all contexts. `complete` is set only when every one of them was found;
// otherwise the pbuffer path is used.
struct FramebufferCalls {
    PFNGLGENFRAMEBUFFERSPROC genFramebuffers = nullptr;
    PFNGLBINDFRAMEBUFFERPROC bindFramebuffer = nullptr;
    PFNGLGENRENDERBUFFERSPROC genRenderbuffers = nullptr;
    PFNGLBINDRENDERBUFFERPROC bindRenderbuffer = nullptr;
    PFNGLRENDERBUFFERSTORAGEPROC renderbufferStorage = nullptr;
    PFNGLFRAMEBUFFERRENDERBUFFERPROC framebufferRenderbuffer = nullptr;
    PFNGLCHECKFRAMEBUFFERSTATUSPROC checkFramebufferStatus = nullptr;
    bool complete = false;
};

// `display` is set only after initialisation, API binding and config choice have all succeeded, so
// a value other than EGL_NO_DISPLAY means that `config` is usable too.
struct Display {
    bool tried = false;
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLConfig config = nullptr;
    bool surfacelessContext = false;  // contexts can be current without a surface
};

std::mutex gLock;  // guards gDisplay, gCalls and the binding fields of every context
Display gDisplay;
FramebufferCalls gCalls;
bool gCallsLoaded = false;

bool HasExtension(const char* list, const char* name) {
    if (list == nullptr) return false;
    const size_t length = std::strlen(name);
    // Matches whole names only. Looking for "GL_A" in "GL_A_B GL_A", the first hit is followed by
    // an underscore and rejected, and the second ends the string and counts.
    for (const char* p = list; (p = std::strstr(p, name)) != nullptr; p += length)
        if ((p == list || p[-1] == ' ') && (p[length] == ' ' || p[length] == '\0')) return true;
    return false;
}

bool ChooseConfig(EGLDisplay display, EGLConfig* config) {
    const EGLint attributes[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
                                 EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_ALPHA_SIZE, 8,
                                 EGL_DEPTH_SIZE, kDepthBits, EGL_NONE};
    EGLint count = 0;
    // EGL reports success even when no config matches, so the count has to be tested as well. The
    // sizes asked for are minimums.
    return eglChooseConfig(display, attributes, config, 1, &count) == EGL_TRUE && count > 0;
}

bool InitialiseDisplay(EGLDisplay display) {
    if (display == EGL_NO_DISPLAY) return false;
    EGLint major = 0, minor = 0;
    if (eglInitialize(display, &major, &minor) != EGL_TRUE) return false;
    EGLConfig config = nullptr;
    if (eglBindAPI(EGL_OPENGL_API) != EGL_TRUE || !ChooseConfig(display, &config)) return false;
    gDisplay.display = display;
    gDisplay.config = config;
    gDisplay.surfacelessContext = HasExtension(eglQueryString(display, EGL_EXTENSIONS), "EGL_KHR_surfaceless_context");
    return true;
}

// Caller holds gLock.
bool EnsureDisplay() {
    if (gDisplay.tried) return gDisplay.display != EGL_NO_DISPLAY;
    // Set before trying, so a failure is remembered and later calls return false without probing
    // again.
    gDisplay.tried = true;
    // Client extensions are queried without a display. The result is null where EGL doesn't
    // support that, and HasExtension takes null as an empty list.
    const char* clientExtensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    if (HasExtension(clientExtensions, "EGL_MESA_platform_surfaceless")) {
        EGLDisplay display = EGL_NO_DISPLAY;
        auto getPlatformDisplay =
            reinterpret_cast<PFNEGLGETPLATFORMDISPLAYPROC>(eglGetProcAddress("eglGetPlatformDisplay"));
        if (getPlatformDisplay != nullptr)
            display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        auto getPlatformDisplayExt =
            reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
        if (display == EGL_NO_DISPLAY && getPlatformDisplayExt != nullptr)
            display = getPlatformDisplayExt(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        // A surfaceless display that can't be initialised or has no suitable config isn't final;
        // the default display is tried next.
        if (InitialiseDisplay(display)) return true;
    }
    if (InitialiseDisplay(eglGetDisplay(EGL_DEFAULT_DISPLAY))) return true;
    gDisplay.display = EGL_NO_DISPLAY;
    return false;
}

template <typename Call>
void Load(Call* call, const char* name, const char* extName) {
    *call = reinterpret_cast<Call>(eglGetProcAddress(name));
    if (*call == nullptr) *call = reinterpret_cast<Call>(eglGetProcAddress(extName));
}

// Caller holds gLock and has a context current: decides whether framebuffer
// objects can be used (GL 3.0, or one of the framebuffer extensions).
void LoadFramebufferCalls() {
    if (gCallsLoaded) return;
    gCallsLoaded = true;
    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    const char* extensions = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
    // The version string starts with its number, so "4.6 ..." gives 4. "2.1 ..." gives 2 and
    // leaves the decision to the extension strings.
    const bool core = version != nullptr && std::atoi(version) >= 3;
    const bool arb = HasExtension(extensions, "GL_ARB_framebuffer_object");
    const bool ext = HasExtension(extensions, "GL_EXT_framebuffer_object");
    if (!core && !arb && !ext) return;
    // With only the EXT extension, both lookups use the EXT name. EGL may return a non-null
    // pointer for a function that the context doesn't support, so finding the plain name would
    // prove nothing.
    const bool useExt = !core && !arb;
    auto load = [useExt](auto* call, const char* name, const char* extName) {
        Load(call, useExt ? extName : name, extName);
    };
    load(&gCalls.genFramebuffers, "glGenFramebuffers", "glGenFramebuffersEXT");
    load(&gCalls.bindFramebuffer, "glBindFramebuffer", "glBindFramebufferEXT");
    load(&gCalls.genRenderbuffers, "glGenRenderbuffers", "glGenRenderbuffersEXT");
    load(&gCalls.bindRenderbuffer, "glBindRenderbuffer", "glBindRenderbufferEXT");
    load(&gCalls.renderbufferStorage, "glRenderbufferStorage", "glRenderbufferStorageEXT");
    load(&gCalls.framebufferRenderbuffer, "glFramebufferRenderbuffer", "glFramebufferRenderbufferEXT");
    load(&gCalls.checkFramebufferStatus, "glCheckFramebufferStatus", "glCheckFramebufferStatusEXT");
    gCalls.complete = gCalls.genFramebuffers && gCalls.bindFramebuffer && gCalls.genRenderbuffers &&
                      gCalls.bindRenderbuffer && gCalls.renderbufferStorage && gCalls.framebufferRenderbuffer &&
                      gCalls.checkFramebufferStatus;
}

// Zero and negative sides become 1, so a minimised or collapsed window still has a valid target.
int32_t ClampSide(int32_t side) { return std::clamp(side, 1, kGlMaxTargetSide); }

}  // namespace

// In framebuffer mode `pbuffer` stays EGL_NO_SURFACE and `framebufferObject` is true; in pbuffer
// mode it is the other way round. `width` and `height` change only once a target of that size
// exists, so comparing them with the wanted size shows whether a resize is outstanding.
struct GlContext {
    EGLContext context = EGL_NO_CONTEXT;
    EGLSurface pbuffer = EGL_NO_SURFACE;  // the target in pbuffer mode
    bool targetMade = false;
    bool framebufferObject = false;
    GLuint framebuffer = 0;
    GLuint colourBuffer = 0;
    GLuint depthBuffer = 0;
    int32_t width = 1;  // size of the target as made
    int32_t height = 1;
    int32_t wantedWidth = 1;  // size asked for; differs while a resize is pending
    int32_t wantedHeight = 1;
    // Binding, under gLock.
    bool bound = false;
    std::thread::id boundThread;
    // Set when another thread destroys the context while it is bound. From then on it can't be
    // made current, and the thread holding it frees it on letting go.
    bool destroyPending = false;
};

namespace {

// Read without gLock, since only its own thread reads or writes it.
thread_local GlContext* tCurrent = nullptr;

// Releases the thread's context when the thread ends.
struct ThreadExitRelease {
    // Set by the first make-current, so threads that never bound a context make no EGL calls when
    // they end.
    bool armed = false;
    ~ThreadExitRelease();
};
thread_local ThreadExitRelease tExitRelease;

// Caller holds gLock; the context is current nowhere.
void FreeContext(GlContext* context) {
    if (context->pbuffer != EGL_NO_SURFACE) eglDestroySurface(gDisplay.display, context->pbuffer);
    // The framebuffer and renderbuffers need no deletion of their own: contexts are created
    // without sharing, so these objects go with the context.
    if (context->context != EGL_NO_CONTEXT) eglDestroyContext(gDisplay.display, context->context);
    delete context;
}

// Caller holds gLock. Unbinds the thread's context from the bookkeeping
// (EGL has already switched away) and frees it when it was marked.
void ForgetCurrent() {
    GlContext* previous = tCurrent;
    // Cleared before the context may be freed, so the thread never keeps a pointer to a deleted
    // one.
    tCurrent = nullptr;
    if (previous == nullptr) return;
    previous->bound = false;
    previous->boundThread = std::thread::id();
    if (previous->destroyPending) FreeContext(previous);
}

// Caller holds gLock.
void ReleaseLocked() {
    if (tCurrent == nullptr) return;
    // EGL must let go first, because ForgetCurrent may destroy the context.
    eglMakeCurrent(gDisplay.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    ForgetCurrent();
}

void ReleaseThreadLocked(ThreadExitRelease* release) {
    if (!release->armed) return;
    // Disarming makes a repeated call harmless: after ReleaseGlThread, the destructor at thread
    // end finds nothing to do unless a context was made current again.
    release->armed = false;
    ReleaseLocked();
    eglReleaseThread();
}

ThreadExitRelease::~ThreadExitRelease() {
    std::lock_guard<std::mutex> hold(gLock);
    ReleaseThreadLocked(this);
}

// Caller holds gLock, `context` current on this thread in FBO mode.
bool AllocateRenderbuffers(GlContext* context, int32_t width, int32_t height) {
    // The caller's renderbuffer binding is saved and put back, as a resize can happen in the
    // middle of its drawing code.
    GLint previous = 0;
    glGetIntegerv(GL_RENDERBUFFER_BINDING, &previous);
    gCalls.bindRenderbuffer(GL_RENDERBUFFER, context->colourBuffer);
    // New storage is given to the same renderbuffer names, so they stay attached to the
    // framebuffer and needn't be attached again.
    gCalls.renderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
    gCalls.bindRenderbuffer(GL_RENDERBUFFER, context->depthBuffer);
    gCalls.renderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, width, height);
    gCalls.bindRenderbuffer(GL_RENDERBUFFER, static_cast<GLuint>(previous));
    // The status check applies to the bound framebuffer, so the context's own one is bound first;
    // it stays bound afterwards.
    gCalls.bindFramebuffer(GL_FRAMEBUFFER, context->framebuffer);
    if (gCalls.checkFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) return false;
    context->width = width;
    context->height = height;
    return true;
}

// Caller holds gLock, `context` current on this thread without a target.
bool MakeFramebufferTarget(GlContext* context) {
    LoadFramebufferCalls();
    if (!gCalls.complete) return false;
    gCalls.genFramebuffers(1, &context->framebuffer);
    gCalls.genRenderbuffers(1, &context->colourBuffer);
    gCalls.genRenderbuffers(1, &context->depthBuffer);
    gCalls.bindFramebuffer(GL_FRAMEBUFFER, context->framebuffer);
    gCalls.bindRenderbuffer(GL_RENDERBUFFER, context->colourBuffer);
    gCalls.renderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, context->wantedWidth, context->wantedHeight);
    gCalls.framebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, context->colourBuffer);
    gCalls.bindRenderbuffer(GL_RENDERBUFFER, context->depthBuffer);
    gCalls.renderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, context->wantedWidth, context->wantedHeight);
    gCalls.framebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, context->depthBuffer);
    gCalls.bindRenderbuffer(GL_RENDERBUFFER, 0);
    if (gCalls.checkFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        // Returns to the default framebuffer, so that after the fallback drawing goes to the
        // pbuffer and not to the incomplete object.
        gCalls.bindFramebuffer(GL_FRAMEBUFFER, 0);
        return false;
    }
    context->width = context->wantedWidth;
    context->height = context->wantedHeight;
    context->framebufferObject = true;
    return true;
}

EGLSurface MakePbuffer(int32_t width, int32_t height) {
    const EGLint attributes[] = {EGL_WIDTH, width, EGL_HEIGHT, height, EGL_NONE};
    return eglCreatePbufferSurface(gDisplay.display, gDisplay.config, attributes);
}

// Caller holds gLock. Binds `context` (with its pbuffer, when it has one)
// on this thread in EGL.
bool BindInEgl(GlContext* context) {
    // In framebuffer mode the pbuffer is EGL_NO_SURFACE, which EGL accepts with a context only
    // where surfaceless contexts are supported. That is why CreateGlContext makes a pbuffer up
    // front everywhere else.
    return eglMakeCurrent(gDisplay.display, context->pbuffer, context->pbuffer, context->context) == EGL_TRUE;
}

// Caller holds gLock, `context` current on this thread. Gives the target
// the wanted size when it differs.
void ApplyPendingSize(GlContext* context) {
    if (context->wantedWidth == context->width && context->wantedHeight == context->height) return;
    if (context->framebufferObject) {
        AllocateRenderbuffers(context, context->wantedWidth, context->wantedHeight);
        return;
    }
    // A pbuffer can't change size, so a new one replaces it. The old one is kept until the switch
    // has worked; if either step fails, drawing goes on at the old size and the resize stays
    // pending.
    EGLSurface replacement = MakePbuffer(context->wantedWidth, context->wantedHeight);
    if (replacement == EGL_NO_SURFACE) return;
    if (eglMakeCurrent(gDisplay.display, replacement, replacement, context->context) != EGL_TRUE) {
        eglDestroySurface(gDisplay.display, replacement);
        BindInEgl(context);
        return;
    }
    // Destroyed only now that the context has moved to the replacement.
    eglDestroySurface(gDisplay.display, context->pbuffer);
    context->pbuffer = replacement;
    context->width = context->wantedWidth;
    context->height = context->wantedHeight;
}

}  // namespace

GlContext* CreateGlContext(int32_t width, int32_t height) {
    std::lock_guard<std::mutex> hold(gLock);
    if (!EnsureDisplay()) return nullptr;
    auto* context = new (std::nothrow) GlContext;
    if (context == nullptr) return nullptr;
    context->wantedWidth = context->width = ClampSide(width);
    context->wantedHeight = context->height = ClampSide(height);
    // The bound API is per-thread state in EGL. InitialiseDisplay set it only on the thread that
    // opened the display, and this call may come from another.
    eglBindAPI(EGL_OPENGL_API);
    const EGLint compatibility[] = {EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT,
                                    EGL_NONE};
    context->context = eglCreateContext(gDisplay.display, gDisplay.config, EGL_NO_CONTEXT, compatibility);
    // A driver may refuse the profile attributes, so a second attempt asks for its default
    // context.
    if (context->context == EGL_NO_CONTEXT)
        context->context = eglCreateContext(gDisplay.display, gDisplay.config, EGL_NO_CONTEXT, nullptr);
    if (context->context == EGL_NO_CONTEXT) {
        delete context;
        return nullptr;
    }
    // With surfaceless support the target waits for the first make-current, since framebuffer
    // objects can't be made without a current context.
    if (!gDisplay.surfacelessContext) {
        context->pbuffer = MakePbuffer(context->width, context->height);
        if (context->pbuffer == EGL_NO_SURFACE) {
            FreeContext(context);
            return nullptr;
        }
    }
    return context;
}

void DestroyGlContext(GlContext* context) {
    if (context == nullptr) return;
    std::lock_guard<std::mutex> hold(gLock);
    // Three cases: a context current here is unbound and freed at once, one bound to another
    // thread is only marked, and one bound nowhere is freed directly. The pointer must not be used
    // after this call in any of them.
    if (context == tCurrent) {
        eglMakeCurrent(gDisplay.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        tCurrent = nullptr;
        FreeContext(context);
    } else if (context->bound) {
        context->destroyPending = true;
    } else {
        FreeContext(context);
    }
}

bool MakeGlContextCurrent(GlContext* context) {
    std::lock_guard<std::mutex> hold(gLock);
    if (context == nullptr) {
        ReleaseLocked();
        return true;
    }
    // Already current, so nothing is rebound. The answer is false if another thread has destroyed
    // the context meanwhile.
    if (context == tCurrent) return !context->destroyPending;
    // A context can be current on one thread at a time, so one held elsewhere is refused, not
    // taken over.
    if (context->bound || context->destroyPending) return false;
    tExitRelease.armed = true;
    // The switch comes before ForgetCurrent, which may free the previous context. If it fails, the
    // previous context stays current and the bookkeeping still matches.
    if (!BindInEgl(context)) return false;
    ForgetCurrent();
    tCurrent = context;
    context->bound = true;
    context->boundThread = std::this_thread::get_id();

    if (!context->targetMade) {
        context->targetMade = true;
        // A pbuffer made at creation is already the target, so framebuffer objects are tried only
        // without one.
        if (context->pbuffer == EGL_NO_SURFACE && !MakeFramebufferTarget(context)) {
            // No framebuffer objects: fall back to a pbuffer surface.
            context->pbuffer = MakePbuffer(context->wantedWidth, context->wantedHeight);
            if (context->pbuffer == EGL_NO_SURFACE || !BindInEgl(context)) {
                ReleaseLocked();
                // Reset so that a later make-current tries to build the target again.
                context->targetMade = false;
                return false;
            }
            context->width = context->wantedWidth;
            context->height = context->wantedHeight;
        }
        // Set explicitly because a context first bound without a surface has no surface size from
        // which GL could take its initial viewport and scissor box.
        glViewport(0, 0, context->width, context->height);
        glScissor(0, 0, context->width, context->height);
    } else if (context->framebufferObject) {
        // The framebuffer binding belongs to the context and may have been changed while it was
        // last current, so its own target is bound again.
        gCalls.bindFramebuffer(GL_FRAMEBUFFER, context->framebuffer);
    }
    // Catches up on a resize requested while the context wasn't current on this thread.
    ApplyPendingSize(context);
    return true;
}

void ReleaseCurrentGlContext() {
    std::lock_guard<std::mutex> hold(gLock);
    ReleaseLocked();
}

void ReleaseGlThread() {
    std::lock_guard<std::mutex> hold(gLock);
    // Does early what the thread-exit destructor would do, for callers that need the context let
    // go before the thread has fully ended.
    ReleaseThreadLocked(&tExitRelease);
}

GlContext* CurrentGlContext() { return tCurrent; }

void ResizeGlContext(GlContext* context, int32_t width, int32_t height) {
    if (context == nullptr) return;
    std::lock_guard<std::mutex> hold(gLock);
    context->wantedWidth = ClampSide(width);
    context->wantedHeight = ClampSide(height);
    // The target can be changed only where the context is current. Otherwise the size waits until
    // the context is next bound, or until the thread holding it finishes a ReadGlFrame.
    if (context == tCurrent && context->targetMade) ApplyPendingSize(context);
}

GlContextInfo GetGlContextInfo(const GlContext* context) {
    std::lock_guard<std::mutex> hold(gLock);
    // Reports the size of the target as made, not a size still pending.
    return GlContextInfo{context->width, context->height, 32, kDepthBits, context->framebufferObject};
}

bool ReadGlFrame(GlContext* context, uint32_t* pixels, int32_t width, int32_t height, int32_t strideBytes) {
    // The stride is in bytes but must hold whole pixels and at least one row: for a width of 100
    // it must be a multiple of 4 and no less than 400.
    if (context == nullptr || context != tCurrent || pixels == nullptr || width <= 0 || height <= 0 ||
        strideBytes % 4 != 0 || strideBytes / 4 < width)
        return false;
    // The target's size is read without gLock because it changes only on the thread where the
    // context is current, which is this one. A buffer larger than the target keeps its old
    // contents in the extra columns and rows.
    const int32_t readWidth = std::min(width, context->width);
    // GL counts rows from the bottom. For a target 600 high and a request of 400, reading starts
    // at row 200 and covers the top 400 rows.
    const int32_t readHeight = std::min(height, context->height);
    const int32_t stridePixels = strideBytes / 4;

    // The caller's pixel-store settings are saved here and restored after the read; leftover skips
    // or row lengths would shift the image.
    glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glPixelStorei(GL_PACK_ROW_LENGTH, stridePixels);
    glPixelStorei(GL_PACK_SKIP_ROWS, 0);
    glPixelStorei(GL_PACK_SKIP_PIXELS, 0);
    glPixelStorei(GL_PACK_SWAP_BYTES, GL_FALSE);
    glPixelStorei(GL_PACK_LSB_FIRST, GL_FALSE);
    // Rows arrive bottom-up: the top readHeight rows of the target, lowest
    // first, then turned over in place.
    glReadPixels(0, context->height - readHeight, readWidth, readHeight, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV,
                 pixels);
    glPopClientAttrib();

    // The loop includes top == bottom, so the middle row of an odd height also has its top byte
    // cleared. Three rows are handled as the pairs 0,2 and 1,1.
    for (int32_t top = 0, bottom = readHeight - 1; top <= bottom; ++top, --bottom) {
        uint32_t* a = pixels + static_cast<ptrdiff_t>(top) * stridePixels;
        uint32_t* b = pixels + static_cast<ptrdiff_t>(bottom) * stridePixels;
        for (int32_t x = 0; x < readWidth; ++x) {
            const uint32_t upper = a[x] & 0x00FFFFFFu;
            a[x] = b[x] & 0x00FFFFFFu;
            b[x] = upper;
        }
    }

    std::lock_guard<std::mutex> hold(gLock);
    // A pending resize is applied only after the frame has been copied out, since replacing the
    // target first would lose its pixels.
    ApplyPendingSize(context);
    return true;
}

void* GetGlProcAddress(const char* name) {
    if (name == nullptr) return nullptr;
    // A non-null result doesn't prove that the current context supports the function; callers must
    // check the version or extensions as well.
    return reinterpret_cast<void*>(eglGetProcAddress(name));
}

bool BuildGlBitmapFontLists(const FtGlyphBitmapSet& glyphs, uint32_t listBase) {
    if (tCurrent == nullptr || glyphs.glyphs == nullptr) return false;
    glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
    // Each glyph row must be padded to 4 bytes: a glyph 10 pixels wide needs 2 bytes of bits and
    // takes 4.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
    glPixelStorei(GL_UNPACK_SWAP_BYTES, GL_FALSE);
    glPixelStorei(GL_UNPACK_LSB_FIRST, GL_FALSE);
    // Mesa takes an empty bitmap without data, when compiled into a list,
    // for a failed allocation: empty glyphs get a blank 1 x 1 one.
    static const uint8_t kBlank[4] = {0, 0, 0, 0};
    // Glyph i goes into list listBase + i, so the caller must have that whole range of list names
    // free; existing lists there are replaced. GL unpacks the bits while compiling, so the glyph
    // data needn't outlive this call.
    for (int32_t i = 0; i < glyphs.count; ++i) {
        const FtGlyphBitmap& glyph = glyphs.glyphs[i];
        const bool empty = glyph.bits == nullptr || glyph.width <= 0 || glyph.height <= 0;
        glNewList(listBase + static_cast<uint32_t>(i), GL_COMPILE);
        // The advance is passed for empty glyphs too, so a space draws nothing but still moves the
        // raster position.
        glBitmap(empty ? 1 : glyph.width, empty ? 1 : glyph.height, empty ? 0.0f : static_cast<GLfloat>(glyph.xorig),
                 empty ? 0.0f : static_cast<GLfloat>(glyph.yorig), static_cast<GLfloat>(glyph.advance), 0.0f,
                 empty ? kBlank : glyph.bits);
        glEndList();
    }
    glPopClientAttrib();
    return true;
}
