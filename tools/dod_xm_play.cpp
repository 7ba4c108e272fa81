// dod-xm play FILE.xm: plays a module through the sound card until Ctrl-C,
// q or the end of standard input. A program of its own, dod-xm-play, which
// dod-xm runs for "play": it alone links the sound card's libraries.
//
// The song is rendered here, a chunk of about 20 ms at a time, into a ring
// that the sound device plays endlessly, a few chunks ahead of the device,
// so that keys take effect at once: left and right seek 10 s, up and down
// one order, space pauses, 1 ... 9 and 0 mute channels 1 ... 10, q quits.
// A seek or a mute takes back what is written ahead and renders it anew
// from there. Each chunk keeps where in the song it begins
// and each channel's level in it, so what is shown (the time, the order and
// row, the meters) is what is heard. On a terminal a status of two lines is
// drawn in place (title, time, position; one meter per channel), and the
// terminal's modes are put back on every way out, signals included;
// elsewhere plain lines say what happens.
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <clocale>
#include <string>
#include <vector>

#include "dod/xm.h"
#include "player/sdl/audio_sdl.h"
#include "tools/dod_xm.h"

// ---- Constants ---------------------------------------------------------------
constexpr int32_t ChunkFrames = 884;       // frames rendered at a time: 20 ms, a block of the renderer
constexpr int32_t RingChunks = 64;         // chunks in the ring the device plays (1.28 s)
constexpr int32_t RingFrames = RingChunks * ChunkFrames;
constexpr int32_t LeadChunks = 10;         // chunks rendered ahead of the device (200 ms)
constexpr int32_t GuardChunks = 3;         // chunks ahead of the device left to it when the queue is cut (more than it takes at once)
constexpr int32_t MostChannels = 32;       // the most channels a module has
constexpr double SeekStepSeconds = 10;     // how far left and right seek
constexpr int WakeMs = 5;                  // how often the ring is topped up and keys are read
constexpr int StatusIntervalMs = 100;      // how often the status is redrawn
constexpr size_t InputReadBytes = 256;     // most of standard input read per wake
constexpr float MeterFloorDb = -48.0f;     // the quietest level a meter shows
static const char UsageHead[] =
    "usage: dod-xm play [OPTIONS] [--] FILE.xm\n"
    "  plays the module on the sound card until q, Ctrl-C or the end of standard\n"
    "  input (with --loops also once the passes are played), showing what is\n"
    "  heard. FILE.xm may be - for standard input; then only Ctrl-C ends it. Keys,\n"
    "  from the terminal or from standard input:\n"
    "    left, right  10 s back / on        up, down    next / previous order\n"
    "    space        pause / go on         1 ... 9, 0  mute / sound channel 1 ... 10\n"
    "    q            quit\n";
static const std::string UsageText = std::string(UsageHead) + XmPlayChoiceUsage;
// Meter glyphs from silent to full, UTF-8 and plain.
static const char* const MeterBlocks[] = {"\u00B7", "\u2581", "\u2582", "\u2583", "\u2584", "\u2585", "\u2586", "\u2587", "\u2588"};
static const char* const MeterPlain[] = {".", ",", ",", ":", ":", "|", "|", "#", "#"};
constexpr int32_t MeterSteps = 8;

// ---- Types -------------------------------------------------------------------
// What a chunk of the ring holds.
struct ChunkNote {
  bool silent;                      // pause silence, or the song has ended
  XmRendererPosition position;      // where the song is at the chunk's first frame
  float levels[MostChannels];       // each channel's peak in it (louder side), 0 ... 1
};

// A chunk taken back from the ring at a pause: it plays first when the song goes on.
struct HeldChunk {
  ChunkNote note;
  int16_t frames[2 * ChunkFrames];
};

struct PlayState {
  const XmAudioDevice* device;
  XmRenderer* renderer;
  XmSongInfo info;
  std::string title;                // the module's name, shown safely
  int16_t ring[2 * RingFrames];
  ChunkNote notes[RingChunks];      // for chunk k, notes[k % RingChunks]
  uint64_t written;                 // chunks written into the ring since the device started
  HeldChunk held[LeadChunks];       // taken back at a pause, oldest first
  int32_t heldCount;
  bool paused;
  bool ended;                       // the renderer has played its last pass
  XmSongDuration duration;          // one pass from the renderer's start
  bool muted[MostChannels];
  bool soloed[MostChannels];
  ChunkNote heard;                  // the last chunk of the song heard
};

