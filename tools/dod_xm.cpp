// What the commands of dod-xm share (their arguments, loading a module) and
// "dod-xm info".
#include "tools/dod_xm.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <set>
#include <utility>
#include <vector>

#include "dod/xm.h"
#include "tools/tool_text.h"

// ---- Constants -------------------------------------------------------------------
static const char InfoUsageText[] =
    "usage: dod-xm info [--patterns] [--] FILE.xm\n"
    "  prints a summary of the module (name, tracker, channels, instruments, the\n"
    "  rest of its header) and its instruments; FILE.xm may be - for standard\n"
    "  input (after --, a name that starts with - is a file's). A file that ends\n"
    "  early is refused.\n"
    "  --patterns       list every pattern too, row by row\n";

constexpr size_t ReadChunkBytes = size_t{1} << 16;  // bytes asked of each read of the input
// Bounds two options that count differently: --subsong takes 1 ... 256 and --start-order takes 0
// ... 255.
constexpr int64_t OrderTableSize = 256;   // the most order entries, and so songs, a module has
constexpr int64_t MostPasses = 1000000;   // the most passes --loops takes

// The names --interpolation and --mixing take, indexed by the renderer's values.
static const char* const InterpolationNames[] = {"none", "linear", "sinc"};
static const char* const MixingNames[] = {"default", "ft2"};

// Pattern cells: note names of the twelve notes of an octave.
static const char* const NoteNames[12] = {"C-", "C#", "D-", "D#", "E-", "F-", "F#", "G-", "G#", "A-", "A#", "B-"};
// Eight octaves of twelve notes, counted from 1 because 0 in a cell means no note.
constexpr uint8_t HighestNote = 96;

// ---- Static helpers --------------------------------------------------------------
static Song* LoadFailure(const std::string& name, const char* reason) {
  // Always returns null, so a loader can report the reason and give up in one return statement.
  std::fprintf(stderr, "dod-xm: %s: %s\n", name.c_str(), reason);
  return nullptr;
}

static const char* TooLarge() {
  // Static, so the text outlives the call: the pointer travels back through InputRead or
  // InputRefusal to the message.
  static char text[80];
  std::snprintf(text, sizeof text, "is larger than any XM module (more than %zu MiB)", XmSongMaxBytes >> 20);
  return text;
}

// What cannot hold a module is named before anything is read from it.
static const char* InputRefusal(int fd, const struct stat& status) {
  if (S_ISDIR(status.st_mode)) return "is a folder";
  // Comes before the test for character devices, since a terminal is one too and would otherwise
  // get the less helpful answer.
  if (isatty(fd)) return "is a terminal, not a module (give a file, or pipe one in)";
  if (S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode)) return "is a device, not a module file";
  // Only a regular file tells its size beforehand. A pipe passes here and is measured by InputRead
  // as it arrives.
  if (S_ISREG(status.st_mode) && static_cast<uint64_t>(status.st_size) > XmSongMaxBytes) return TooLarge();
  return nullptr;
}

// The whole input, at most one byte more than XmSongMaxBytes (the loader reads
// no further, so more tells that it is no module); null, or the reason.
static const char* InputRead(int fd, const struct stat& status, std::vector<uint8_t>* bytes) {
  static uint8_t chunk[ReadChunkBytes];
  // One byte of room beyond the known size. For a pipe the size says nothing, so the vector simply
  // grows.
  if (S_ISREG(status.st_mode)) bytes->reserve(static_cast<size_t>(status.st_size) + 1);
  // Goes on until the input ends or holds one byte too many. An input of exactly XmSongMaxBytes
  // gets one more pass, which asks for a single byte: a result of 0 accepts it, a byte refuses it.
  while (bytes->size() <= XmSongMaxBytes) {
    const ssize_t got = read(fd, chunk, std::min(sizeof chunk, XmSongMaxBytes + 1 - bytes->size()));
    if (got == 0) return nullptr;
    // A read interrupted by a signal is no failure: got is then -1, nothing is appended and the
    // loop asks again.
    if (got < 0 && errno != EINTR) return std::strerror(errno);
    if (got > 0) bytes->insert(bytes->end(), chunk, chunk + got);
  }
  return TooLarge();
}

