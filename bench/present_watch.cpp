// Measures the running demo on an X server (Xvfb): starts it, times the
// start to its first frame on the screen, then over a few seconds its CPU
// use (and the X server's), its resident memory and threads, and ends it
// with a click.
//
//   present_watch [--seconds S] [--server PID] -- PROGRAM [ARGS...]
//
// The frame rate is read off the screen: the changes of the scroller's rows.
//
// Prints one line of name=value figures; exit code 0 when the demo showed a
// frame and ended with exit code 0 on the click.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

constexpr unsigned long Background = 0x000014;  // the demo's clear colour (0, 0, 20) as an X pixel
constexpr double FirstFrameLimitSeconds = 20.0;
constexpr double SettleSeconds = 1.0;          // after the first frame, before CPU is counted

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// User plus system CPU time of a process, in seconds; negative when it is gone.
double CpuSeconds(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(file)), {});
  size_t end = text.rfind(')');
  if (end == std::string::npos) return -1.0;
  std::istringstream fields(text.substr(end + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int k = 3; k <= 15 && fields >> field; k++) {  // fields 14 and 15: utime, stime
    if (k == 14) utime = std::stoull(field);
    if (k == 15) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// A "Name: value" line of /proc/PID/status, as a number (kB for memory).
long StatusValue(pid_t pid, const char* name) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  size_t length = std::strlen(name);
  while (std::getline(file, line))
    if (line.compare(0, length, name) == 0 && line.size() > length && line[length] == ':')
      return std::strtol(line.c_str() + length + 1, nullptr, 10);
  return -1;
}

// True once a tenth of the screen shows the demo's background.
bool FrameShown(Display* display) {
  Window root = DefaultRootWindow(display);
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, root, &attributes)) return false;
  XImage* image = XGetImage(display, root, 0, 0, static_cast<unsigned>(attributes.width),
                            static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
  if (!image) return false;
  long background = 0;
  for (int y = 0; y < attributes.height; y += 2)
    for (int x = 0; x < attributes.width; x += 2) background += (XGetPixel(image, x, y) & 0xFFFFFF) == Background;
  XDestroyImage(image);
  return background * 40 >= static_cast<long>(attributes.width) * attributes.height;
}

// Frames per second the screen shows, counted over seconds as the changes of
// the scroller's rows (the text moves every frame).
double FramesPerSecond(Display* display, double seconds) {
  Window root = DefaultRootWindow(display);
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, root, &attributes)) return 0.0;
  const int top = attributes.height * 370 / 480;
  const auto rows = static_cast<unsigned>(attributes.height * 32 / 480);
  std::string last;
  long changes = 0;
  Clock::time_point start = Clock::now();
  while (SecondsSince(start) < seconds) {
    XImage* image = XGetImage(display, root, 0, top, static_cast<unsigned>(attributes.width), rows, AllPlanes, ZPixmap);
    if (!image) return 0.0;
    std::string pixels(image->data, static_cast<size_t>(image->bytes_per_line) * rows);
    XDestroyImage(image);
    if (pixels != last) changes++;
    last.swap(pixels);
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  return static_cast<double>(changes - 1) / seconds;
}

pid_t Start(char** argv) {
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execvp(argv[0], argv);
    _exit(127);
  }
  return pid;
}

// Waits up to seconds for the process to end; its exit code, or -1.
int Wait(pid_t pid, double seconds) {
  Clock::time_point start = Clock::now();
  int status = 0;
  while (SecondsSince(start) < seconds) {
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 10.0;
  pid_t server = 0;
  int first = 1;
  for (; first < argc && std::strcmp(argv[first], "--") != 0; first++) {
    if (std::strcmp(argv[first], "--seconds") == 0 && first + 1 < argc) seconds = std::atof(argv[++first]);
    else if (std::strcmp(argv[first], "--server") == 0 && first + 1 < argc) server = std::atoi(argv[++first]);
    else if (std::strcmp(argv[first], "--help") == 0) first = argc;
  }
  if (first + 1 >= argc || seconds <= 0.0) {
    std::fprintf(stderr, "usage: present_watch [--seconds S] [--server PID] -- PROGRAM [ARGS...]\n");
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "present_watch: cannot open the X display (is DISPLAY set?)\n");
    return 1;
  }
  if (FrameShown(display)) {
    std::fprintf(stderr, "present_watch: the screen already shows the demo's background\n");
    return 1;
  }

  Clock::time_point start = Clock::now();
  pid_t pid = Start(argv + first + 1);
  if (pid < 0) {
    std::fprintf(stderr, "present_watch: cannot start %s\n", argv[first + 1]);
    return 1;
  }
  while (!FrameShown(display) && SecondsSince(start) < FirstFrameLimitSeconds && waitpid(pid, nullptr, WNOHANG) == 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  double firstFrame = SecondsSince(start);
  if (firstFrame >= FirstFrameLimitSeconds || !FrameShown(display)) {
    std::fprintf(stderr, "present_watch: no frame of the demo on the screen\n");
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return 1;
  }

  std::this_thread::sleep_for(std::chrono::duration<double>(SettleSeconds));
  double cpu0 = CpuSeconds(pid), serverCpu0 = server ? CpuSeconds(server) : 0.0;
  Clock::time_point from = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  double span = SecondsSince(from);
  double cpu = (CpuSeconds(pid) - cpu0) / span, serverCpu = server ? (CpuSeconds(server) - serverCpu0) / span : 0.0;
  long rss = StatusValue(pid, "VmRSS"), peak = StatusValue(pid, "VmHWM"), threads = StatusValue(pid, "Threads");

  double fps = FramesPerSecond(display, 2.0);

  XTestFakeMotionEvent(display, -1, 10, 10, 0);
  XTestFakeButtonEvent(display, 1, True, 0);
  XTestFakeButtonEvent(display, 1, False, 0);
  XFlush(display);
  int exitCode = Wait(pid, 5.0);
  if (exitCode < 0) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  XCloseDisplay(display);

  std::printf("first_frame_ms=%.0f cpu_percent=%.1f", firstFrame * 1000.0, cpu * 100.0);
  if (server) std::printf(" server_cpu_percent=%.1f", serverCpu * 100.0);
  std::printf(" fps=%.0f rss_mb=%.1f peak_rss_mb=%.1f threads=%ld exit=%d\n", fps, static_cast<double>(rss) / 1024.0,
              static_cast<double>(peak) / 1024.0, threads, exitCode);
  return exitCode == 0 ? 0 : 1;
}
