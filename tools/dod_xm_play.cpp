// dod-xm play FILE.xm: plays a module through the sound card until Ctrl-C or
// the end of standard input, with a one-line live status on stderr: the
// order, pattern and row being heard (not those being rendered two seconds
// ahead) and the time played. A program of its own, dod-xm-play, which
// dod-xm runs for "play": it alone links the sound card's libraries.
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "dod/xm.h"
#include "player/sdl/audio_sdl.h"
#include "tools/dod_xm.h"

// ---- Constants ---------------------------------------------------------------
constexpr int StatusIntervalMs = 100;       // how often the status line is redrawn
constexpr size_t InputDiscardBytes = 256;   // most of standard input read (and ignored) per interval
static const char UsageText[] =
    "usage: dod-xm play [--] FILE.xm\n"
    "  plays the module on the sound card, showing what is heard, until Ctrl-C or\n"
    "  the end of standard input. FILE.xm may be - for standard input; then only\n"
    "  Ctrl-C ends it.\n";

// ---- State -------------------------------------------------------------------
static std::atomic<bool> PlayInterrupted{false};

// ---- Static helpers ----------------------------------------------------------
static void PlayInterruptHandle(int) { PlayInterrupted.store(true); }

static void PlayInterruptInstall() {
  struct sigaction action{};
  action.sa_handler = PlayInterruptHandle;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no restart: the wait for input returns at once
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

// Takes one status interval, reading standard input at most once in it (when
// watched): true once it has ended (or cannot be read). Anything typed is
// read and ignored; input that is always there, like /dev/zero, still waits
// out the interval.
static bool PlayInputEnded(bool watched) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(StatusIntervalMs);
  if (watched) {
    pollfd input{STDIN_FILENO, POLLIN, 0};
    if (poll(&input, 1, StatusIntervalMs) > 0) {
      if (input.revents & (POLLERR | POLLNVAL)) return true;
      char discard[InputDiscardBytes];
      const ssize_t got = read(STDIN_FILENO, discard, sizeof discard);
      if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) return true;
    }
  }
  // A signal ends the wait early: the caller sees it at once.
  const auto left = end - std::chrono::steady_clock::now();
  if (!PlayInterrupted.load() && left.count() > 0) {
    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    const timespec wait{static_cast<time_t>(nanoseconds / 1000000000), static_cast<long>(nanoseconds % 1000000000)};
    nanosleep(&wait, nullptr);
  }
  return false;
}

static void PlayStatusShow(const XmPlayerPosition& position, int32_t songLength, bool live) {
  uint64_t tenths = position.framesPlayed * 10 / XmMixRate;
  unsigned minutes = static_cast<unsigned>(tenths / 600);
  unsigned seconds = static_cast<unsigned>(tenths / 10 % 60);
  unsigned tenth = static_cast<unsigned>(tenths % 10);
  std::fprintf(stderr, "%sorder %3d/%d  pattern %3d  row %3d  %u:%02u.%u%s", live ? "\r" : "", position.orderPos,
               songLength, position.pattern, position.row, minutes, seconds, tenth, live ? "\033[K" : "\n");
  std::fflush(stderr);
}

// ---- Operations --------------------------------------------------------------
int XmPlayCommand(int argc, char** argv) {
  const char* path = nullptr;
  if (const int exitCode = XmFileArgumentCheck(argc, argv, UsageText, &path); exitCode >= 0) return exitCode;
  struct stat module;
  Song* song = XmModuleLoad(path, false, &module);
  if (!song) return 1;
  // A module read from standard input has used it up: only a signal ends the play.
  struct stat input;
  const bool watched = !(fstat(STDIN_FILENO, &input) == 0 && input.st_dev == module.st_dev && input.st_ino == module.st_ino);
  XmSongInfo info{};
  XmSongInfoGet(song, &info);
  PlayInterruptInstall();
  XmAudioDeviceSet(XmAudioDeviceSdl());
  if (!SongPlay(song)) {
    std::fprintf(stderr, "dod-xm: %s: no audio device could be opened\n", XmInputName(path).c_str());
    SongFree(song);
    return 1;
  }
  bool live = isatty(STDERR_FILENO) != 0;
  // The order list is read, never written, while the song plays.
  XmPlayerPosition position{};
  while (!PlayInterrupted.load() && !PlayInputEnded(watched)) {
    if (live && XmPlayerPositionHeard(&position)) PlayStatusShow(position, info.songLength, true);
  }
  // The last position heard stays on the line; the device closes before
  // the song is released.
  bool heard = XmPlayerPositionHeard(&position);
  SongStop(song);
  if (heard) PlayStatusShow(position, info.songLength, live);
  if (live) std::fputc('\n', stderr);
  SongFree(song);
  return 0;
}

// ---- Entry point -------------------------------------------------------------------
int main(int argc, char** argv) {
  char command[] = "play";  // messages name the command, as under dod-xm
  argv[0] = command;
  return XmPlayCommand(argc, argv);
}