// Prints one cell in fixed columns: note, instrument, volume, effect. Notes count from 1, so 1 is
// taken off before dividing: note 49 gives 48, 48 % 12 = 0 and 48 / 12 = 4, shown as "C-4"; note
// 96 gives "B-7". Values above that which are not key-off show as "?" and their hexadecimal
// number, which keeps the width.
static void CellPrint(const XmSongCell& cell) {
  if (cell.note == 0) std::printf("---");
  else if (cell.note == XmSongCellKeyOff) std::printf("===");
  else if (cell.note <= HighestNote) std::printf("%s%d", NoteNames[(cell.note - 1) % 12], (cell.note - 1) / 12);
  else std::printf("?%02X", cell.note);
  if (cell.instrument) std::printf(" %02X", cell.instrument);
  else std::printf(" ..");
  if (cell.volume) std::printf(" %02X", cell.volume);
  else std::printf(" ..");
  // Effect 0 counts as empty only when its parameter is 0 as well: 0 with 0x37 prints "037".
  // Higher effects go on as letters, 10 as "A" up to 35 as "Z", and from 36 on "?" stands in for
  // the digit.
  if (cell.effect == 0 && cell.param == 0) std::printf(" ...");
  else if (cell.effect < 10) std::printf(" %c%02X", '0' + cell.effect, cell.param);
  else if (cell.effect < 36) std::printf(" %c%02X", 'A' + cell.effect - 10, cell.param);
  else std::printf(" ?%02X", cell.param);
}

static void TextPrint(const char* text) { std::fputs(XmStoredText(text).c_str(), stdout); }

// A name in quotes after a space, when the module gives one.
static void NamePrint(const char* name) {
  // This length only decides whether a name is left once trailing spaces are gone. TextPrint gets
  // the whole name and trims it again through XmStoredText.
  size_t length = std::strlen(name);
  while (length > 0 && name[length - 1] == ' ') length--;
  if (length == 0) return;
  std::printf(" \"");
  TextPrint(name);
  std::printf("\"");
}

// The summary: what the module is first, then the rest of its header.
static void HeaderPrint(const char* path, const Song* song, const XmSongInfo& info) {
  std::printf("module: %s\n", ToolNameShown(path).c_str());
  std::printf("name: ");
  TextPrint(info.name);
  std::printf("\ntracker: ");
  TextPrint(info.trackerName);
  std::printf("\nchannels: %d\n", info.channelCount);
  // The songs the module holds: the first is the one it plays from order 0.
  std::vector<XmSongDuration> songs(static_cast<size_t>(XmSongSubsongCount(song)));
  // The vector was sized from XmSongSubsongCount, and that size is passed along as the room there
  // is for the durations.
  XmSongSubsongsGet(song, songs.data(), static_cast<int32_t>(songs.size()));
  if (!songs.empty()) std::printf("duration: %s\n", XmDurationText(songs[0]).c_str());
  std::printf("subsongs: %zu\n", songs.size());
  // Listed only when there is more than one song, since the duration line already covers the
  // first. The numbers start at 1, as --subsong takes them.
  for (size_t k = 0; songs.size() > 1 && k < songs.size(); k++)
    std::printf("  song %zu: from order %d, %s\n", k + 1, songs[k].firstOrder, XmDurationText(songs[k]).c_str());
  std::printf("instruments: %d\n", info.instrumentCount);
  // The high byte is the major version and the low byte the minor one, padded to two digits:
  // 0x0104 prints as 1.04.
  std::printf("version: %d.%02d\n", info.version >> 8, info.version & 0xFF);
  std::printf("song length: %d\n", info.songLength);
  std::printf("restart position: %d\n", info.restartPosition);
  std::printf("patterns: %d\n", info.patternCount);
  std::printf("speed: %d\n", info.defaultSpeed);
  std::printf("bpm: %d\n", info.defaultBpm);
  std::printf("frequency table: %s\n", info.linearFrequencies ? "linear" : "amiga");
  std::printf("orders:");
  // Hexadecimal, the same form as the pattern headings of PatternsPrint, so an entry can be looked
  // up there as it stands.
  for (int32_t i = 0; i < info.songLength; i++) std::printf(" %02X", info.orders[i]);
  std::printf("\n");
}

