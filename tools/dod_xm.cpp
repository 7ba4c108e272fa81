// dod-xm: inspect, render and play XM modules. This file holds the command
// dispatch, the stdio-backed file callbacks and "dod-xm info".
#include "tools/dod_xm.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "dod/xm.h"

// ---- Constants -------------------------------------------------------------------
static const char UsageText[] =
    "usage: dod-xm COMMAND [ARGUMENTS]\n"
    "commands:\n"
    "  info FILE.xm     print the module's header, patterns and instruments\n"
    "  render ...       render a module to a WAV file\n"
    "  play ...         play a module on the sound card\n";

// Pattern cells: note names of the twelve notes of an octave.
static const char* const NoteNames[12] = {"C-", "C#", "D-", "D#", "E-", "F-", "F#", "G-", "G#", "A-", "A#", "B-"};
constexpr uint8_t HighestNote = 96;

// ---- Types -----------------------------------------------------------------------
struct Command {
  const char* name;
  int (*run)(int argc, char** argv);
};

// ---- State -----------------------------------------------------------------------
static int OpenErrno;  // why the last open failed

// ---- Static helpers --------------------------------------------------------------
static StreamHandle FileOpen(const char* name) {
  FILE* file = std::fopen(name, "rb");
  OpenErrno = file ? 0 : errno;
  return file;
}

static int32_t FileClose(StreamHandle handle) {
  return std::fclose(static_cast<FILE*>(handle));
}

static int32_t FileRead(void* buffer, int32_t count, StreamHandle handle) {
  if (count <= 0) return 0;
  return static_cast<int32_t>(std::fread(buffer, 1, static_cast<size_t>(count), static_cast<FILE*>(handle)));
}

static int32_t FileSeek(StreamHandle handle, int32_t offset, int32_t mode) {
  if (mode != 0 && mode != 1) return -1;
  return std::fseek(static_cast<FILE*>(handle), offset, mode == 0 ? SEEK_SET : SEEK_CUR);
}

static int32_t FileTell(StreamHandle handle) {
  long position = std::ftell(static_cast<FILE*>(handle));
  if (position < 0) return 0;
  return position > INT32_MAX ? INT32_MAX : static_cast<int32_t>(position);
}

static void CellPrint(const SongCell& cell) {
  if (cell.note == 0) std::printf("---");
  else if (cell.note == SongCellKeyOff) std::printf("===");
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

static void HeaderPrint(const char* path, const SongInfo& info) {
  std::printf("module: %s\n", path);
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

static void PatternsPrint(const Song* song, const SongInfo& info) {
  for (int32_t p = 0; p < info.patternCount; p++) {
    const int32_t rows = SongPatternRows(song, p);
    std::printf("\npattern %02X: %d rows\n", p, rows);
    for (int32_t row = 0; row < rows; row++) {
      std::printf("  %02X", row);
      for (int32_t c = 0; c < info.channelCount; c++) {
        SongCell cell{};
        SongCellGet(song, p, row, c, &cell);
        std::printf(" | ");
        CellPrint(cell);
      }
      std::printf("\n");
    }
  }
}

static const char* LoopName(SongLoopKind loop) {
  if (loop == SongLoopForward) return "forward";
  if (loop == SongLoopPingPong) return "ping-pong";
  return "none";
}

static void InstrumentsPrint(const Song* song, const SongInfo& info) {
  for (int32_t i = 0; i < info.instrumentCount; i++) {
    SongInstrumentInfo instrument{};
    SongInstrumentGet(song, i, &instrument);
    std::printf("\ninstrument %02X", i + 1);
    NamePrint(instrument.name);
    std::printf(": %d sample%s, fadeout %d, volume envelope %d points, panning envelope %d points\n",
                instrument.sampleCount, instrument.sampleCount == 1 ? "" : "s", instrument.fadeout,
                instrument.volumePointCount, instrument.panningPointCount);
    for (int32_t s = 0; s < instrument.sampleCount; s++) {
      SongSampleInfo sample{};
      SongSampleGet(song, i, s, &sample);
      std::printf("  sample %d", s);
      NamePrint(sample.name);
      std::printf(": length %d, loop %s", sample.length, LoopName(sample.loop));
      if (sample.loop != SongLoopNone) std::printf(" %d + %d", sample.loopStart, sample.loopLength);
      std::printf(", %d-bit, volume %d, finetune %d, relative note %d, panning %d\n", sample.bits, sample.volume,
                  sample.finetune, sample.relativeNote, sample.panning);
    }
  }
}

static int Usage() {
  std::fputs(UsageText, stderr);
  return 2;
}

// ---- Operations --------------------------------------------------------------------
bool XmFileCallbacksRegister() {
  PlayerSetFileCallbacks(FileOpen, FileClose, FileRead, FileSeek, FileTell);
  return true;
}

int XmInfoCommand(int argc, char** argv) {
  if (argc != 2) return Usage();
  const char* path = argv[1];
  XmFileCallbacksRegister();
  OpenErrno = 0;
  Song* song = SongLoad(path, nullptr);
  if (!song) {
    if (OpenErrno != 0) std::fprintf(stderr, "dod-xm: %s: %s: %s\n", path, PlayerLastError(), std::strerror(OpenErrno));
    else std::fprintf(stderr, "dod-xm: %s: %s\n", path, PlayerLastError());
    return 1;
  }
  // The player plays a file that ends early; a listing of it would describe
  // a module the file does not hold, so it is refused here.
  if (PlayerLastWarning()[0] != '\0') {
    std::fprintf(stderr, "dod-xm: %s: %s\n", path, PlayerLastWarning());
    SongFree(song);
    return 1;
  }
  SongInfo info{};
  SongInfoGet(song, &info);
  HeaderPrint(path, info);
  PatternsPrint(song, info);
  InstrumentsPrint(song, info);
  SongFree(song);
  if (std::fflush(stdout) != 0) {
    std::fprintf(stderr, "dod-xm: cannot write the output\n");
    return 1;
  }
  return 0;
}

int main(int argc, char** argv) {
  static const Command Commands[] = {
      {"info", XmInfoCommand},
      {"render", XmRenderCommand},
      {"play", XmPlayCommand},
  };
  if (argc < 2) return Usage();
  for (const Command& command : Commands) {
    if (std::strcmp(argv[1], command.name) == 0) return command.run(argc - 1, argv + 1);
  }
  std::fprintf(stderr, "dod-xm: unknown command \"%s\"\n", argv[1]);
  return Usage();
}
