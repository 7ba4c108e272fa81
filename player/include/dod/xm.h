/* dod-xm: an XM module player. It loads a module (from a byte buffer or
 * through five file callbacks), tells what the module holds, renders it
 * into buffers of yours (16-bit stereo at 44100 frames per second, or as the
 * output options say), and plays it live on a sound device from a thread of
 * its own. The header is plain C (C99 or later) and C++.
 *
 *   Song* song = SongLoadMemory(bytes, size);          // null: XmLastError() says why
 *   XmRenderer* renderer = XmRendererCreate(song);
 *   int16_t frames[2 * 4096];                          // left, right, left, right, ...
 *   int32_t n;
 *   while ((n = XmRendererRenderPass(renderer, frames, 4096)) > 0) Write(frames, n);
 *   XmRendererFree(renderer);
 *   SongFree(song);
 *
 * Names. The song's life cycle (SongLoad, SongLoadMemory, SongFree, SongPlay,
 * SongStop) and the file callbacks (PlayerSetFileCallbacks, StreamHandle,
 * SampleReader) have short names; everything else begins with Xm.
 *
 * Ownership. The player owns everything it allocates. You own a Song from a
 * successful load until SongFree, and an XmRenderer from XmRendererCreate
 * until XmRendererFree; free every renderer of a song before the song. A song
 * is never changed by playing it: any number of renderers may play one song
 * at once.
 *
 * Threads. Loading, the song facts and the renderers run on the thread that
 * calls them; any number of threads may load and free songs and run
 * renderers at the same time, each renderer used by one thread at a time.
 * Live playback (SongPlay ... XmPlayerPositionHeard) is one per process; any
 * thread may call its operations, which take turns (see "Live playback"):
 * SongPlay renders the first two seconds on its caller's thread, then a
 * player thread alone renders the song while it plays (unless the device is
 * threadless, see XmAudioDevice). While a song plays, any thread may read its
 * facts; freeing it stops it first. */
#ifndef DOD_XM_H
#define DOD_XM_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Everything this header declares is the library's interface: the library
 * itself is built with its other symbols hidden. */
#if defined(__GNUC__)
#pragma GCC visibility push(default)
#endif

/* ---- Version ------------------------------------------------------------- */
/* The version of this header. A library of the same major version runs any
 * program built with it; a later minor version only adds to the interface. */
#define XM_VERSION_MAJOR 1
#define XM_VERSION_MINOR 0
#define XM_VERSION_PATCH 0
#define XM_VERSION_TEXT_(number) #number
#define XM_VERSION_TEXT(number) XM_VERSION_TEXT_(number)
#define XM_VERSION \
  XM_VERSION_TEXT(XM_VERSION_MAJOR) "." XM_VERSION_TEXT(XM_VERSION_MINOR) "." XM_VERSION_TEXT(XM_VERSION_PATCH)

const char* XmVersion(void);  /* the version of the library in use, as XM_VERSION is for the header ("1.0.0") */

typedef struct Song Song;               /* a loaded module; read-only while it plays */
typedef struct XmRenderer XmRenderer;   /* one playback of a song into your buffers */

/* ---- Output format ------------------------------------------------------- */
#define XmMixRate 44100  /* frames per second of live playback and of a renderer with the default options; a frame is a left and a right signed 16-bit value */

/* ---- Loading ------------------------------------------------------------- */
/* Optional source of sample data for SongLoad: fill buffer with byteCount
 * bytes of plain (not delta-coded) values, signed bytes for bits 8,
 * little-endian signed 16-bit values for bits 16; instrument and slot are
 * zero-based. */
typedef void (*SampleReader)(void* buffer, int32_t byteCount, int32_t bits, int32_t instrument, int32_t slot);

/* The most of a file SongLoadMemory looks at: room for the largest sample
 * data a song may hold (2^27 frames of 16 bits) and as much again for its
 * headers and patterns. A host reading a module need read no further. */
#define XmSongMaxBytes ((size_t)1 << 29)

/* Modules of format versions 1.02, 1.03 and 1.04 (and later) load; earlier
 * versions are refused. */
Song* SongLoadMemory(const void* data, size_t size);    /* load a module from bytes (not kept; past XmSongMaxBytes unread); null on failure */
Song* SongLoad(const char* name, SampleReader reader);   /* open name through the file callbacks, load, close; null on failure */
bool SongFree(Song* song);                               /* release the song, first stopping it if it plays live (nothing else is touched); false for null */

