// What the commands of dod-xm share (their arguments, loading a module) and
// "dod-xm info".
#include "tools/dod_xm.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "dod/xm.h"
#include "tools/tool_text.h"

// ---- Constants -------------------------------------------------------------------
static const char InfoUsageText[] =
    "usage: dod-xm info [--] FILE.xm\n"
    "  prints the module's header, patterns and instruments; FILE.xm may be -\n"
    "  for standard input (after --, a name that starts with - is a file's).\n"
    "  A file that ends early is refused.\n";

constexpr size_t ReadChunkBytes = size_t{1} << 16;  // bytes asked of each read of the input

// Pattern cells: note names of the twelve notes of an octave.
static const char* const NoteNames[12] = {"C-", "C#", "D-", "D#", "E-", "F-", "F#", "G-", "G#", "A-", "A#", "B-"};
constexpr uint8_t HighestNote = 96;

// ---- Static helpers --------------------------------------------------------------
static Song* LoadFailure(const std::string& name, const char* reason) {
  std::fprintf(stderr, "dod-xm: %s: %s\n", name.c_str(), reason);
  return nullptr;
}

static const char* TooLarge() {
  static char text[80];
  std::snprintf(text, sizeof text, "is larger than any XM module (more than %zu MiB)", XmSongMaxBytes >> 20);
  return text;
}

// What cannot hold a module is named before anything is read from it.
static const char* InputRefusal(int fd, const struct stat& status) {
  if (S_ISDIR(status.st_mode)) return "is a folder";
  if (isatty(fd)) return "is a terminal, not a module (give a file, or pipe one in)";
  if (S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode)) return "is a device, not a module file";
  if (S_ISREG(status.st_mode) && static_cast<uint64_t>(status.st_size) > XmSongMaxBytes) return TooLarge();
  return nullptr;
}

// The whole input, at most one byte more than XmSongMaxBytes (the loader reads
// no further, so more tells that it is no module); null, or the reason.
static const char* InputRead(int fd, const struct stat& status, std::vector<uint8_t>* bytes) {
  static uint8_t chunk[ReadChunkBytes];
  if (S_ISREG(status.st_mode)) bytes->reserve(static_cast<size_t>(status.st_size) + 1);
  while (bytes->size() <= XmSongMaxBytes) {
    const ssize_t got = read(fd, chunk, std::min(sizeof chunk, XmSongMaxBytes + 1 - bytes->size()));
    if (got == 0) return nullptr;
    if (got < 0 && errno != EINTR) return std::strerror(errno);
    if (got > 0) bytes->insert(bytes->end(), chunk, chunk + got);
  }
  return TooLarge();
}

static void CellPrint(const XmSongCell& cell) {
  if (cell.note == 0) std::printf("---");
  else if (cell.note == XmSongCellKeyOff) std::printf("===");
  else if (cell.note <= HighestNote) std::printf("%s%d", NoteNames[(cell.note - 1) % 12], (cell.note - 1) / 12);
  else std::printf("?%02X", cell.note);
  if (cell.instrument) std::printf(" %02X", cell.instrument);
  else std::printf(" ..");
  if (cell.volume) std::printf(" %02X", cell.volume);
  else std::printf(" ..");
  if (cell.effect == 0 && cell.param == 0) std::printf(" ...");
  else if (cell.effect < 10) std::printf(" %c%02X", '0' + cell.effect, cell.param);
  else if (cell.effect < 36) std::printf(" %c%02X", 'A' + cell.effect - 10, cell.param);
  else std::printf(" ?%02X", cell.param);
}

// A stored text, shown with its trailing spaces cut and other control
// characters as '.', so a module cannot move the terminal's cursor.
static void TextPrint(const char* text) {
  size_t length = std::strlen(text);
  while (length > 0 && text[length - 1] == ' ') length--;
  for (size_t i = 0; i < length; i++) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    std::putchar(c < 0x20 || c == 0x7F ? '.' : c);
  }
}

