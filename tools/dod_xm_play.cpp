// dod-xm play FILE.xm: plays a module through the sound card until Ctrl-C or
// the end of standard input, with a one-line live status on stderr: the
// order, pattern and row being heard (not those being rendered two seconds
// ahead) and the time played.
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "dod/xm.h"
#include "player/sdl/audio_sdl.h"
#include "tools/dod_xm.h"

// ---- Constants ---------------------------------------------------------------
constexpr int StatusIntervalMs = 100;       // how often the status line is redrawn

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

// Waits up to one status interval for standard input; true once it has
// ended (or cannot be read). Anything typed is read and ignored.
static bool PlayInputEnded() {
  pollfd input{STDIN_FILENO, POLLIN, 0};
  int ready = poll(&input, 1, StatusIntervalMs);
  if (ready <= 0) return false;
  if (input.revents & (POLLERR | POLLNVAL)) return true;
  char discard[256];
  ssize_t got = read(STDIN_FILENO, discard, sizeof discard);
  return got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN);
}

static void PlayStatusShow(const PlayerPosition& position, int32_t songLength, bool live) {
  uint64_t tenths = position.framesPlayed * 10 / MixRate;
  unsigned minutes = static_cast<unsigned>(tenths / 600);
  unsigned seconds = static_cast<unsigned>(tenths / 10 % 60);
  unsigned tenth = static_cast<unsigned>(tenths % 10);
  std::fprintf(stderr, "%sorder %3d/%d  pattern %3d  row %3d  %u:%02u.%u%s", live ? "\r" : "", position.orderPos,
               songLength, position.pattern, position.row, minutes, seconds, tenth, live ? "\033[K" : "\n");
  std::fflush(stderr);
}

static int PlayUsage() {
  std::fprintf(stderr, "usage: dod-xm play FILE.xm\n");
  return 2;
}

// ---- Operations --------------------------------------------------------------
int XmPlayCommand(int argc, char** argv) {
  if (argc != 2) return PlayUsage();
  const char* path = argv[1];
  if (!XmFileCallbacksRegister()) {
    std::fprintf(stderr, "dod-xm: %s: cannot register file callbacks\n", path);
    return 1;
  }
  Song* song = SongLoad(path, nullptr);
  if (!song) {
    std::fprintf(stderr, "dod-xm: %s: %s\n", path, PlayerLastError());
    return 1;
  }
  SongInfo info{};
  SongInfoGet(song, &info);
  PlayInterruptInstall();
  PlayerAudioDeviceSet(AudioDeviceSdl());
  if (!SongPlay(song)) {
    std::fprintf(stderr, "dod-xm: %s: no audio device could be opened\n", path);
    SongFree(song);
    return 1;
  }
  bool live = isatty(STDERR_FILENO) != 0;
  // The order list is read, never written, while the song plays.
  PlayerPosition position{};
  while (!PlayInterrupted.load() && !PlayInputEnded()) {
    if (live && PlayerPositionHeard(&position)) PlayStatusShow(position, info.songLength, true);
  }
  // The last position heard stays on the line; the device closes before
  // the song is released.
  bool heard = PlayerPositionHeard(&position);
  SongStop(song);
  if (heard) PlayStatusShow(position, info.songLength, live);
  if (live) std::fputc('\n', stderr);
  SongFree(song);
  return 0;
}