/* Why the last load (or XmRendererCreateWith) on this thread failed, as a
 * short lower-case phrase ("not an XM module", "channel count 40 is outside
 * 1 ... 32", ...); "" after a successful load. Valid until the next load or
 * renderer creation on this thread. */
const char* XmLastError(void);

/* Where the file of the last successful load on this thread ended before the
 * module did ("file ends inside the sample data of instrument 3", ...): such
 * a song plays, a sample the file cuts off ending where the file does and
 * missing instruments silent. "" when the file was whole. */
const char* XmLastWarning(void);

/* ---- File callbacks (for SongLoad) --------------------------------------- */
/* A stream as the host's callbacks know it; 0 means no stream. */
typedef void* StreamHandle;

typedef StreamHandle (*XmFileOpenCallback)(const char* name);                            /* open the named data; 0 on failure */
typedef int32_t (*XmFileCloseCallback)(StreamHandle handle);                              /* release a handle open returned; result ignored */
typedef int32_t (*XmFileReadCallback)(void* buffer, int32_t count, StreamHandle handle);  /* copy up to count bytes, advance; bytes delivered */
typedef int32_t (*XmFileSeekCallback)(StreamHandle handle, int32_t offset, int32_t mode); /* mode 0 absolute, 1 relative (offset >= 0); result ignored */
typedef int32_t (*XmFileTellCallback)(StreamHandle handle);                               /* position in bytes from the start */

/* Registers the five callbacks for every thread; if any is null, all five are
 * cleared. Do not register while another thread loads through them or
 * starts a song they loaded. */
void PlayerSetFileCallbacks(XmFileOpenCallback open, XmFileCloseCallback close, XmFileReadCallback read,
                            XmFileSeekCallback seek, XmFileTellCallback tell);

/* ---- Loading from a stream of yours -------------------------------------- */
/* Callbacks over a source only the host knows (an archive member, a file of
 * its own, bytes arriving in pieces), each given the pointer user that
 * XmSongLoadStream was given, so no state needs to be process-wide. The
 * loader seeks back and forth, also past the end (where reads deliver
 * nothing), so all three callbacks are needed. Unlike the file callbacks,
 * any number of threads may load through streams of their own at once. */
#define XmStreamSeekSet 0      /* seek mode: offset counts from the start */
#define XmStreamSeekCurrent 1  /* seek mode: offset counts from the current position */

typedef struct XmStream {
  int32_t (*read)(void* user, void* buffer, int32_t count);   /* copy up to count bytes, advance; bytes delivered (fewer at the end, negative on error) */
  int32_t (*seek)(void* user, int64_t offset, int32_t mode);  /* move by offset (mode XmStreamSeekSet or XmStreamSeekCurrent); 0 on success */
  int64_t (*tell)(void* user);                                /* position in bytes from the start; negative on error */
} XmStream;

/* Loads a module through the stream, which is read only during the call and
 * neither kept nor closed; reader as for SongLoad. A read that fails counts
 * as the end of the data; after a failed seek reads deliver nothing until a
 * seek succeeds. The song plays without file callbacks. Null on failure
 * (XmLastError says why), also when stream or one of its callbacks is null. */
Song* XmSongLoadStream(const XmStream* stream, void* user, SampleReader reader);

/* ---- Song facts ---------------------------------------------------------- */
/* Texts are zero-terminated, as stored (trailing spaces kept), valid until SongFree. */
typedef struct XmSongInfo {
  const char* name;              /* module name, at most 20 characters */
  const char* trackerName;       /* program that saved the module, at most 20 characters */
  int32_t version;               /* format version, e.g. 0x0104 */
  int32_t channelCount;          /* 1 ... 32 */
  int32_t songLength;            /* order entries, 1 ... 256 */
  int32_t restartPosition;       /* order entry after the last one */
  int32_t patternCount;          /* patterns, stored and named by the order table */
  int32_t instrumentCount;       /* 0 ... 128 */
  bool linearFrequencies;        /* linear frequency table; false: Amiga periods */
  int32_t defaultSpeed;          /* ticks per row at the start, 1 ... 31 (a stored value outside plays as the nearest) */
  int32_t defaultBpm;            /* beats per minute at the start */
  const uint8_t* orders;         /* songLength pattern numbers */
} XmSongInfo;

