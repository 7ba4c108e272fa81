// dod-xm: inspect, render and play XM modules. This file holds the command
// dispatch, the stdio-backed file callbacks and "dod-xm info".
#include "tools/dod_xm.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "player/player_local.h"

// ---- Constants -------------------------------------------------------------------
static const char UsageText[] =
    "usage: dod-xm COMMAND [ARGUMENTS]\n"
    "commands:\n"
    "  info FILE.xm     print the module's header, patterns and instruments\n"
    "  render ...       render a module to a WAV file\n"
    "  play ...         play a module on the sound card\n";

// Pattern cells: note names of the twelve notes of an octave.
static const char* const NoteNames[12] = {"C-", "C#", "D-", "D#", "E-", "F-", "F#", "G-", "G#", "A-", "A#", "B-"};

// ---- Types -----------------------------------------------------------------------
struct Command {
  const char* name;
  int (*run)(int argc, char** argv);
};

// ---- State -----------------------------------------------------------------------
// Stored sample widths, recorded while "info" loads a module.
static uint8_t StoredBits[128][MaxSamplesPerInstrument];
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

// The data itself is not needed to describe a module: silence stands in.
static void InfoSampleReader(void* buffer, int32_t byteCount, int32_t bits, int32_t instrument, int32_t slot) {
  std::memset(buffer, 0, static_cast<size_t>(byteCount));
  if (instrument >= 0 && instrument < 128 && slot >= 0 && slot < MaxSamplesPerInstrument) {
    StoredBits[instrument][slot] = static_cast<uint8_t>(bits);
  }
}

static void NotePrint(const Note& note) {
  if (note.note == 0) std::printf("---");
  else if (note.note == KeyOffNote) std::printf("===");
  else if (note.note <= 96) std::printf("%s%d", NoteNames[(note.note - 1) % 12], (note.note - 1) / 12);
  else std::printf("?%02X", note.note);
  if (note.instrument) std::printf(" %02X", note.instrument);
  else std::printf(" ..");
  if (note.volume) std::printf(" %02X", note.volume);
  else std::printf(" ..");
  if (note.effect == 0 && note.param == 0) std::printf(" ...");
  else if (note.effect < 10) std::printf(" %c%02X", '0' + note.effect, note.param);
  else if (note.effect < 36) std::printf(" %c%02X", 'A' + note.effect - 10, note.param);
  else std::printf(" ?%02X", note.param);
}

static void HeaderPrint(const char* path, const Song* song) {
  std::printf("module: %s\n", path);
  std::printf("channels: %d\n", song->channelCount);
  std::printf("song length: %d\n", song->songLength);
  std::printf("restart position: %d\n", song->restartPosition);
  std::printf("patterns: %d\n", song->patternCount);
  std::printf("instruments: %d\n", song->instrumentCount);
  std::printf("speed: %d\n", song->defaultTempo);
  std::printf("bpm: %d\n", song->defaultBpm);
  std::printf("frequency table: %s\n", (song->flags & SongLinearTable) ? "linear" : "amiga");
  std::printf("orders:");
  for (int32_t i = 0; i < song->songLength; i++) std::printf(" %02X", song->orders[i]);
  std::printf("\n");
}

static void PatternsPrint(const Song* song) {
  for (int32_t p = 0; p < song->patternCount; p++) {
    const Pattern& pattern = song->patterns[p];
    std::printf("\npattern %02X: %d rows\n", p, pattern.rowCount);
    for (int32_t row = 0; row < pattern.rowCount; row++) {
      std::printf("  %02X", row);
      for (int32_t c = 0; c < song->channelCount; c++) {
        std::printf(" | ");
        NotePrint(pattern.notes[row * song->channelCount + c]);
      }
      std::printf("\n");
    }
  }
}

static const char* LoopName(uint8_t loopMode) {
  if (loopMode == LoopForward) return "forward";
  if (loopMode == LoopPingPong) return "ping-pong";
  return "none";
}

static void InstrumentsPrint(const Song* song) {
  for (int32_t i = 0; i < song->instrumentCount; i++) {
    const Instrument& instrument = song->instruments[i];
    std::printf("\ninstrument %02X: %d sample%s, fadeout %u, volume envelope %u points, panning envelope %u points\n",
                i + 1, instrument.sampleCount, instrument.sampleCount == 1 ? "" : "s", instrument.fadeout,
                instrument.volumePointCount, instrument.panningPointCount);
    for (int32_t s = 0; s < instrument.sampleCount; s++) {
      const Sample& sample = *instrument.samples[s];
      int32_t bits = i < 128 && StoredBits[i][s] ? StoredBits[i][s] : sample.bits;
      std::printf("  sample %d: length %d, loop %s", s, sample.length, LoopName(sample.loopMode));
      if (sample.loopMode != LoopNone) std::printf(" %d + %d", sample.loopStart, sample.loopLength);
      std::printf(", %d-bit, volume %u, finetune %d, relative note %d, panning %d\n", bits, sample.volume,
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
  std::memset(StoredBits, 0, sizeof StoredBits);
  Song* song = SongLoad(path, InfoSampleReader);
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
  HeaderPrint(path, song);
  PatternsPrint(song);
  InstrumentsPrint(song);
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