// Patterns and rows are numbered from 0 in hexadecimal, so the row after 0F is 10, while the row
// count in the heading is decimal. Each pattern has its own number of rows.
static void PatternsPrint(const Song* song, const XmSongInfo& info) {
  for (int32_t p = 0; p < info.patternCount; p++) {
    const int32_t rows = XmSongPatternRows(song, p);
    std::printf("\npattern %02X: %d rows\n", p, rows);
    for (int32_t row = 0; row < rows; row++) {
      std::printf("  %02X", row);
      for (int32_t c = 0; c < info.channelCount; c++) {
        // Zeroed for each cell, so nothing of the previous channel can carry over; an all-zero
        // cell prints as empty.
        XmSongCell cell{};
        XmSongCellGet(song, p, row, c, &cell);
        std::printf(" | ");
        CellPrint(cell);
      }
      std::printf("\n");
    }
  }
}

// Any value other than the two loop kinds reads as "none".
static const char* LoopName(int32_t loop) {
  if (loop == XmSongLoopForward) return "forward";
  if (loop == XmSongLoopPingPong) return "ping-pong";
  return "none";
}

static void InstrumentsPrint(const Song* song, const XmSongInfo& info) {
  for (int32_t i = 0; i < info.instrumentCount; i++) {
    XmSongInstrumentInfo instrument{};
    XmSongInstrumentGet(song, i, &instrument);
    // Numbered from 1 in hexadecimal to match the instrument column of the pattern listing, where
    // 0 means no instrument. The library's index i starts at 0.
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
      // Start and length of the loop, not start and end; left out for a sample that does not loop.
      if (sample.loop != XmSongLoopNone) std::printf(" %d + %d", sample.loopStart, sample.loopLength);
      std::printf(", %d-bit, volume %d, finetune %d, relative note %d, panning %d\n", sample.bits, sample.volume,
                  sample.finetune, sample.relativeNote, sample.panning);
    }
  }
}