/* One pattern cell as the player plays it. note: 0 none, 1 ... 96 the notes
 * (1 is C-0), XmSongCellKeyOff a key-off; a stored 97 or 255 reads as
 * XmSongCellKeyOff and a stored 98 ... 254, which plays as no note, as 0. The
 * other bytes as stored: instrument 0 none, else one-based. */
typedef struct XmSongCell {
  uint8_t note;
  uint8_t instrument;
  uint8_t volume;                /* volume column byte */
  uint8_t effect;                /* effect type: 0 ... 9, then A = 10 ... */
  uint8_t param;                 /* effect parameter */
} XmSongCell;
#define XmSongCellKeyOff 97

typedef struct XmSongInstrumentInfo {
  const char* name;              /* at most 22 characters */
  int32_t sampleCount;           /* 0 ... 16 */
  int32_t fadeout;               /* volume lost per tick after key-off, of 65536 */
  int32_t volumePointCount;      /* volume envelope points in use (0 ... 12) */
  int32_t panningPointCount;     /* panning envelope points in use */
} XmSongInstrumentInfo;

/* XmSongSampleInfo::loop */
enum { XmSongLoopNone = 0, XmSongLoopForward = 1, XmSongLoopPingPong = 2 };

typedef struct XmSongSampleInfo {
  const char* name;              /* at most 22 characters */
  int32_t length;                /* frames */
  int32_t loop;                  /* XmSongLoopNone, XmSongLoopForward or XmSongLoopPingPong */
  int32_t loopStart;             /* frames (0 without a loop) */
  int32_t loopLength;            /* frames (the length without a loop) */
  int32_t bits;                  /* stored width: 8 or 16 (played as 16) */
  int32_t volume;                /* 0 ... 64 as trackers save it; a damaged file may store up to 255, played as stored */
  int32_t finetune;              /* -128 ... 127, 1/128 semitone */
  int32_t relativeNote;          /* semitones added to every note */
  int32_t panning;               /* 0 left ... 255 right */
} XmSongSampleInfo;

bool XmSongInfoGet(const Song* song, XmSongInfo* info);                                        /* the module's header; false for null */
int32_t XmSongPatternRows(const Song* song, int32_t pattern);                                  /* rows of pattern 0 ... patternCount - 1; 0 outside */
bool XmSongCellGet(const Song* song, int32_t pattern, int32_t row, int32_t channel, XmSongCell* cell);  /* one cell; false outside */
bool XmSongInstrumentGet(const Song* song, int32_t instrument, XmSongInstrumentInfo* info);    /* zero-based instrument; false outside */
bool XmSongSampleGet(const Song* song, int32_t instrument, int32_t slot, XmSongSampleInfo* info);  /* sample slot below sampleCount; false outside */

/* ---- Renderers ----------------------------------------------------------- */
/* A renderer plays one song from its start into your buffers, on your
 * thread, independent of every other renderer and of live playback. Its
 * output is, frame for frame, what a sound device hears from SongPlay. The
 * song never ends by itself (unless a repeat count says so, see Timeline):
 * after its last order entry it goes on at the restart position; the first
 * time the song goes back (to the restart position, or by a jump to an order
 * at or before the current one) one pass has ended, and each time after that
 * one more. */
typedef struct XmRendererPosition {
  int32_t orderPos;              /* order index */
  int32_t pattern;               /* the pattern that order entry names */
  int32_t row;                   /* row within the pattern */
  int32_t tick;                  /* tick within the row, 0 first */
  int64_t frame;                 /* frames rendered since the start (a seek sets it to its target) */
  double seconds;                /* frame in seconds */
  int32_t pass;                  /* passes ended before this frame: 0 in the first pass */
} XmRendererPosition;

