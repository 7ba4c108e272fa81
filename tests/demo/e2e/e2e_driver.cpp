// Drives the real demo window on an X server (Xvfb) for the end-to-end test:
//   e2e_driver check LOGO.bmp   wait for the "Dod" window, check the picture
//   e2e_driver disturb          press a key and ask the window to close
//   e2e_driver click            click the left mouse button
// Exit code 0 when the step succeeded; a reason on stderr otherwise.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

// Runs one step per process against the X display: main opens the connection, picks the step from
// the first argument and turns its result into the exit code. Each step goes through WindowWait
// before it touches the screen or sends input; that polls WindowFind until the titled window is
// viewable, so a step may start before the demo is up. The check compares a screen capture with
// the logo file, both brought to the same r | g << 8 | b << 16 layout. The other two steps only
// send input and do not look at how the demo reacts.
static Window WindowFind(Display* display, Window window) {
  char* name = nullptr;
  if (XFetchName(display, window, &name) && name) {
    bool match = std::strcmp(name, "Dod") == 0;
    XFree(name);
    if (match) return window;
  }
  // The titled window need not be a direct child of the root, for instance when a window manager
  // frames it, so the search goes down the tree and stops at the first match.
  Window root, parent, *children = nullptr;
  unsigned count = 0;
  Window found = 0;
  if (XQueryTree(display, window, &root, &parent, &children, &count)) {
    for (unsigned i = 0; i < count && !found; i++) found = WindowFind(display, children[i]);
    if (children) XFree(children);
  }
  return found;
}