// Channel numbers separated by commas ("2,5"), each 1 ... 32, added to
// *channels.
static bool ChannelListParse(const char* option, const char* text, std::vector<int32_t>* channels, std::string* problem) {
  constexpr int64_t MostChannels = 32;  // the most an XM module has
  // Collected apart from *channels, so a list refused halfway adds nothing: "2,99" leaves
  // *channels as it was.
  std::vector<int32_t> read;
  const std::string list(text);
  size_t start = 0;
  bool ok = !list.empty();
  while (ok) {
    const size_t comma = list.find(',', start);
    // For "2,5" the first item runs from 0 to the comma at 1, the second from 2 to the end. A
    // trailing or doubled comma yields an empty item, which refuses the whole list.
    const std::string item = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    int64_t channel = 0;
    ok = !item.empty() && item[0] != '-' && XmWholeParse(item.c_str(), 1, MostChannels, &channel);
    if (ok) read.push_back(static_cast<int32_t>(channel));
    // Must come before start moves on: npos + 1 wraps to 0, and the list would be read from its
    // beginning again without end.
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  if (!ok) {
    *problem = std::string(option) + " takes channel numbers from 1 to " + std::to_string(MostChannels) +
               " separated by commas (e.g. 2,5), not " + XmQuoted(text);
    return false;
  }
  // Appended rather than assigned, because --mute and --solo may be repeated and their lists add
  // up.
  channels->insert(channels->end(), read.begin(), read.end());
  return true;
}

// An option that takes one of the names into *target (its index); choices
// lists them as the usage and the refusal say them ("none, linear or sinc").
template <size_t Count>
static XmOption NameOption(const char* name, const char* choices, const char* const (&names)[Count], int32_t* target) {
  // The function keeps the target pointer and writes through it when the option is read, so the
  // target must outlive the option.
  return {name, nullptr, choices, [=](const char* value, std::string* problem) {
            for (size_t k = 0; k < Count; k++) {
              // The match is exact, case included, and the position found is the value stored:
              // "sinc" stores 2. Reordering a name table therefore changes what the renderer is
              // told.
              if (std::strcmp(value, names[k]) == 0) {
                *target = static_cast<int32_t>(k);
                return true;
              }
            }
            *problem = std::string(name) + " must be " + choices + ", not " + XmQuoted(value);
            return false;
          }};
}

// ---- Operations --------------------------------------------------------------------
XmOption XmWholeOption(const char* name, const char* value, const char* meaning, int64_t least, int64_t most, int32_t* target) {
  // The range must fit in int32_t, as the accepted number is narrowed to it. A refused value
  // leaves *target untouched, so its default stands.
  return {name, nullptr, value, [=](const char* text, std::string* problem) {
            int64_t number = 0;
            if (!XmWholeParse(text, least, most, &number)) {
              *problem = std::string(name) + " must be " + meaning + " from " + std::to_string(least) + " to " +
                         std::to_string(most) + ", not " + XmQuoted(text);
              return false;
            }
            *target = static_cast<int32_t>(number);
            return true;
          }};
}

std::string XmStoredText(const char* text) {
  size_t length = std::strlen(text);
  while (length > 0 && text[length - 1] == ' ') length--;
  std::string shown(text, length);
  // The cast keeps bytes from 0x80 up out of the test: where char is signed they would be negative
  // and count as control characters. They pass through unchanged.
  for (char& c : shown)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '.';
  return shown;
}

bool XmDecimalParse(const char* text, double* value) {
  // Filters the characters first because strtod accepts more than is wanted here: leading spaces,
  // "inf", "nan" and hexadecimal such as "0x10".
  const bool decimal = text[0] != '\0' && std::strspn(text, "0123456789.eE+-") == std::strlen(text);
  if (!decimal) return false;
  char* end = nullptr;
  // strtod sets errno on a range error but does not clear it on success, so an old value would
  // look like a failure.
  errno = 0;
  *value = std::strtod(text, &end);
  // The filter lets through texts that are no number, such as "1-2" or "1e"; strtod stops early in
  // them and *end is not the terminator. "1e999" fails on its range. *value has been written by
  // then even when the answer is false.
  return *end == '\0' && errno == 0 && std::isfinite(*value);
}

bool XmWholeParse(const char* text, int64_t least, int64_t most, int64_t* value) {
  const char* digits = text[0] == '-' ? text + 1 : text;
  // At most 18 digits, leading zeros included, so the number always fits in 64 bits. A "+" or a
  // space is refused, as is a lone "-".
  if (digits[0] == '\0' || std::strspn(digits, "0123456789") != std::strlen(digits) || std::strlen(digits) > 18) return false;
  char* end = nullptr;
  errno = 0;
  const long long read = std::strtoll(text, &end, 10);
  if (*end != '\0' || errno != 0 || read < least || read > most) return false;
  *value = read;
  return true;
}

std::string XmQuoted(const char* text) {
  std::string quoted(1, '"');
  quoted += ToolNameShown(text);
  quoted += '"';
  return quoted;
}

void XmUsageRefuse(const char* command, const std::string& problem, const char* usage) {
  std::fprintf(stderr, "dod-xm %s: %s\n", command, problem.c_str());
  std::fputs(usage, stderr);
}

void XmPlayChoiceDefault(XmPlayChoice* choice) {
  *choice = XmPlayChoice{};
  // Has to follow the reset above, which would wipe the defaults it sets.
  XmRenderOptionsDefault(&choice->options);
}

// The rows keep pointers into *choice and fill it in as XmArgumentsRead takes each option, so
// *choice must stay in place for as long as the table is used. Call XmPlayChoiceDefault first: an
// option not given leaves its field alone.
std::vector<XmOption> XmPlayChoiceOptions(XmPlayChoice* choice) {
  XmOption separation = XmWholeOption("--separation", "a percentage", "a whole percentage", 0, XmSeparationMax,
                                      &choice->options.separation);
  // Wraps the function XmWholeOption made. The capture copies that function before the assignment
  // replaces it, so the new one calls the old one and not itself.
  separation.take = [choice, take = separation.take](const char* value, std::string* problem) {
    // An assignment, not a comparison: the flag records whether the value was accepted, and the
    // same answer is returned.
    return (choice->separationGiven = take(value, problem));
  };
  return {
      NameOption("--interpolation", "none, linear or sinc", InterpolationNames, &choice->options.interpolation),
      NameOption("--mixing", "default or ft2", MixingNames, &choice->options.mixing),
      {"--gain", nullptr, "a gain in decibels",
       [choice](const char* value, std::string* problem) {
         double decibels = 0;
         // Both limits are themselves accepted.
         if (!XmDecimalParse(value, &decibels) || decibels < XmGainDbMin || decibels > XmGainDbMax) {
           *problem = "--gain must be a number of decibels from " + std::to_string(int(XmGainDbMin)) + " to " +
                      std::to_string(int(XmGainDbMax)) + ", not " + XmQuoted(value);
           return false;
         }
         choice->options.gainDb = static_cast<float>(decibels);
         return true;
       }},
      separation,
      {"--mute", nullptr, "channel numbers (e.g. 2,5)",
       [choice](const char* value, std::string* problem) {
         // Only the form and the range 1 ... 32 are checked here. Whether the module has such a
         // channel is settled in XmPlayChoiceRendererCreate, once a song is at hand.
         return ChannelListParse("--mute", value, &choice->muted, problem);
       },
       true},
      {"--solo", nullptr, "channel numbers (e.g. 2,5)",
       [choice](const char* value, std::string* problem) {
         return ChannelListParse("--solo", value, &choice->soloed, problem);
       },
       true},
      XmWholeOption("--subsong", "a song number", "a song number", 1, OrderTableSize, &choice->subsong),
      XmWholeOption("--start-order", "an order index", "an order index", 0, OrderTableSize - 1, &choice->startOrder),
      {"--start", nullptr, "a number of seconds",
       [choice](const char* value, std::string* problem) {
         // The number is parsed straight into the choice, so startSeconds may change even when the
         // value is refused; startText does not.
         if (!XmDecimalParse(value, &choice->startSeconds) || choice->startSeconds < 0) {
           *problem = "--start must be a decimal number of seconds from 0 up, not " + XmQuoted(value);
           return false;
         }
         // Marks --start as given, which startSeconds cannot do since 0 is a valid time. It points
         // at the argument's own text and is no copy, so that text must live on.
         choice->startText = value;
         return true;
       }},
      XmWholeOption("--loops", "a number of passes", "a whole number of passes", 1, MostPasses, &choice->loops),
  };
}

std::string XmPlayChoiceCheck(const XmPlayChoice& choice) {
  // The two fields have different "not given" values, 0 and -1, because order 0 is a real choice:
  // --start-order 0 beside --subsong 1 is a conflict too.
  if (choice.subsong > 0 && choice.startOrder >= 0)
    return "--subsong and --start-order both say where the song starts: give one of them";
  return "";
}

std::string XmDurationText(const XmSongDuration& duration) {
  if (!duration.ends) return "endless";
  // Rounded to whole milliseconds before it is split, so a carry reaches every part: 59.9996
  // seconds become 60000 and print as 1:00.000, not 0:60.000.
  const long long milliseconds = std::llround(duration.seconds * 1000);
  char text[48];
  // 205.12 seconds are 205120 milliseconds: 205120 / 60000 = 3, 205 % 60 = 25 and 120 are left,
  // giving "3:25.120". Minutes are not folded into hours, so an hour prints as 60:00.000.
  std::snprintf(text, sizeof text, "%lld:%02lld.%03lld", milliseconds / 60000, milliseconds / 1000 % 60, milliseconds % 1000);
  return text;
}

// *problem must be empty on entry, because the later steps take any text in it as a refusal.
// *refused starts out true and is corrected on the two paths where the choice is not to blame:
// lack of memory and success. The caller owns the renderer returned.
XmRenderer* XmPlayChoiceRendererCreate(const Song* song, const XmPlayChoice& choice, int32_t defaultPasses,
                                       std::string* problem, bool* refused) {
  *refused = true;
  XmSongInfo info{};
  XmSongInfoGet(song, &info);
  // Done before the renderer exists, so a refusal here has nothing to free.
  for (const auto& [option, channels] : {std::pair{"--mute", &choice.muted}, std::pair{"--solo", &choice.soloed}}) {
    for (const int32_t channel : *channels) {
      if (channel > info.channelCount) {
        *problem = std::string(option) + ": the module has no channel " + std::to_string(channel) + " (it has " +
                   std::to_string(info.channelCount) + ")";
        return nullptr;
      }
    }
  }
  XmRenderer* renderer = XmRendererCreateWith(song, &choice.options);
  if (!renderer) {
    // The options were checked as they were read: what is left is memory,
    // unless the library knows of a limit the options do not.
    *problem = XmLastError();
    *refused = !problem->empty();
    if (problem->empty()) *problem = "out of memory";
    return nullptr;
  }
  // The choice numbers channels from 1, the renderer from 0.
  for (const int32_t channel : choice.muted) XmRendererChannelMute(renderer, channel - 1, true);
  for (const int32_t channel : choice.soloed) XmRendererChannelSolo(renderer, channel - 1, true);
  const int32_t songs = XmSongSubsongCount(song);
  // The "not given" values need no test of their own: 0 is never above the number of songs, and -1
  // is below any song length.
  if (choice.subsong > songs) {
    *problem = "--subsong " + std::to_string(choice.subsong) + ": the module holds " + std::to_string(songs) +
               (songs == 1 ? " song" : " songs");
  } else if (choice.startOrder >= info.songLength) {
    *problem = "--start-order " + std::to_string(choice.startOrder) + ": the order list has " +
               std::to_string(info.songLength) + " entries (0 ... " + std::to_string(info.songLength - 1) + ")";
  }
  if (problem->empty()) {
    // The song or order and the passes are set before the seek, so that the seek and the check for
    // the end work on the playback that was asked for.
    if (choice.subsong > 0) XmRendererSubsongSelect(renderer, choice.subsong - 1);
    if (choice.startOrder >= 0) XmRendererStartOrder(renderer, choice.startOrder);
    XmRendererRepeatSet(renderer, choice.loops > 0 ? choice.loops : defaultPasses);
    // A start at the very end of the last pass has nothing to play either.
    const int32_t result = choice.startText ? XmRendererSeekTime(renderer, choice.startSeconds) : XmSeekDone;
    // Without --start the result is XmSeekDone and the second half is false, so startText is never
    // null inside.
    if (result != XmSeekDone || (choice.startText && XmRendererEnded(renderer))) {
      *problem = "--start " + ToolNameShown(choice.startText) + ": " +
                 (result == XmSeekDone ? "the song ends there" : XmSeekResultText(result));
    }
  }
  // Common exit for a bad song number, start order or time: the renderer already exists by now and
  // must be freed.
  if (!problem->empty()) {
    XmRendererFree(renderer);
    return nullptr;
  }
  *refused = false;
  return renderer;
}

// Reads all arguments even after a problem, so a later --help is still noticed, and keeps only the
// first problem. Accepted values are stored through the options' take functions as they come, so
// the targets may be partly set when a problem is returned.
XmArguments XmArgumentsRead(int argc, char** argv, const std::vector<XmOption>& options) {
  XmArguments read;
  // Keyed by the option's address in the table, so a name and its alias count as the same option.
  std::set<const XmOption*> given;  // valued options already taken
  bool operandsOnly = false;
  for (int i = 1; i < argc; i++) {
    const char* argument = argv[i];
    // A lone "-" is an operand, since it names standard input, and so is an empty argument.
    if (operandsOnly || argument[0] != '-' || argument[1] == '\0') {
      read.operands.push_back(argument);
      continue;
    }
    if (std::strcmp(argument, "--") == 0) {
      operandsOnly = true;
      continue;
    }
    // Seen only where an option may stand: right after an option that takes a value, "--help" is
    // read as that value.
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
      // Only options with a value get here, so a flag may be given again without complaint.
      if (!option->repeatable && !given.insert(option).second) {
        if (read.problem.empty()) read.problem = std::string(argument) + " given twice";
        // Steps over the value of the repeated option, which would otherwise be read as an operand
        // or as an option of its own.
        i++;
        continue;
      }
      if (i + 1 >= argc) {
        if (read.problem.empty()) read.problem = std::string(argument) + " needs " + option->value;
        continue;
      }
      // Taken whatever it looks like, so that "--gain -6" works although -6 starts with a dash.
      value = argv[++i];
    }
    std::string problem;
    // A flag's function is called with a null value and must not read it.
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
    // Nothing is open yet, hence -1: isatty is false for it, so a terminal given by its path is
    // reported as a device.
    if (S_ISCHR(status->st_mode) || S_ISBLK(status->st_mode)) return LoadFailure(name, InputRefusal(-1, *status));
  }
  const int fd = standardInput ? STDIN_FILENO : open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return LoadFailure(name, std::strerror(errno));
  std::vector<uint8_t> bytes;
  // Looks again at what was really opened, since the path may have come to name something else
  // since the stat. For standard input this is the first look. A folder can be opened for reading
  // and is turned away here.
  const char* refusal = fstat(fd, status) != 0 ? std::strerror(errno) : InputRefusal(fd, *status);
  if (!refusal) refusal = InputRead(fd, *status, &bytes);
  // Closed before the refusal is acted on, so both outcomes release it. Standard input was not
  // opened here and stays open.
  if (!standardInput) close(fd);
  if (refusal) return LoadFailure(name, refusal);

  Song* song = SongLoadMemory(bytes.data(), bytes.size());
  if (!song) return LoadFailure(name, XmLastError());
  // A song together with a warning means the module loaded but not whole. With wholeOnly it is
  // freed and the warning becomes the reason for failing.
  if (XmLastWarning()[0] != '\0') {
    if (wholeOnly) {
      SongFree(song);
      return LoadFailure(name, XmLastWarning());
    }
    std::fprintf(stderr, "dod-xm: %s: warning: %s (it plays as far as it goes)\n", name.c_str(), XmLastWarning());
  }
  return song;
}