XmRenderer* XmRendererCreate(const Song* song);                                      /* a renderer at the song's start; null when out of memory or song is null */
void XmRendererFree(XmRenderer* renderer);                                           /* release it (null is fine) */
void XmRendererRestart(XmRenderer* renderer);                                        /* back to the song's start, as new */
int32_t XmRendererRender(XmRenderer* renderer, int16_t* frames, int32_t count);      /* next count frames into frames[2 * count] (mono: [count]) as 16-bit, whatever the format option; count (0 for count <= 0), fewer where the last pass to play ends */
int32_t XmRendererRenderPass(XmRenderer* renderer, int16_t* frames, int32_t count);  /* the same, but stops where the first pass ends; frames written */
bool XmRendererPassEnded(const XmRenderer* renderer);                                /* the frames rendered so far reach the end of the first pass */
bool XmRendererPositionGet(const XmRenderer* renderer, XmRendererPosition* position);  /* where the next frame lies in the song; false for null */

/* ---- Output options ------------------------------------------------------ */
/* What a renderer made by XmRendererCreateWith puts out. XmRendererCreate
 * uses the defaults: 44100 frames per second, stereo, 16-bit, 0 dB, linear
 * interpolation, separation 100 %, the default mixing style: the frames a
 * sound device hears from SongPlay. Everything that depends on the rate
 * (tick length, volume ramps, pitch) follows it. A frame is one value per
 * output channel (left, right for stereo). 16-bit output is rounded to the nearest value and clipped;
 * float output is the mix itself, unclipped, with 1.0 at 16-bit full scale
 * (32768), so rounding it times 32768 and clipping gives the 16-bit output. */
#define XmFormatS16 0            /* signed 16-bit values */
#define XmFormatF32 1            /* 32-bit float values */
#define XmInterpolationNone 0    /* each output frame takes the sample value at or before its position */
#define XmInterpolationLinear 1  /* straight line between the two neighbouring values (the default) */
#define XmInterpolationSinc 2    /* windowed sinc whose band follows the pitch: no audible aliasing on high notes */
#define XmRateMin 8000           /* fewest frames per second */
#define XmRateMax 192000         /* most frames per second */
#define XmGainDbMin -96.0f       /* lowest master gain, dB */
#define XmGainDbMax 24.0f        /* highest master gain, dB */
#define XmSeparationMax 200      /* stereo separation, percent: 0 both sides alike, 100 as mixed, 200 wider */

/* Mixing styles: how the channels' volumes and pans become levels.
 * XmMixingDefault is the player's own mixer, the one the demo is made with:
 * a linear pan law (a centred channel 6 dB down a side), every volume
 * change smoothed over a short ramp of 128 frames at 44100 (2.9 ms), and a
 * full-volume channel panned hard to one side at half of full scale there.
 * XmMixingFt2 mixes as the XM format's own tracker does at its amplification
 * 4, for hearing a module at the levels and with the balance its author
 * heard: a square-root pan law (a centred channel 3 dB down a side, not 6),
 * each volume change ramped across the whole tick it is made in, notes
 * started and cut over 5 ms, envelopes stepped in 8.8 fixed point, and
 * that tracker's levels, so its clipping too: a full-volume centred
 * channel at 0.088 of full scale a side, about 9 dB below the default. */
#define XmMixingDefault 0
#define XmMixingFt2 1

typedef struct XmRenderOptions {
  int32_t rate;                  /* frames per second, XmRateMin ... XmRateMax */
  int32_t channels;              /* 1 mono (left and right averaged), 2 stereo */
  int32_t format;                /* XmFormatS16 or XmFormatF32, for XmRendererRenderAny */
  float gainDb;                  /* master gain, XmGainDbMin ... XmGainDbMax */
  int32_t interpolation;         /* XmInterpolationNone, XmInterpolationLinear or XmInterpolationSinc */
  int32_t separation;            /* 0 ... XmSeparationMax percent (stereo only) */
  int32_t mixing;                /* XmMixingDefault or XmMixingFt2 */
} XmRenderOptions;

void XmRenderOptionsDefault(XmRenderOptions* options);                                        /* fill in the defaults (null is fine) */
XmRenderer* XmRendererCreateWith(const Song* song, const XmRenderOptions* options);           /* a renderer with these options (null: defaults); null when one is out of range (XmLastError says which) */
bool XmRendererOptionsGet(const XmRenderer* renderer, XmRenderOptions* options);              /* the renderer's options; false for null */
int32_t XmRendererRenderAny(XmRenderer* renderer, void* frames, int32_t count);               /* next count frames in the renderer's format and channels; count (0 for count <= 0), fewer where the last pass to play ends */
int32_t XmRendererRenderPassAny(XmRenderer* renderer, void* frames, int32_t count);           /* the same, but stops where the first pass ends; frames written */
int32_t XmRendererRenderFloat(XmRenderer* renderer, float* frames, int32_t count);            /* next count frames as floats, whatever the format option */

