// Display services: the screen, software surfaces, alpha-blended quads, 2D
// drawing and BMP decoding that the demo script and the effects draw with.
//
// Colours are Rgb values r + 256 * g + 65536 * b (top byte 0). Coordinates
// start at the top-left corner, y downwards. A handle argument of NewHandle
// asks for a new handle, which is returned; 0 never names a live object.
// Every operation runs on the main thread only. Operations given a handle
// that names no live object do nothing (and return 0 where they return).
// Surfaces, quads and drawing work with either back end; the back buffer
// exists from ScreenOpen to ScreenClose.
#pragma once
#include <cstddef>
#include <cstdint>

using Rgb = uint32_t;
using SpriteHandle = int32_t;  // a surface handle: names one surface of the operations below, 0 none
using QuadHandle = int32_t;    // a quad made from a texture-mode surface
using DrawTarget = int32_t;    // a target of 2D drawing

constexpr int32_t ChannelShifts[3] = {0, 8, 16};  // red, green and blue within an Rgb
constexpr uint32_t ChannelMaximum = 255;           // the largest value of a channel

// The Rgb of three channels, each 0 ... 255.
constexpr Rgb RgbMake(uint32_t red, uint32_t green, uint32_t blue) {
  return red << ChannelShifts[0] | green << ChannelShifts[1] | blue << ChannelShifts[2];
}

constexpr int32_t NewHandle = -1;       // ask a create operation for a new handle
constexpr SpriteHandle BackBuffer = -1; // the screen's back buffer as a target

constexpr int32_t AlphaOpaque = 255;   // QuadDraw's alpha of a fully opaque draw

constexpr int32_t SurfacePlain = 0;    // surface modes
constexpr int32_t SurfaceSystem = 1;
constexpr int32_t SurfaceTexture = 4;  // may be made into a quad

enum class DisplayBackend {
  Sdl,       // a full-screen-desktop window, vsync, 60 frames per second (desktop build)
  Headless,  // no window and no pacing: tests and offline capture
  Web,       // the page's canvas, frames paced by DisplayWebFrameDue (browser build)
};

// ---- Platform services ----------------------------------------------------
bool DisplayInit(DisplayBackend backend);  // start the services (ending running ones first); false when no display exists
void DisplayShutdown();                    // free every quad and surface, close the screen, end
void DisplayModeSize(int32_t* width, int32_t* height);  // current display mode: desktop before ScreenOpen, screen after; 0 x 0 when unknown
void DisplayHeadlessDesktopSet(int32_t width, int32_t height);  // desktop size the headless back end reports (default 1920 x 1080, again after DisplayShutdown)
void DisplayHeadlessMousePress();         // headless: the next MouseLeftPoll returns true
int32_t DisplayHeadlessFlipCount();       // headless: ScreenFlip calls since DisplayInit
bool DisplaySdlVisible();                 // sdl: whether SDL's video driver shows its windows (false for its offscreen and dummy drivers, and before DisplayInit)
void DisplayWebShowStart();               // web: the show starts now: presses so far are forgotten, the frame clock restarts
bool DisplayWebFrameDue(double now);      // web: whether a frame is due at now (ms, the page's clock), 60 per second whatever the display's rate
int64_t DisplayWebFramesIn(double seconds);  // web: the frames the show has in that many seconds (60 per second)

// ---- Screen ----------------------------------------------------------------
bool ScreenOpen(int32_t width, int32_t height, int32_t depth, const char* title);  // full screen with one black back buffer, 32-bit whatever depth says; blits go to it
void ScreenClose();                                // close the screen, restore the display
void ScreenClear(int32_t red, int32_t green, int32_t blue);  // fill the current blit target (the back buffer or the surface SurfaceSelectTarget chose), channels clamped to 0 ... 255
void ScreenFlip();                                 // pump window events, present, keep 60 frames per second
const Rgb* ScreenPixels(int32_t* width, int32_t* height);  // the back buffer, rows top-down; null before ScreenOpen
bool MouseLeftPoll();  // left button down now, or pressed since the previous poll

// ---- Surfaces --------------------------------------------------------------
SpriteHandle SurfaceCreate(SpriteHandle handle, int32_t width, int32_t height, int32_t mode);  // black, black transparent
SpriteHandle SurfaceLoadBmp(SpriteHandle handle, const uint8_t* bmp, int32_t mode);  // trusted BMP, size from its own header: uncompressed 1-, 4-, 8-, 24- or 32-bit; 0 if unreadable
SpriteHandle SurfaceLoadBmpSized(SpriteHandle handle, const uint8_t* bmp, size_t size, int32_t mode);  // the same for any data, reading at most size bytes; 0 if malformed or truncated
int32_t SurfaceIsValid(SpriteHandle handle);       // nonzero only for a live surface
void SurfaceFree(SpriteHandle handle);             // release a surface (its quads die with it)
void SurfaceSize(SpriteHandle handle, int32_t* width, int32_t* height);  // 0 x 0 for a dead handle
Rgb* SurfacePixels(SpriteHandle handle);           // rows top-down, width pixels each; null for a dead handle
void SurfaceSelectTarget(SpriteHandle handle);     // target of later blits and ScreenClear; BackBuffer = the screen
void SurfaceClip(SpriteHandle handle, int32_t x, int32_t y, int32_t width, int32_t height);  // source rectangle of later blits, cut at right and bottom; -1 x 4 = whole surface
void SurfaceBlit(SpriteHandle handle, int32_t x, int32_t y);       // opaque copy of the source rectangle to (x, y), clipped to the target
void SurfaceBlitKeyed(SpriteHandle handle, int32_t x, int32_t y);  // the same, black pixels skipped
SpriteHandle BandSurfaceCreate(int32_t width, int32_t height);     // new surface that quads can also be drawn into

// ---- Quads -----------------------------------------------------------------
QuadHandle QuadCreate(QuadHandle handle, SpriteHandle surface);  // quad showing the texture surface's current pixels at its size; 0 if unusable
int32_t QuadIsValid(QuadHandle handle);                // nonzero only for a live quad
void QuadFree(QuadHandle handle);                      // release a quad
void QuadZoom(QuadHandle handle, int32_t width, int32_t height);  // drawn size in pixels
void QuadPassBegin();                                  // begin quad drawing into the quad target (the back buffer at first)
void QuadTargetSelect(SpriteHandle surface);           // inside a pass: draw quads into surface, BackBuffer = the screen
void QuadPassEnd();                                    // end quad drawing; the quad target returns to the back buffer
void QuadDraw(QuadHandle handle, int32_t x, int32_t y, int32_t alpha);  // stretched to its drawn size at (x, y), opacity (alpha mod 256) / 255, black texels skipped

// ---- 2D drawing --------------------------------------------------------------
DrawTarget ScreenDrawTarget();                    // the back buffer as a drawing target
DrawTarget SurfaceDrawTarget(SpriteHandle handle);  // a surface as a drawing target
void DrawBegin(DrawTarget target);                // later drawing goes into target (0: nowhere)
void DrawEnd();                                   // end drawing; drawing outside a bracket goes to the back buffer
void DrawPlot(int32_t x, int32_t y, Rgb colour);  // one pixel, if inside the target
void DrawLine(int32_t x1, int32_t y1, int32_t x2, int32_t y2, Rgb colour);  // both end points drawn, clipped
void DrawCircle(int32_t x, int32_t y, int32_t radius, Rgb colour);  // r = 1: 2 x 2 square at (x, y); else filled over x - r ... x + r - 1; clipped