static Window WindowWait(Display* display) {
  // 200 tries with 50 ms between them give the window about 10 seconds; after that the result is
  // 0.
  for (int i = 0; i < 200; i++) {
    Window window = WindowFind(display, DefaultRootWindow(display));
    if (window) {
      XWindowAttributes attributes;
      // A window can carry its title before it is mapped, so finding it is not enough.
      if (XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable)
        return window;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return 0;
}

struct Picture {
  int width = 0, height = 0;
  std::vector<uint32_t> rgb;  // r | g << 8 | b << 16, rows top-down
};

// Reads an uncompressed 24-bit BMP (the logo asset).
static bool BmpRead(const char* path, Picture* picture) {
  std::ifstream file(path, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), {});
  // The two headers take 14 + 40 = 54 bytes, which keeps the fixed offsets read below inside the
  // data. A file that cannot be opened yields no bytes and fails here too.
  if (bytes.size() < 54 || bytes[0] != 'B' || bytes[1] != 'M') return false;
  auto u32 = [&](size_t at) { return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 | uint32_t(bytes[at + 3]) << 24; };
  uint32_t offset = u32(10);
  int width = int(u32(18)), height = int(u32(22));
  if (bytes[28] != 24 || width <= 0 || height <= 0) return false;
  const size_t columns = size_t(width), rows = size_t(height);
  // Rows are padded to a multiple of 4 bytes: 585 pixels take 1755 bytes and are stored in 1756.
  const size_t stride = (columns * 3 + 3) & ~size_t(3);
  if (offset + stride * rows > bytes.size()) return false;
  picture->width = width;
  picture->height = height;
  picture->rgb.resize(columns * rows);
  for (size_t y = 0; y < rows; y++) {
    // A positive height means the bottom row is stored first, so picture row 0 comes from the last
    // stored row.
    const uint8_t* row = &bytes[offset + stride * (rows - 1 - y)];
    for (size_t x = 0; x < columns; x++)
      picture->rgb[y * columns + x] = uint32_t(row[3 * x + 2] | row[3 * x + 1] << 8 | row[3 * x] << 16);
  }
  return true;
}

static int Check(Display* display, const char* logoPath) {
  Picture logo;
  if (!BmpRead(logoPath, &logo)) {
    std::fprintf(stderr, "cannot read %s\n", logoPath);
    return 1;
  }
  if (!WindowWait(display)) {
    std::fprintf(stderr, "no viewable window titled Dod\n");
    return 1;
  }
  // Viewable only means mapped; the pause gives the demo time to put frames on the screen before
  // the capture.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  Window root = DefaultRootWindow(display);
  XWindowAttributes attributes;
  XGetWindowAttributes(display, root, &attributes);
  // The capture is of the root window, and its coordinates are used as the demo's own, so the
  // screen has to be exactly as large as the demo.
  if (attributes.width != 640 || attributes.height != 480) {
    std::fprintf(stderr, "the X screen must be 640 x 480, not %d x %d\n", attributes.width, attributes.height);
    return 1;
  }
  XImage* image = XGetImage(display, root, 0, 0, 640, 480, AllPlanes, ZPixmap);
  if (!image) {
    std::fprintf(stderr, "cannot read the screen\n");
    return 1;
  }
  auto pixel = [&](int x, int y) {
    // Red is taken from bits 16 to 23 of the X pixel and moved to the lowest byte, so 0x000014
    // becomes 0x140000, blue 20.
    unsigned long p = XGetPixel(image, x, y);
    return uint32_t((p >> 16) & 0xFF) | uint32_t((p >> 8) & 0xFF) << 8 | uint32_t(p & 0xFF) << 16;
  };
  // The background: most of the band between the logo and the raster bars.
  int background = 0, total = 0;
  for (int y = 200; y < 240; y++)
    for (int x = 0; x < 640; x++, total++) background += pixel(x, y) == 0x140000;
  // The logo at (30, 50): its coloured pixels (not the background, not the
  // see-through faces) must be on the screen as they are in the picture.
  int matched = 0, coloured = 0;
  for (int y = 0; y < logo.height; y++)
    for (int x = 0; x < logo.width; x++) {
      uint32_t want = logo.rgb[size_t(y * logo.width + x)];
      // Background-coloured pixels would match even with no logo on the screen, so they prove
      // nothing.
      if (want == 0 || want == 0x140000) continue;
      coloured++;
      matched += pixel(30 + x, 50 + y) == want;
    }
  XDestroyImage(image);
  std::printf("background %d of %d, logo %d of %d\n", background, total, matched, coloured);
  // At least 70 % must match, in whole numbers: 17920 of the 25600 pixels in the band.
  if (background * 10 < total * 7) {
    std::fprintf(stderr, "the background is not (0, 0, 20)\n");
    return 1;
  }
  // Without the test for 0, a picture with no coloured pixels would pass, as 0 < 0 is false.
  if (coloured == 0 || matched * 10 < coloured * 7) {
    std::fprintf(stderr, "the logo is not at (30, 50)\n");
    return 1;
  }
  return 0;
}

static int Disturb(Display* display) {
  Window window = WindowWait(display);
  if (!window) return 1;
  KeyCode escape = XKeysymToKeycode(display, XK_Escape);
  XTestFakeKeyEvent(display, escape, True, 0);
  XTestFakeKeyEvent(display, escape, False, 0);
  XTestFakeButtonEvent(display, 3, True, 0);  // the right button leaves it running too
  XTestFakeButtonEvent(display, 3, False, 0);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  // Format 32 makes the data an array of longs; the first names the protocol, as a window manager
  // does when the user closes a window.
  event.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &event);
  XFlush(display);
  return 0;
}

static int Click(Display* display) {
  if (!WindowWait(display)) return 1;
  // Screen -1 stands for the one the pointer is on. The move comes first so that the click lands
  // at the centre of the 640 x 480 screen.
  XTestFakeMotionEvent(display, -1, 320, 240, 0);
  XTestFakeButtonEvent(display, 1, True, 0);
  XTestFakeButtonEvent(display, 1, False, 0);
  XFlush(display);
  return 0;
}

int main(int argc, char** argv) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "cannot open the X display\n");
    return 1;
  }
  std::string step = argc > 1 ? argv[1] : "";
  // 2 remains for wrong usage, including check without a picture path; a step that fails gives 1.
  int status = 2;
  if (step == "check" && argc > 2) status = Check(display, argv[2]);
  else if (step == "disturb") status = Disturb(display);
  else if (step == "click") status = Click(display);
  else std::fprintf(stderr, "usage: e2e_driver check LOGO.bmp | disturb | click\n");
  XCloseDisplay(display);
  return status;
}