/* Channels of the song (0 ... channelCount - 1). Mute, solo and volume take
 * effect from the next block the renderer mixes (frames already mixed, at
 * most about 20 ms, are handed out as they are), through the usual short
 * volume ramp (no click). While any
 * channel is soloed only soloed channels sound. The controls, like the
 * options, outlast XmRendererRestart. Each returns false for a
 * null renderer, a channel outside the song or a volume outside 0 ... 1. */
bool XmRendererChannelMute(XmRenderer* renderer, int32_t channel, bool muted);                /* silence the channel, or sound it again */
bool XmRendererChannelSolo(XmRenderer* renderer, int32_t channel, bool soloed);               /* add the channel to the soloed ones, or take it out */
bool XmRendererChannelVolumeSet(XmRenderer* renderer, int32_t channel, float volume);         /* scale the channel, 0 ... 1 (1 as mixed) */
bool XmRendererChannelLevelGet(const XmRenderer* renderer, int32_t channel, float* left, float* right);  /* peak of the channel in the last block mixed (about 20 ms), 0 ... 1 of full scale, before master gain */

/* ---- Timeline ------------------------------------------------------------ */
/* A module may hold more than one song: the first starts at order 0, and
 * each order entry that no earlier song's pass reaches starts one more
 * (subsong 1, 2, ... in order). A pass is as a renderer plays it: from the
 * first order to the first time the song goes back. Durations and seeks run
 * the song's replay without mixing; a song that never goes back is searched
 * for about 2^20 ticks (hours of music), then taken as one that never ends. */
typedef struct XmSongDuration {
  int32_t firstOrder;            /* order index the song starts at */
  bool ends;                     /* the pass ends; false: it plays on for ever (frames, seconds: as far as searched) */
  int64_t frames;                /* frames of one pass (at XmMixRate for XmSongDurationGet, else the renderer's rate) */
  double seconds;                /* frames in seconds */
} XmSongDuration;

int32_t XmSongSubsongCount(const Song* song);                                                  /* songs the module holds, 1 or more; 0 for null */
int32_t XmSongSubsongsGet(const Song* song, XmSongDuration* subsongs, int32_t capacity);       /* the first capacity songs' starts and durations; the count of all */
bool XmSongDurationGet(const Song* song, int32_t subsong, XmSongDuration* duration);           /* one pass of song 0 ... count - 1; false outside */

/* Where a renderer starts, and how often it plays the song. A start (a
 * song or an order) restarts the renderer there, keeping its repeat count;
 * XmRendererRestart goes back to it. False leaves the renderer unchanged. */
#define XmRepeatForever 0  /* XmRendererRepeatSet: the renderer never ends (the default) */
bool XmRendererSubsongSelect(XmRenderer* renderer, int32_t subsong);  /* start at the first order of song 0 ... count - 1; false outside */
bool XmRendererStartOrder(XmRenderer* renderer, int32_t order);       /* start at order 0 ... songLength - 1 with the song's initial speed, tempo and volumes; false outside */
/* Passes to play, 1 or more, or XmRepeatForever; false for fewer than 0.
 * Takes effect where the renderer stands (no restart): one that has already
 * played that many passes ends at once. */
bool XmRendererRepeatSet(XmRenderer* renderer, int32_t passes);
bool XmRendererEnded(const XmRenderer* renderer);                     /* the last pass to play has ended: XmRendererRender gives no more frames */
bool XmRendererDurationGet(const XmRenderer* renderer, XmSongDuration* duration);  /* one pass from the renderer's start, at its rate; false for null */

/* Seeks: the renderer goes to the target as if it had rendered everything
 * from its start up to it, so the frames from the target on are the very
 * frames a render from the start gives there. A seek plays everything before
 * its target through without mixing (from where the renderer stands when the
 * target lies ahead), in a fraction of the time rendering takes; it goes at
 * most 6 hours from the start. Each returns XmSeekDone or why it refused
 * (the renderer unchanged); XmSeekResultText names the result. */