// Standard input as keys: escape sequences may arrive split over reads.
struct KeyReader {
  int escape;                       // 0, or 1 after ESC, 2 after ESC [ or ESC O
};

enum Key { KeyNone, KeyQuit, KeyPause, KeyLeft, KeyRight, KeyUp, KeyDown, KeyChannel0 };

// ---- State -------------------------------------------------------------------
static std::atomic<int> PlaySignal{0};      // the signal that asks play to end
static std::atomic<bool> KeysWanted{false}; // standard input is a terminal play takes keys from
static std::atomic<bool> TerminalRaw{false};
static struct termios TerminalSaved;        // the terminal's modes before play changed them
static PlayState Play;                      // large: kept off the stack

// ---- Static helpers ----------------------------------------------------------
static bool TerminalForeground() { return tcgetpgrp(STDIN_FILENO) == getpgrp(); }

// The terminal's modes as they were. SIGTTOU is held back meanwhile, so that
// this works from the background too. Safe in a signal handler.
static void TerminalRestore() {
  if (!TerminalRaw.exchange(false)) return;
  sigset_t hold, before;
  sigemptyset(&hold);
  sigaddset(&hold, SIGTTOU);
  sigprocmask(SIG_BLOCK, &hold, &before);
  tcsetattr(STDIN_FILENO, TCSANOW, &TerminalSaved);
  sigprocmask(SIG_SETMASK, &before, nullptr);
}

// Keys one at a time without echo; Ctrl-C still sends SIGINT. Ctrl-S is a
// key too, not a pause of the terminal's output, which would hold play up
// in the middle of writing its status while the sound runs out. Only while
// play runs in the terminal's foreground.
static void TerminalKeysOn() {
  if (!KeysWanted.load() || TerminalRaw.load() || !TerminalForeground()) return;
  if (tcgetattr(STDIN_FILENO, &TerminalSaved) != 0) return;
  struct termios keys = TerminalSaved;
  keys.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  keys.c_iflag &= ~static_cast<tcflag_t>(IXON);
  keys.c_cc[VMIN] = 0;
  keys.c_cc[VTIME] = 0;
  if (tcsetattr(STDIN_FILENO, TCSANOW, &keys) == 0) TerminalRaw.store(true);
}

static void EndHandle(int signal) { PlaySignal.store(signal); }

static void StopHandle(int signal);

static void HandlerInstall(int signal, void (*handler)(int), int flags) {
  struct sigaction action{};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = flags;
  sigaction(signal, &action, nullptr);
}

// Ctrl-Z (or a read or write from the background): the terminal as it was
// while stopped; keys again once continued in the foreground.
static void StopHandle(int signal) {
  const int saved = errno;
  TerminalRestore();
  HandlerInstall(signal, SIG_DFL, 0);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, signal);
  sigprocmask(SIG_UNBLOCK, &stop, nullptr);
  raise(signal);  // stopped here until continued
  HandlerInstall(signal, StopHandle, SA_RESTART);
  TerminalKeysOn();
  errno = saved;
}

// Continued after a stop play did not see (SIGSTOP).
static void ContinueHandle(int) {
  const int saved = errno;
  TerminalKeysOn();
  errno = saved;
}

// A signal that ends the process: the terminal back, then the signal does
// what it would have done (a fault comes again once the handler returns).
static void FaultHandle(int signal) {
  TerminalRestore();
  HandlerInstall(signal, SIG_DFL, 0);
  raise(signal);
}

static void SignalsInstall() {
  // No restart: the wait for input returns at once.
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) HandlerInstall(signal, EndHandle, 0);
  for (int signal : {SIGTSTP, SIGTTIN, SIGTTOU}) HandlerInstall(signal, StopHandle, SA_RESTART);
  HandlerInstall(SIGCONT, ContinueHandle, SA_RESTART);
  signal(SIGPIPE, SIG_IGN);  // a status nobody reads any more is no reason to end
  for (int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM,
                     SIGPROF, SIGXCPU, SIGXFSZ, SIGPWR, SIGIO, SIGSTKFLT})
    HandlerInstall(signal, FaultHandle, 0);
}