int XmFileArgumentCheck(int argc, char** argv, const char* usage, const std::vector<XmOption>& options, const char** path) {
  const XmArguments read = XmArgumentsRead(argc, argv, options);
  // Help wins over any problem found in the same arguments, and goes to stdout with exit code 0.
  if (read.help) {
    std::fputs(usage, stdout);
    return 0;
  }
  std::string problem = read.problem;
  // Counts the operands only when the options were fine, so the first problem is the one reported.
  if (problem.empty() && read.operands.size() != 1) problem = read.operands.empty() ? "no module given" : "one module only";
  if (!problem.empty()) {
    XmUsageRefuse(argv[0], problem, usage);
    return 2;
  }
  *path = read.operands[0];
  return -1;
}

int XmInfoCommand(int argc, char** argv) {
  const char* path = nullptr;
  bool patterns = false;
  // The flag's function assigns true and returns it, so the option can never be refused.
  const std::vector<XmOption> options = {
      {"--patterns", nullptr, nullptr, [&patterns](const char*, std::string*) { return patterns = true; }},
  };
  // Exit code 0 after help ends the command too; only -1 goes on, with path set.
  if (const int exitCode = XmFileArgumentCheck(argc, argv, InfoUsageText, options, &path); exitCode >= 0) return exitCode;
  // The player plays a file that ends early; a listing of it would describe
  // a module the file does not hold, so it is refused here.
  struct stat status;
  Song* song = XmModuleLoad(path, true, &status);
  // XmModuleLoad has already said why. Exit code 1 is for failures at work, 2 for wrong arguments.
  if (!song) return 1;
  XmSongInfo info{};
  XmSongInfoGet(song, &info);
  HeaderPrint(path, song, info);
  InstrumentsPrint(song, info);
  if (patterns) PatternsPrint(song, info);
  SongFree(song);
  // Cleared so that the message cannot name an older error. If an earlier write failed and this
  // flush succeeds, errno stays 0 and the plain "write error" is shown.
  errno = 0;
  // The print calls above are not checked one by one: stdout remembers a failed write, and the
  // flush brings out what was still buffered, so a full disk ends in exit code 1.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "dod-xm: cannot write the listing: %s\n", errno ? std::strerror(errno) : "write error");
    return 1;
  }
  return 0;
}