// A name in quotes after a space, when the module gives one.
static void NamePrint(const char* name) {
  size_t length = std::strlen(name);
  while (length > 0 && name[length - 1] == ' ') length--;
  if (length == 0) return;
  std::printf(" \"");
  TextPrint(name);
  std::printf("\"");
}

static void HeaderPrint(const char* path, const XmSongInfo& info) {
  std::printf("module: %s\n", ToolNameShown(path).c_str());
  std::printf("name: ");
  TextPrint(info.name);
  std::printf("\ntracker: ");
  TextPrint(info.trackerName);
  std::printf("\nversion: %d.%02d\n", info.version >> 8, info.version & 0xFF);
  std::printf("channels: %d\n", info.channelCount);
  std::printf("song length: %d\n", info.songLength);
  std::printf("restart position: %d\n", info.restartPosition);
  std::printf("patterns: %d\n", info.patternCount);
  std::printf("instruments: %d\n", info.instrumentCount);
  std::printf("speed: %d\n", info.defaultSpeed);
  std::printf("bpm: %d\n", info.defaultBpm);
  std::printf("frequency table: %s\n", info.linearFrequencies ? "linear" : "amiga");
  std::printf("orders:");
  for (int32_t i = 0; i < info.songLength; i++) std::printf(" %02X", info.orders[i]);
  std::printf("\n");
}

static void PatternsPrint(const Song* song, const XmSongInfo& info) {
  for (int32_t p = 0; p < info.patternCount; p++) {
    const int32_t rows = XmSongPatternRows(song, p);
    std::printf("\npattern %02X: %d rows\n", p, rows);
    for (int32_t row = 0; row < rows; row++) {
      std::printf("  %02X", row);
      for (int32_t c = 0; c < info.channelCount; c++) {
        XmSongCell cell{};
        XmSongCellGet(song, p, row, c, &cell);
        std::printf(" | ");
        CellPrint(cell);
      }
      std::printf("\n");
    }
  }
}

static const char* LoopName(int32_t loop) {
  if (loop == XmSongLoopForward) return "forward";
  if (loop == XmSongLoopPingPong) return "ping-pong";
  return "none";
}

static void InstrumentsPrint(const Song* song, const XmSongInfo& info) {
  for (int32_t i = 0; i < info.instrumentCount; i++) {
    XmSongInstrumentInfo instrument{};
    XmSongInstrumentGet(song, i, &instrument);
    std::printf("\ninstrument %02X", i + 1);
    NamePrint(instrument.name);
    std::printf(": %d sample%s, fadeout %d, volume envelope %d points, panning envelope %d points\n",
                instrument.sampleCount, instrument.sampleCount == 1 ? "" : "s", instrument.fadeout,
                instrument.volumePointCount, instrument.panningPointCount);
    for (int32_t s = 0; s < instrument.sampleCount; s++) {
      XmSongSampleInfo sample{};
      XmSongSampleGet(song, i, s, &sample);
      std::printf("  sample %d", s);
      NamePrint(sample.name);
      std::printf(": length %d, loop %s", sample.length, LoopName(sample.loop));
      if (sample.loop != XmSongLoopNone) std::printf(" %d + %d", sample.loopStart, sample.loopLength);
      std::printf(", %d-bit, volume %d, finetune %d, relative note %d, panning %d\n", sample.bits, sample.volume,
                  sample.finetune, sample.relativeNote, sample.panning);
    }
  }
}