// The next key in the bytes read, taking escape sequences (arrows) whole.
static Key KeyTake(KeyReader* reader, char c) {
  if (reader->escape == 1) {
    reader->escape = c == '[' || c == 'O' ? 2 : 0;
    return KeyNone;
  }
  if (reader->escape == 2) {
    if (c >= '0' && c <= '9') return KeyNone;  // parameters of a longer sequence
    reader->escape = 0;
    switch (c) {
      case 'A': return KeyUp;
      case 'B': return KeyDown;
      case 'C': return KeyRight;
      case 'D': return KeyLeft;
      default: return KeyNone;
    }
  }
  if (c == '\033') {
    reader->escape = 1;
    return KeyNone;
  }
  if (c == 'q' || c == 'Q' || c == '\004') return KeyQuit;  // Ctrl-D too: on a terminal in key mode it is a key
  if (c == ' ') return KeyPause;
  if (c >= '0' && c <= '9') return static_cast<Key>(KeyChannel0 + (c - '0'));
  return KeyNone;
}

// Waits one wake interval, reading standard input at most once in it (when
// watched) into *bytes: false once it has ended (or cannot be read). Input
// that is always there, like /dev/zero, still waits out the interval.
static bool InputWait(bool watched, std::string* bytes) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(WakeMs);
  // A terminal is read only in its foreground: play goes on in the background.
  if (watched && (!KeysWanted.load() || TerminalForeground())) {
    pollfd input{STDIN_FILENO, POLLIN, 0};
    if (poll(&input, 1, WakeMs) > 0) {
      if (input.revents & (POLLERR | POLLNVAL)) return false;
      char buffer[InputReadBytes];
      const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
      if (got == 0 && !TerminalRaw.load()) return false;
      if (got < 0 && errno != EINTR && errno != EAGAIN) return false;
      if (got > 0) bytes->assign(buffer, static_cast<size_t>(got));
    }
  }
  // A signal ends the wait early: the caller sees it at once.
  const auto left = end - std::chrono::steady_clock::now();
  if (PlaySignal.load() == 0 && left.count() > 0) {
    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    const timespec wait{static_cast<time_t>(nanoseconds / 1000000000), static_cast<long>(nanoseconds % 1000000000)};
    nanosleep(&wait, nullptr);
  }
  return true;
}

static bool ChannelSilent(const PlayState& play, int32_t channel) {
  bool anySoloed = false;
  for (int32_t c = 0; c < play.info.channelCount; c++) anySoloed = anySoloed || play.soloed[c];
  return play.muted[channel] || (anySoloed && !play.soloed[channel]);
}

// Renders the next chunk into the ring at chunk index k (silence while paused,
// else a chunk taken back at the pause first, else the song).
static void ChunkMake(PlayState* play, uint64_t k) {
  ChunkNote* note = &play->notes[k % RingChunks];
  int16_t* frames = play->ring + 2 * (k % RingChunks) * ChunkFrames;
  if (play->paused) {
    *note = ChunkNote{};
    note->silent = true;
    std::memset(frames, 0, sizeof(int16_t) * 2 * ChunkFrames);
    return;
  }
  if (play->heldCount > 0) {
    *note = play->held[0].note;
    std::memcpy(frames, play->held[0].frames, sizeof play->held[0].frames);
    std::move(play->held + 1, play->held + play->heldCount, play->held);
    play->heldCount--;
    return;
  }
  *note = ChunkNote{};
  XmRendererPositionGet(play->renderer, &note->position);
  const int32_t count = XmRendererRender(play->renderer, frames, ChunkFrames);
  std::memset(frames + 2 * count, 0, sizeof(int16_t) * 2 * static_cast<size_t>(ChunkFrames - count));
  if (count == 0) {
    note->silent = true;
    play->ended = true;
    return;
  }
  for (int32_t c = 0; c < play->info.channelCount && c < MostChannels; c++) {
    float left = 0, right = 0;
    XmRendererChannelLevelGet(play->renderer, c, &left, &right);
    note->levels[c] = std::max(left, right);
  }
}