#define XmSeekDone 0         /* the next frame rendered is the target */
#define XmSeekNegative 1     /* the target lies before the start */
#define XmSeekPastEnd 2      /* the target lies after the end of the last pass to play */
#define XmSeekUnreachable 3  /* playback does not get there (a row its first pass skips, a song that never ends, too far ahead) */
#define XmSeekOutside 4      /* no such order or row in the song */
#define XmSeekInvalid 5      /* a null renderer, or a time that is not a number */
#define XmSeekNoMemory 6     /* no memory to search the song */
int32_t XmRendererSeekFrame(XmRenderer* renderer, int64_t frame);                     /* to frame (of the renderer's rate) since the start */
int32_t XmRendererSeekTime(XmRenderer* renderer, double seconds);                     /* to the frame nearest seconds since the start */
int32_t XmRendererSeekOrderRow(XmRenderer* renderer, int32_t order, int32_t row);     /* to where the first pass first plays the row */
const char* XmSeekResultText(int32_t result);                                         /* "done", "target before the start", ... */

/* ---- Audio devices ------------------------------------------------------- */
/* A sound back end for live playback: it plays one ring of frames endlessly,
 * from its first frame, and reports how many frames it has taken so far.
 * Only the host thread opens, starts, resets and closes a device;
 * framesPlayed may be called from any thread while it is open, and hands
 * everything written into the ring before the call over to the device's
 * reader. */
typedef struct XmAudioDevice {
  const char* name;                                          /* short name for messages ("sdl", "virtual") */
  bool (*open)(void);                                        /* open for 16-bit stereo 44100 Hz, silent; false if no device */
  void (*play)(const int16_t* ring, int32_t ringFrames);     /* start looping the ring from frame 0; the count restarts at 0 */
  uint64_t (*framesPlayed)(void);                            /* frames taken from the ring since play, across repetitions */
  void (*reset)(void);                                       /* stop at once: the ring is not read again */
  void (*close)(void);                                       /* release the device (reset first if still playing) */
  bool threadless;                                           /* no player thread: the host calls XmPlayerPump instead */
} XmAudioDevice;

const XmAudioDevice* XmAudioDeviceVirtual(void);  /* a device that plays nothing and whose clock stands still */

/* ---- Live playback ------------------------------------------------------- */
/* One song at a time plays on the device set here, from a ring of about two
 * seconds that a player thread keeps rendered ahead of the device.
 *
 * Any thread may call SongPlay, SongStop, SongFree, XmPlayerPump and
 * XmPlayerPositionHeard. They take turns inside: each waits until the one
 * under way on another thread has returned, so a thread may wait out a
 * SongPlay's first two seconds of rendering. SongStop, and SongPlay or
 * SongFree when they stop a song, also wait for the player thread to end,
 * which it does as soon as the block under way is rendered (a fraction
 * of a millisecond). The
 * last SongPlay to take its turn is what plays. A SongFree of a song that is
 * not playing waits for nothing and leaves live playback alone, and a failed
 * load never touches it. Freeing a song while another thread starts that
 * same song is the caller's error, as with any use after free. */
void XmAudioDeviceSet(const XmAudioDevice* device);  /* back end for later SongPlay calls; null: none (SongPlay fails) */
bool SongPlay(Song* song);                           /* stop what plays, (re)start the song from its first order on the device; true when playing */
bool SongStop(Song* song);                           /* stop whatever plays (song only tested for null) and wait for the player thread; false for null */
bool XmPlayerPump(void);                             /* threadless devices: render every block the device has left; false (nothing rendered) when nothing plays or the device has a thread */

/* Where the music is that is being heard now (the song itself is rendered
 * about two seconds ahead of the device). */
typedef struct XmPlayerPosition {
  int32_t orderPos;       /* order index of the block the device plays */
  int32_t pattern;        /* the pattern that order entry names */
  int32_t row;            /* row at the start of that block */
  uint64_t framesPlayed;  /* frames the device has played since SongPlay */
} XmPlayerPosition;
bool XmPlayerPositionHeard(XmPlayerPosition* position);  /* fill in what plays now; false when stopped */

#if defined(__GNUC__)
#pragma GCC visibility pop
#endif

#ifdef __cplusplus
}
#endif

#endif /* DOD_XM_H */