// ---- Operations --------------------------------------------------------------------
XmArguments XmArgumentsRead(int argc, char** argv, const std::vector<XmOption>& options) {
  XmArguments read;
  bool operandsOnly = false;
  for (int i = 1; i < argc; i++) {
    const char* argument = argv[i];
    if (operandsOnly || argument[0] != '-' || argument[1] == '\0') {
      read.operands.push_back(argument);
      continue;
    }
    if (std::strcmp(argument, "--") == 0) {
      operandsOnly = true;
      continue;
    }
    if (std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "-h") == 0) {
      read.help = true;
      continue;
    }
    const XmOption* option = nullptr;
    for (const XmOption& candidate : options)
      if (std::strcmp(argument, candidate.name) == 0 || (candidate.alias && std::strcmp(argument, candidate.alias) == 0))
        option = &candidate;
    if (!option) {
      if (read.problem.empty()) read.problem = "unknown option \"" + ToolNameShown(argument) + "\"";
      continue;
    }
    const char* value = nullptr;
    if (option->value) {
      if (i + 1 >= argc) {
        if (read.problem.empty()) read.problem = std::string(argument) + " needs " + option->value;
        continue;
      }
      value = argv[++i];
    }
    std::string problem;
    if (!option->take(value, &problem) && read.problem.empty()) read.problem = problem;
  }
  return read;
}

std::string XmInputName(const char* path) {
  return std::strcmp(path, "-") == 0 ? "standard input" : ToolNameShown(path);
}

Song* XmModuleLoad(const char* path, bool wholeOnly, struct stat* status) {
  const bool standardInput = std::strcmp(path, "-") == 0;
  const std::string name = XmInputName(path);
  // Devices are refused before they are opened: opening some acts on them.
  if (!standardInput) {
    if (stat(path, status) != 0) return LoadFailure(name, std::strerror(errno));
    if (S_ISCHR(status->st_mode) || S_ISBLK(status->st_mode)) return LoadFailure(name, InputRefusal(-1, *status));
  }
  const int fd = standardInput ? STDIN_FILENO : open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return LoadFailure(name, std::strerror(errno));
  std::vector<uint8_t> bytes;
  const char* refusal = fstat(fd, status) != 0 ? std::strerror(errno) : InputRefusal(fd, *status);
  if (!refusal) refusal = InputRead(fd, *status, &bytes);
  if (!standardInput) close(fd);
  if (refusal) return LoadFailure(name, refusal);

  Song* song = SongLoadMemory(bytes.data(), bytes.size());
  if (!song) return LoadFailure(name, XmLastError());
  if (XmLastWarning()[0] != '\0') {
    if (wholeOnly) {
      SongFree(song);
      return LoadFailure(name, XmLastWarning());
    }
    std::fprintf(stderr, "dod-xm: %s: warning: %s (it plays as far as it goes)\n", name.c_str(), XmLastWarning());
  }
  return song;
}

int XmFileArgumentCheck(int argc, char** argv, const char* usage, const char** path) {
  const XmArguments read = XmArgumentsRead(argc, argv, {});
  if (read.help) {
    std::fputs(usage, stdout);
    return 0;
  }
  std::string problem = read.problem;
  if (problem.empty() && read.operands.size() != 1) problem = read.operands.empty() ? "no module given" : "one module only";
  if (!problem.empty()) {
    std::fprintf(stderr, "dod-xm %s: %s\n", argv[0], problem.c_str());
    std::fputs(usage, stderr);
    return 2;
  }
  *path = read.operands[0];
  return -1;
}

int XmInfoCommand(int argc, char** argv) {
  const char* path = nullptr;
  if (const int exitCode = XmFileArgumentCheck(argc, argv, InfoUsageText, &path); exitCode >= 0) return exitCode;
  // The player plays a file that ends early; a listing of it would describe
  // a module the file does not hold, so it is refused here.
  struct stat status;
  Song* song = XmModuleLoad(path, true, &status);
  if (!song) return 1;
  XmSongInfo info{};
  XmSongInfoGet(song, &info);
  HeaderPrint(path, info);
  PatternsPrint(song, info);
  InstrumentsPrint(song, info);
  SongFree(song);
  errno = 0;
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "dod-xm: cannot write the listing: %s\n", errno ? std::strerror(errno) : "write error");
    return 1;
  }
  return 0;
}