// Takes back the chunks written beyond the first GuardChunks ahead of the
// device; those of the song are held to play first when it goes on.
static void QueueCut(PlayState* play, uint64_t heardChunk) {
  const uint64_t cut = heardChunk + GuardChunks;
  if (play->written <= cut) return;
  std::vector<HeldChunk> taken;
  for (uint64_t k = cut; k < play->written; k++) {
    const ChunkNote& note = play->notes[k % RingChunks];
    if (note.silent) continue;
    HeldChunk chunk;
    chunk.note = note;
    std::memcpy(chunk.frames, play->ring + 2 * (k % RingChunks) * ChunkFrames, sizeof chunk.frames);
    taken.push_back(chunk);
  }
  // Taken-back chunks come before any still held from an earlier pause.
  const int32_t keep = std::min<int32_t>(play->heldCount, LeadChunks - static_cast<int32_t>(taken.size()));
  std::move_backward(play->held, play->held + keep, play->held + keep + taken.size());
  std::copy(taken.begin(), taken.end(), play->held);
  play->heldCount = keep + static_cast<int32_t>(taken.size());
  play->written = cut;
}

// Where the song is at the first chunk a cut would take back: its frame, or
// -1 when nothing of the song lies there.
static int64_t QueueCutFrame(const PlayState& play, uint64_t heardChunk) {
  for (uint64_t k = heardChunk + GuardChunks; k < play.written; k++)
    if (!play.notes[k % RingChunks].silent) return play.notes[k % RingChunks].position.frame;
  return play.heldCount > 0 ? play.held[0].note.position.frame : -1;
}

// Moves the song to target (a seek's result, XmSeekDone or not) and drops
// what was written ahead, so that it is heard at once.
static int32_t QueueSeek(PlayState* play, uint64_t heardChunk, int32_t result) {
  if (result != XmSeekDone) return result;
  QueueCut(play, heardChunk);
  play->heldCount = 0;
  play->ended = false;
  // Shown as heard from now, so that the next key goes on from there.
  XmRendererPositionGet(play->renderer, &play->heard.position);
  return result;
}

// A change of the mix (a mute) heard at once: what was written ahead is
// rendered again from where it began, with the change.
static void QueueRedo(PlayState* play, uint64_t heardChunk) {
  const int64_t frame = QueueCutFrame(*play, heardChunk);
  if (frame >= 0) QueueSeek(play, heardChunk, XmRendererSeekFrame(play->renderer, frame));
}

// The last pass has ended and the device has played all of it.
static bool SongHeardToTheEnd(const PlayState& play, uint64_t heardChunk) {
  if (!play.ended || play.paused || play.heldCount > 0) return false;
  for (uint64_t k = heardChunk; k < play.written; k++)
    if (!play.notes[k % RingChunks].silent) return false;
  return true;
}

// Renders until the ring holds LeadChunks ahead of the device's chunk.
static void RingTopUp(PlayState* play, uint64_t heardChunk) {
  // After a stall the device may have overtaken what was written: go on ahead of it.
  if (play->written <= heardChunk) play->written = heardChunk + 1;
  while (play->written < heardChunk + LeadChunks) ChunkMake(play, play->written++);
}

static std::string TimeText(double seconds) {
  const int64_t tenths = static_cast<int64_t>(seconds * 10);
  char text[32];
  std::snprintf(text, sizeof text, "%lld:%02lld.%lld", static_cast<long long>(tenths / 600),
                static_cast<long long>(tenths / 10 % 60), static_cast<long long>(tenths % 10));
  return text;
}

// "1:02.5 / 3:25.1  order  12/40  pattern   7  row  32" (pass 2 ... after the first).
static std::string PositionText(const PlayState& play) {
  const XmRendererPosition& p = play.heard.position;
  const std::string total = play.duration.ends ? TimeText(play.duration.seconds) : "endless";
  char text[160];
  std::snprintf(text, sizeof text, "%s / %s  order %3d/%d  pattern %3d  row %3d", TimeText(p.seconds).c_str(),
                total.c_str(), p.orderPos, play.info.songLength, p.pattern, p.row);
  std::string shown = text;
  if (p.pass > 0) shown += "  pass " + std::to_string(p.pass + 1);
  return shown;
}

static int TerminalColumns() {
  winsize size{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

// One glyph per channel, a space after every fourth; '-' for a silenced one.
static std::string MetersText(const PlayState& play, const ChunkNote& note, bool utf8, int columns) {
  std::string text;
  int used = 0;
  for (int32_t c = 0; c < play.info.channelCount && c < MostChannels && used + 1 < columns; c++) {
    if (c > 0 && c % 4 == 0) {
      text += ' ';
      used++;
    }
    if (ChannelSilent(play, c)) {
      text += '-';
    } else {
      const float level = note.silent ? 0.0f : note.levels[c];
      const float db = level > 0 ? 20.0f * std::log10(level) : MeterFloorDb;
      const int32_t step = std::clamp(static_cast<int32_t>(std::ceil((db - MeterFloorDb) / -MeterFloorDb * MeterSteps)), 0,
                                      MeterSteps);
      text += (utf8 ? MeterBlocks : MeterPlain)[step];
    }
    used++;
  }
  return text;
}

// The two lines of the status, drawn over the last ones.
static void StatusDraw(const PlayState& play, const ChunkNote& note, bool utf8, bool first) {
  const int columns = TerminalColumns();
  std::string line = "\"" + play.title + "\"  " + PositionText(play) + (play.paused ? "  paused" : "");
  if (static_cast<int>(line.size()) >= columns) line.resize(static_cast<size_t>(std::max(columns - 1, 0)));
  std::fprintf(stderr, "%s\r%s\033[K\n%s\033[K", first ? "" : "\r\033[1A", line.c_str(),
               MetersText(play, note, utf8, columns).c_str());
  std::fflush(stderr);
}

static void PlainLine(const PlayState& play, const char* what) {
  std::fprintf(stderr, "%s: %s\n", what, PositionText(play).c_str());
  std::fflush(stderr);
}

// Acts on a key; what it did, for the plain lines ("" when nothing).
static std::string KeyDo(PlayState* play, Key key, uint64_t heardChunk) {
  const XmRendererPosition& heard = play->heard.position;
  if (key == KeyLeft || key == KeyRight) {
    // From what is heard; back at most to the start.
    const double step = key == KeyLeft ? -SeekStepSeconds : SeekStepSeconds;
    const double target = std::max(0.0, heard.seconds + step);
    const int32_t result = QueueSeek(play, heardChunk, XmRendererSeekTime(play->renderer, target));
    const std::string asked = key == KeyLeft ? "10 s back" : "10 s on";
    return result == XmSeekDone ? asked : asked + ", not done (" + XmSeekResultText(result) + ")";
  }
  if (key == KeyUp || key == KeyDown) {
    // The nearest order that way that playback reaches.
    const int32_t step = key == KeyUp ? 1 : -1;
    int32_t result = XmSeekOutside;
    int32_t order = heard.orderPos + step;
    for (; order >= 0 && order < play->info.songLength && result != XmSeekDone; order += result == XmSeekDone ? 0 : step)
      result = QueueSeek(play, heardChunk, XmRendererSeekOrderRow(play->renderer, order, 0));
    const std::string asked = key == KeyUp ? "next order" : "previous order";
    return result == XmSeekDone ? asked : asked + ", not done (" + XmSeekResultText(result) + ")";
  }
  if (key == KeyPause) {
    QueueCut(play, heardChunk);
    play->paused = !play->paused;
    return play->paused ? "paused" : "playing";
  }
  if (key >= KeyChannel0) {
    const int32_t number = key == KeyChannel0 ? 10 : key - KeyChannel0;
    if (number > play->info.channelCount) return "";
    const int32_t c = number - 1;
    play->muted[c] = !play->muted[c];
    XmRendererChannelMute(play->renderer, c, play->muted[c]);
    if (!play->paused) QueueRedo(play, heardChunk);
    return "channel " + std::to_string(number) + (play->muted[c] ? " muted" : " sounding");
  }
  return "";
}

// Plays until a signal, q or the end of the input; false when the device
// cannot be had.
static bool PlayRun(PlayState* play, bool watched, bool live) {
  if (!play->device->open()) return false;
  // The first chunks are in the ring before the device starts on it.
  play->written = 0;
  RingTopUp(play, 0);
  play->heard = play->notes[0];
  play->device->play(play->ring, RingFrames);
  const bool utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
  if (live) {
    std::fprintf(stderr, "keys: left/right 10 s, up/down an order, space pause, 1 ... 9 and 0 mute a channel, q quit\n");
    StatusDraw(*play, play->heard, utf8, true);
  } else {
    std::fprintf(stderr, "playing \"%s\": %d channels, %s\n", play->title.c_str(), play->info.channelCount,
                 XmDurationText(play->duration).c_str());
  }
  KeyReader reader{};
  auto drawn = std::chrono::steady_clock::now();
  std::string bytes;
  bool quit = false, ended = false;
  while (!quit && PlaySignal.load() == 0) {
    const uint64_t heardChunk = play->device->framesPlayed() / ChunkFrames;
    RingTopUp(play, heardChunk);
    const ChunkNote& note = play->notes[heardChunk % RingChunks];
    if (!note.silent) play->heard = note;
    if (SongHeardToTheEnd(*play, heardChunk)) {
      ended = true;
      break;
    }
    bytes.clear();
    if (!InputWait(watched, &bytes)) break;
    for (const char c : bytes) {
      const Key key = KeyTake(&reader, c);
      if (key == KeyQuit) quit = true;
      if (key == KeyNone || key == KeyQuit) continue;
      const std::string done = KeyDo(play, key, play->device->framesPlayed() / ChunkFrames);
      if (!done.empty() && !live) PlainLine(*play, done.c_str());
    }
    const auto now = std::chrono::steady_clock::now();
    if (live && now - drawn >= std::chrono::milliseconds(StatusIntervalMs)) {
      StatusDraw(*play, play->notes[play->device->framesPlayed() / ChunkFrames % RingChunks], utf8, false);
      drawn = now;
    }
  }
  // The last position heard stays on the line.
  play->device->reset();
  play->device->close();
  if (live) {
    StatusDraw(*play, ChunkNote{}, utf8, false);
    std::fputc('\n', stderr);
  } else {
    PlainLine(*play, ended ? "ended" : "stopped");
  }
  return true;
}

// ---- Operations --------------------------------------------------------------
int XmPlayCommand(int argc, char** argv) {
  const char* path = nullptr;
  XmPlayChoice choice;
  XmPlayChoiceDefault(&choice);
  if (const int exitCode = XmFileArgumentCheck(argc, argv, UsageText.c_str(), XmPlayChoiceOptions(&choice), &path); exitCode >= 0)
    return exitCode;
  if (const std::string conflict = XmPlayChoiceCheck(choice); !conflict.empty()) {
    XmUsageRefuse(argv[0], conflict, UsageText.c_str());
    return 2;
  }
  struct stat module;
  Song* song = XmModuleLoad(path, false, &module);
  if (!song) return 1;
  std::string problem;
  bool refused = false;
  XmRenderer* renderer = XmPlayChoiceRendererCreate(song, choice, XmRepeatForever, &problem, &refused);
  if (!renderer) {
    if (refused) XmUsageRefuse(argv[0], problem, UsageText.c_str());
    else std::fprintf(stderr, "dod-xm: %s\n", problem.c_str());
    SongFree(song);
    return refused ? 2 : 1;
  }
  PlayState* play = &Play;
  play->device = XmAudioDeviceSdl();
  play->renderer = renderer;
  XmSongInfoGet(song, &play->info);
  XmRendererDurationGet(renderer, &play->duration);
  play->title = XmStoredText(play->info.name);
  for (const int32_t channel : choice.muted) play->muted[channel - 1] = true;
  for (const int32_t channel : choice.soloed) play->soloed[channel - 1] = true;
  // A module read from standard input has used it up: only a signal ends the play.
  struct stat input;
  const bool watched = !(fstat(STDIN_FILENO, &input) == 0 && input.st_dev == module.st_dev && input.st_ino == module.st_ino);
  std::setlocale(LC_CTYPE, "");
  KeysWanted.store(watched && isatty(STDIN_FILENO));
  SignalsInstall();
  TerminalKeysOn();
  std::atexit(TerminalRestore);
  const bool played = PlayRun(play, watched, isatty(STDERR_FILENO) != 0);
  TerminalRestore();
  if (!played) std::fprintf(stderr, "dod-xm: %s: no audio device could be opened\n", XmInputName(path).c_str());
  XmRendererFree(renderer);
  SongFree(song);
  // A signal ends play as q does: it is the usual way to end.
  return played ? 0 : 1;
}

// ---- Entry point -------------------------------------------------------------------
int main(int argc, char** argv) {
  char command[] = "play";  // messages name the command, as under dod-xm
  argv[0] = command;
  return XmPlayCommand(argc, argv);
}
