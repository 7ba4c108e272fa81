// What the player's units share: the song model built by the loader, the
// voices the mixer plays, the channels the replay engine keeps, the renderer
// that holds one playback of a song, the one state record of live playback,
// and every internal operation. Private to the player library and its own
// unit tests: a host includes dod/xm.h only.
#pragma once
#ifndef DOD_XM_INTERNAL
#error "player/player_local.h is internal to the dod_xm library; include dod/xm.h"
#endif
#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "dod/xm.h"
#include "player/test_hooks.h"

// ---- Constants ---------------------------------------------------------------
constexpr int32_t BlockFrames = 884;       // frames per ring block: 20 ms (882) raised to a multiple of 4
constexpr int32_t BlockCount = 100;        // blocks in the output ring
constexpr int32_t RingFrames = BlockCount * BlockFrames;  // frames in the output ring: 88400, about 2 s
constexpr int32_t RampFramesAt44100 = 128; // frames of a volume ramp at 44100 frames per second; other rates scale it
constexpr int32_t RampReferenceRate = 44100;  // the rate RampFramesAt44100 is given for
constexpr int32_t RampUnitsPerGain = 256;  // Voice::rampLeft and rampRight count gain in 1/256

constexpr float FullScaleReciprocal = 1.0f / 32768.0f;  // mix value to float output and levels: 16-bit full scale is 1.0
constexpr int32_t MaxChannels = 32;        // records in the channel table; most channels a song may have
constexpr int32_t VoiceCount = 256;        // records in the voice table
constexpr int32_t MixedVoiceCount = 2 * MaxChannels;  // voices 0 ... 63 are mixed (channel n uses n and n + 32)

constexpr int32_t MaxSamplesPerInstrument = 16;  // sample slots of an instrument
constexpr int32_t NoteCount = 96;                // notes 1 ... 96 (zero-based 0 ... 95)
constexpr int32_t NoteMapSize = NoteCount;       // sampleMap entries: one per zero-based note
constexpr int32_t MaxEnvelopePoints = 12;        // points of an envelope
constexpr int32_t SampleGuardValues = 8;         // zero values after every sample's data
constexpr int32_t OrderTableSize = 256;          // entries of the order table; most order entries a song may have
constexpr int32_t DefaultPatternRows = 64;       // rows of a pattern that is named but not stored, or stored without rows
constexpr int32_t SongNameSize = 20;             // characters of the module and tracker names
constexpr int32_t ItemNameSize = 22;             // characters of an instrument or sample name

// Levels of the replay.
constexpr int32_t VolumeMaximum = 64;            // channel volume where slides stop (Cxx may set more)
constexpr int32_t GlobalVolumeMaximum = 64;      // song's global volume, and where every song starts
constexpr int32_t PanMaximum = 255;              // pan 0 left ... 255 right
constexpr int32_t EnvelopeVolumeFull = 64;       // volume envelope output at full level, also without an envelope
constexpr int32_t EnvelopePanCentre = 32;        // panning envelope output that leaves the pan alone
constexpr int32_t FadeoutFull = 65536;           // fadeoutVolume of a note not fading
constexpr int32_t MaxSpeed = 31;                 // most ticks per row; larger Fxx values set the BPM
constexpr int32_t FinetuneUnits = 128;           // finetune units in a semitone

constexpr uint8_t KeyOffNote = 255;        // Note::note of a key-off

// Voice loop modes (Sample::loopMode).
constexpr uint8_t LoopNone = 1;
constexpr uint8_t LoopForward = 2;
constexpr uint8_t LoopPingPong = 4;

// Voice directions (Voice::direction).
constexpr int32_t DirectionForward = 1;
constexpr int32_t DirectionBackward = 2;

// Envelope type bits (Envelope::type).
constexpr uint8_t EnvelopeOn = 0x01;
constexpr uint8_t EnvelopeSustain = 0x02;
constexpr uint8_t EnvelopeLoop = 0x04;

// Channel::updateFlags: what UpdateVoice applies at the end of a tick.
constexpr uint8_t UpdateFrequency = 0x01;
constexpr uint8_t UpdateVolume = 0x02;
constexpr uint8_t UpdatePan = 0x04;
constexpr uint8_t UpdateTrigger = 0x08;   // start the note on a fresh voice (silent from a start offset at or past the loop end)

constexpr uint16_t SongLinearTable = 0x0001;  // Song::flags: linear frequency table (else Amiga periods)

// ---- Song model ----------------------------------------------------------------
// Built by the loader and never changed afterwards: playback state lives in
// the renderers.
struct Note {
  uint8_t note;        // 0 none; 1 ... 96 the notes; 255 key off
  uint8_t instrument;  // 0 none; 1 ... 128 one-based instrument
  uint8_t volume;      // volume column byte, as stored
  uint8_t effect;      // effect type, as stored
  uint8_t param;       // effect parameter, as stored
};

struct Pattern {
  int32_t rowCount;    // rows; 1 ... 256 after loading
  Note* notes;         // rowCount x channelCount notes, row-major
};

struct EnvelopePoint {
  uint16_t x;          // tick
  uint16_t y;          // value
};

// One envelope of an instrument, the volume or the panning one.
struct Envelope {
  EnvelopePoint points[MaxEnvelopePoints];  // all 12 as stored; the first pointCount are used
  uint8_t pointCount;                       // 0 ... 12
  uint8_t type;                             // EnvelopeOn | EnvelopeSustain | EnvelopeLoop; 0 under 2 points
  uint8_t sustain;                          // point held until key-off; at or past pointCount when absent
  uint8_t loopStart;                        // point the loop goes back to
  uint8_t loopEnd;                          // point at which the loop goes back
};

struct Sample {
  int16_t* data;       // length values, then 8 guard values; null when length is 0
  int32_t length;      // frames
  int32_t loopStart;   // frames
  int32_t loopLength;  // frames; without a loop loopStart 0 and loopLength = length
  uint8_t volume;      // 0 ... 64 (as stored)
  int8_t finetune;     // -128 ... 127, 1/128 semitone
  int32_t panning;     // 0 ... 255
  uint8_t bits;        // stored width, 8 or 16; data is always 16-bit
  uint8_t loopMode;    // LoopNone, LoopForward or LoopPingPong; 0 in EmptySample
  int8_t relativeNote; // semitones added to every note
  char name[ItemNameSize + 1];                      // as stored, zero-terminated
};

struct Instrument {
  int32_t sampleCount;                              // 0 ... 16
  Sample* samples[MaxSamplesPerInstrument];         // slots below sampleCount owned, the rest EmptySample
  uint8_t sampleMap[NoteMapSize];                   // sample slot per zero-based note, as stored (may be >= 16)
  Envelope volumeEnvelope;                          // 0 ... 64
  Envelope panningEnvelope;                         // 0 ... 64, 32 centre
  uint8_t vibratoType;                              // auto-vibrato waveform 0 ... 3, as stored (others: none)
  uint8_t vibratoSweep;                             // ticks until the auto-vibrato reaches its depth
  uint8_t vibratoDepth;                             // auto-vibrato depth
  uint8_t vibratoRate;                              // auto-vibrato position step per tick, of 256

  uint16_t fadeout;                                 // twice the stored value
  char name[ItemNameSize + 1];                      // as stored, zero-terminated
};

struct Song {
  Pattern* patterns;                    // patternCount patterns
  Instrument* instruments;              // instrumentCount instruments
  int16_t songLength;                   // order entries in use, 1 ... 256
  int16_t restartPosition;              // order index after the last entry, below songLength
  int16_t channelCount;                 // channels in every row, 1 ... 32
  int32_t usedPatternCount;             // highest pattern among the used orders, plus one
  int32_t patternCount;                 // entries in patterns: max(stored, usedPatternCount)
  int16_t instrumentCount;              // entries in instruments, 0 ... 128
  uint16_t flags;                       // SongLinearTable
  int16_t defaultTempo;                 // ticks per row at the start, 1 ... 31
  int16_t defaultBpm;                   // beats per minute at the start, at least 1
  uint8_t orders[OrderTableSize];       // order table
  uint8_t initialGlobalVolume;          // always 64
  void (*tickHandler)(XmRenderer* renderer);  // run once per tick by RenderBlock (XmTick)
  SampleReader sampleReader;            // hook given to SongLoad, or null
  bool loadedFromMemory;                // SongLoadMemory or XmSongLoadStream: playing needs no file callbacks
  uint16_t version;                     // format version, e.g. 0x0104
  char name[SongNameSize + 1];          // module name, zero-terminated
  char trackerName[SongNameSize + 1];   // tracker name, zero-terminated
};

// Shared silent records, never released: EmptySample has length 0; every
// sample slot of EmptyInstrument points at EmptySample.
extern Sample EmptySample;
extern Instrument EmptyInstrument;

// ---- Voices --------------------------------------------------------------------
// One playing sound. Position and step are unsigned 32.32 frames (see
// fixed_point.h); gains 0 ... 255 are silence ... full scale. Volume and
// gains keep their fractions: a quiet note fades as finely as it is set.
struct Voice {
  int32_t index;             // own slot in the voice table
  float volume;              // 0 ... 255 (127.5 at full level), kept by UpdateVoice
  int32_t pan;               // 0 ... 255, kept by UpdateVoice
  uint32_t startOffset;      // frame at which the next triggered note starts
  const Sample* sample;      // sample being played; null = idle
  float leftGain;            // target gain of the left side
  float rightGain;           // target gain of the right side
  uint32_t position;         // integer part of the play position, frames
  uint32_t positionFraction; // fraction of the play position, 2^-32 frame
  uint32_t stepFraction;     // fraction of the step per output frame
  uint32_t stepInteger;      // integer part of the step per output frame
  int32_t direction;         // DirectionForward or DirectionBackward
  float rampLeftTarget;      // leftGain the running ramp was set up for
  float rampRightTarget;     // rightGain the running ramp was set up for
  int32_t rampLeft;          // current left gain x RampUnitsPerGain
  int32_t rampRight;         // current right gain x RampUnitsPerGain
  float rampLeftStep;        // left level change per frame (level = gain / 255)
  float rampRightStep;       // right level change per frame
  int32_t rampRemaining;     // frames left in the ramp; 0 = none
  uint8_t rampEdge;          // the next ramp starts or cuts a note (the ft2 style makes it short)
};

// ---- Channels ------------------------------------------------------------------
// Where a channel stands in one envelope of its instrument.
struct EnvelopeState {
  int32_t tick;                     // ticks since the envelope started (wraps round)
  int32_t point;                    // the point it runs towards
  int32_t value;                    // current value, 16.16
  int32_t output;                   // value the voice update takes: 0 ... 64 (panning: 32 centre)
  int32_t step;                     // change per tick, 16.16
  uint8_t done;                     // the last point is reached: output stays
};

// The replay state of one pattern channel.
struct Channel {
  uint8_t note;                     // last note, zero-based
  uint8_t updateFlags;              // Update... bits for UpdateVoice
  Voice* voice;                     // current voice: voice n or n + 32
  int32_t period;                   // current period
  int32_t volume;                   // 0 ... 64 (Cxx may set more)
  int32_t pan;                      // 0 ... 255 (volume-column pan slides may take it outside)
  int32_t volumeDelta;              // this tick only (tremolo, tremor)
  int32_t periodDelta;              // this tick only (arpeggio, vibrato, auto-vibrato)
  EnvelopeState volumeEnvelope;     // in the playing instrument's volume envelope
  EnvelopeState panningEnvelope;    // in its panning envelope
  int32_t fadeoutVolume;            // FadeoutFull no fade ... 0
  int32_t autoVibratoPosition;      // 0 ... 255
  int32_t autoVibratoSweep;         // ticks so far, capped at the instrument's sweep
  uint8_t keyOff;                   // the note has been released
  uint8_t instrument;               // last instrument, zero-based
  uint8_t realNote;                 // note - 1 + relativeNote, 8-bit
  int32_t notePeriod;               // period of realNote
  uint8_t lastEffect;               // effect type of the previous row
  int32_t sampleOffsetMemory;       // last nonzero 9xx parameter
  uint8_t portaDownMemory;          // last nonzero 2xx parameter
  uint8_t portaUpMemory;            // last nonzero 1xx parameter
  uint8_t extraFinePortaDownMemory; // last nonzero X2y parameter
  uint8_t extraFinePortaUpMemory;   // last nonzero X1y parameter
  uint8_t volumeSlideMemory;        // last nonzero parameter of effects 5, 6 and A
  uint8_t panSlideMemory;           // last nonzero Pxy parameter
  uint8_t retrigVolume;             // Rxy: last nonzero x, the volume change
  uint8_t retrigInterval;           // Rxy: last nonzero y, ticks between retriggers
  int32_t portaTarget;              // period tone portamento slides to
  uint8_t portaSpeed;               // tone portamento speed, in 4 periods per tick
  int8_t vibratoPosition;           // -32 ... 31
  uint8_t vibratoSpeed;             // added to vibratoPosition per tick
  uint8_t vibratoDepth;             // 0 ... 15
  int8_t tremoloPosition;           // -32 ... 31
  uint8_t tremoloSpeed;             // added to tremoloPosition per tick
  uint8_t tremoloDepth;             // 0 ... 15
  uint8_t tremorCounter;            // ticks left in the tremor's current phase
  uint8_t tremorOn;                 // Txy: ticks on, x + 1
  uint8_t tremorOff;                // Txy: ticks off, y + 1
  int32_t loopRow;                  // row E60 marked
  int32_t loopCount;                // E6x repetitions left; 0 none running
  uint8_t waveControl;              // low nibble vibrato, high nibble tremolo waveform
  uint8_t fineVolumeSlideMemory;    // last EAy or EBy with nonzero y, whole: its direction and amount
  uint8_t finePortaUpMemory;        // last nonzero E1x parameter
  uint8_t finePortaDownMemory;      // last nonzero E2x parameter
  int8_t finetune;                  // finetune of the playing note: the sample's, or set by E5x
  const Instrument* playingInstrument;  // instrument of the note playing; null before the first note
  const Sample* playingSample;      // sample of the note playing; null before the first note
  uint8_t tremorOnPhase;            // the tremor is in its on phase
  uint8_t tremorSilenced;           // a tremor's off phase mutes the channel until its volume is set
  uint8_t retrigCount;              // ticks Rxy has counted towards its next retrigger
  uint8_t portaDirection;           // tone portamento: 0 none, 1 towards higher periods (also once at the target), 2 lower
  uint8_t volumeSetThisTick;        // the channel volume was set or slid during the current tick
  uint8_t instrumentRestarted;      // the instrument restarted after this tick's envelope step
  int32_t globalVolumeHeard;        // global volume of the voice's last volume update
  uint8_t envelopeSlopes88;         // envelope slopes in 8.8 fixed point (the ft2 style), else 16.16
};

// ---- Output settings ---------------------------------------------------------------
// What the mixer needs of the renderer's options, derived once from them,
// and the length of the tick being mixed.
struct MixSettings {
  int32_t rampFrames;               // frames of every volume ramp: rate x 128 / 44100
  float rampReciprocal;             // 1 / rampFrames, single precision
  int32_t interpolation;            // XmInterpolation...
  int32_t style;                    // XmMixing...
  int32_t edgeRampFrames;           // ft2 style: frames over which a note starts or is cut, 5 ms
  float edgeRampReciprocal;         // 1 / edgeRampFrames
  int32_t tickFrames;               // ft2 style: frames of the tick being mixed, the length of its volume ramps
};

// A renderer's settings: its options and what follows from them, and the
// host's channel controls. They outlast XmRendererRestart.
struct RendererSettings {
  XmRenderOptions options;          // as the host gave them, checked
  MixSettings mixing;
  float gain;                       // master gain as a factor; 1 at 0 dB
  uint8_t channelMuted[MaxChannels];
  uint8_t channelSoloed[MaxChannels];
  float channelVolume[MaxChannels]; // 0 ... 1
  float channelGain[MaxChannels];   // what the channel's voice gains are scaled by: 0 when muted or not soloed, else its volume
};

// ---- Renderers -------------------------------------------------------------------
// One playback of a song: the song's playback state, its voices and channels,
// and the block it is rendering. The player thread renders the live ring with
// one; dod-xm render, tests and any host render with their own.
struct TickMark {
  int32_t frame;                    // frame of the block at which the tick started
  int32_t orderPos;
  int32_t row;
  int32_t tick;
};

struct SeekCheckpoints;

struct XmRenderer {
  const Song* song;
  RendererSettings settings;        // options and channel controls (RendererSettingsSet)
  // Playback state, advanced by the replay engine.
  int32_t samplesToTick;            // output frames (a left and a right value each) left until the next tick
  int32_t samplesPerTick;           // output frames per tick (SetBpm)
  int32_t globalVolume;             // 0 ... 64
  uint8_t globalVolumeSlideMemory;  // last global volume slide parameter
  int32_t tick;                     // tick within the row, 0 first
  int32_t speed;                    // ticks per row
  int32_t bpm;                      // beats per minute
  int32_t row;                      // current row
  int32_t orderPos;                 // current order index
  int32_t patternDelay;             // extra ticks of the current row
  int32_t nextRow;                  // row of the next row tick, -1 none
  int32_t nextOrderPos;             // order of the next row tick, -1 none
  int32_t breakRow;                 // row a break, a jump or the pattern's end goes to; a loop's jump leaves its start here
  Voice voices[VoiceCount];
  Channel channels[MaxChannels];
  // Rendering.
  int64_t blockStartFrame;          // frame of the song at which the current block starts
  int64_t passEndFrame;             // frame at which the first pass ended; -1 until then
  int32_t blockTaken;               // frames of the current block handed out; BlockFrames: none left
  int32_t tickMarkCount;            // ticks started in the current block
  TickMark lastTick;                // the last tick started before the current block
  TickMark tickMarks[BlockFrames];  // ticks started in the current block, in order (a tick lasts a frame or more)
  alignas(16) float mix[2 * BlockFrames];  // the block being mixed; after RenderBlockMix, the output values (one per output channel per frame)
  float channelLevels[MaxChannels][2];  // left and right peak of each channel in the block just mixed, 1 = full scale
  int16_t block[2 * BlockFrames];   // the current block as 16-bit frames
  // Timeline: where playback starts, how many passes it plays, where they ended.
  int32_t startOrder;               // order index the renderer starts (and restarts) at
  int32_t repeatCount;              // passes to play; XmRepeatForever: no end
  int32_t passesEnded;              // passes ended in the blocks rendered so far
  int64_t endFrame;                 // frame at which the last pass to play ended; -1 until then (or without an end)
  int64_t passBlockStartFrame;      // block in which the ends below were noted
  int32_t passesBeforeBlock;        // passes ended before that block
  int32_t blockPassEndCount;        // passes ended within it
  int32_t blockPassEnds[BlockFrames];  // frames of the block at which they ended, in order (a pass lasts a tick or more)
  bool voicesUnheard;               // a search of the timeline: the replay runs, the voices are left alone
  SeekCheckpoints* checkpoints;     // states seeks passed on their way from the start; null until the first (timeline.cpp)
};

// ---- Player-wide state -----------------------------------------------------------
struct FileCallbacks {
  XmFileOpenCallback open;
  XmFileCloseCallback close;
  XmFileReadCallback read;
  XmFileSeekCallback seek;
  XmFileTellCallback tell;
};

// A stream open for the loader: a handle of the file callbacks, bytes in
// memory, or a stream of the host's with its pointer.
struct PlayerStream {
  StreamHandle handle;              // from the open callback; null for memory
  const uint8_t* memory;            // the bytes of a memory stream
  int64_t memorySize;
  int64_t memoryPosition;
  const XmStream* hostStream;       // the host's callbacks; null for the other kinds
  void* hostUser;                   // handed to each of them
  bool hostSeekFailed;              // the last seek failed: reads deliver nothing until one succeeds
};

struct PlayerState {
  FileCallbacks callbacks;             // all five set, or all null
  XmRenderer* renderer;                // renderer of the song playing; null when stopped
  std::atomic<const Song*> song;       // the song playing; null when stopped (read without the driver's lock)
  int32_t writeBlock;                  // next ring block to render, 0 ... BlockCount - 1
  int16_t* outputRing;                 // RingFrames x 2 samples; null when stopped
  std::atomic<bool> stopRequested;     // caller -> player thread
  std::atomic<bool> renderInProgress;  // player thread -> caller: inside RenderBlock
  std::atomic<bool> threadFinished;    // player thread -> caller: left its loop
  std::atomic<const XmAudioDevice*> audioDevice;  // back end the next SongPlay opens; null = none
  const XmAudioDevice* openDevice;     // back end open now; null when none
  pthread_t thread;                    // the player thread, when threadRunning
  bool threadRunning;                  // a player thread exists and has not been joined
  std::atomic<uint64_t> threadPasses;  // player thread -> caller: polling passes completed
  std::atomic<uint64_t> blockStarts[BlockCount];  // player thread -> caller: order, pattern, row at each block's start
};

extern PlayerState Player;

// ---- Errors (song.cpp) ---------------------------------------------------------
void PlayerErrorSet(const char* format, ...);    // record why the load fails (printf format)
void PlayerWarningSet(const char* format, ...);  // record where the file ended early, first place only (printf format)

// ---- Stream wrappers (song.cpp); given a null stream each does nothing and returns 0
PlayerStream* StreamOpen(const char* name);                         // open through the callbacks; null on failure
void StreamClose(PlayerStream* stream);                             // close the handle, release the record
int32_t StreamRead(void* buffer, int32_t count, PlayerStream* stream);  // bytes delivered
void StreamSeek(PlayerStream* stream, int32_t offset, int32_t mode);  // mode 0 absolute, 1 relative
int32_t StreamTell(PlayerStream* stream);                           // position in bytes

// ---- Loader (loader.cpp) ---------------------------------------------------------
bool XmLoad(Song* song, PlayerStream* stream);  // fill a zeroed song from the stream; false if refused (reason recorded)

// ---- Mixer (mixer.cpp) -----------------------------------------------------------
void RenderBlock(XmRenderer* renderer, int16_t* destination);                 // render the renderer's next block of BlockFrames frames into destination (null: play it through unmixed)
void RenderBlockMix(XmRenderer* renderer);                                    // the same up to the float output values, left in the renderer's mix
MixSettings MixSettingsFor(int32_t rate, int32_t interpolation,
                           int32_t style = XmMixingDefault);                 // the ramp lengths and their reciprocals at rate, with the interpolation and the mixing style
void MixVoices(Voice* voices, float* destination, int32_t count,
               const MixSettings* settings = nullptr, float (*levels)[2] = nullptr);  // add count frames of voices 0 ... 63, advance them (null settings: 44100 Hz, linear; null destination: advance only); raise each channel's peaks in levels
void ConvertToPcm16(int16_t* destination, const float* source, int32_t count);  // round half even, clip to 16 bits, count frames
void ConvertToPcm16Values(int16_t* destination, const float* source, int32_t values);  // the same over single values

// ---- Renderers (renderer.cpp) ------------------------------------------------------
void RendererStart(XmRenderer* renderer, const Song* song); // voices, channels and playback state as before the first block; keeps the settings (none yet: defaults)
bool RendererSettingsSet(RendererSettings* settings, const XmRenderOptions* options);  // check the options and derive the rest; false with the reason recorded
void RendererReset(XmRenderer* renderer, int32_t order);     // back to the start, at order, keeping the renderer's settings (output, repeat count, searching)

// ---- Timeline (timeline.cpp) -------------------------------------------------------
void RendererPassEnd(XmRenderer* renderer, int64_t frame);        // a pass ends at frame: count it, note the end of playback
int32_t RendererPassAt(const XmRenderer* renderer, int64_t frame);  // passes ended at or before frame (within the blocks rendered)
double RendererRate(const XmRenderer* renderer);                  // output frames per second
constexpr double TimelineFramesBeyondReach = 9.0e18;              // frame counts at or past this are refused before any search
int32_t TimelineSubsongOrder(const Song* song, int32_t subsong);   // first order of the song 0 ... count - 1; -1 outside (or no memory)
int32_t TimelineRowFind(const XmRenderer* renderer, int32_t order, int32_t row, int64_t* frame);  // frame at which the first pass first plays the row, or why not
int32_t TimelineSeek(XmRenderer* renderer, int64_t frame);        // play through unmixed to frame (>= 0); XmSeekDone, or why not (renderer unchanged)
bool TimelinePassMeasure(const XmRenderer* renderer, XmSongDuration* duration);  // one pass from the renderer's start; false without memory
void TimelineCheckpointsFree(XmRenderer* renderer);              // let go of the states the renderer's seeks kept

// ---- Output driver (driver.cpp) ------------------------------------------------------
void PlayerStopIfPlaying(const Song* song);  // end live playback if it plays song (waits for the player thread); else touch nothing

// ---- Replay engine (replay.cpp) --------------------------------------------------
void XmTick(XmRenderer* renderer);                      // one tick: row tick or effect tick, then voice updates
void XmRowTick(XmRenderer* renderer);                   // tick 0 of a row: read notes, start effects
void XmEffectTick(XmRenderer* renderer);                // any other tick: run effects
bool XmPassEnds(const XmRenderer* renderer);            // the next tick goes back to an order at or before the current one
void SetBpm(XmRenderer* renderer, int32_t bpm);         // set bpm and samplesPerTick
void TonePortaStep(Channel* channel);                   // slide period towards portaTarget
void ApplyVolumeColumn(Channel* channel, uint8_t volume);  // tick-0 meaning of a volume column byte
void TremorStep(Channel* channel);                      // tremor on/off counting, on the ticks after the first

// ---- Pitch, modulation, envelopes (pitch.cpp) --------------------------------------
int32_t NotePeriod(uint8_t realNote, int8_t finetune, const Song* song);  // period in the song's frequency table
int32_t AmigaPeriod(int32_t note, int32_t finetune);    // Amiga period of a note
int64_t PeriodFrequency(const Song* song, int32_t period, int32_t periodDelta);  // Hz before the step limits; 0 for an Amiga period sum of 0
void VibratoStep(Channel* channel);                     // periodDelta from the vibrato waveform
void VibratoAdvance(Channel* channel);                  // move the vibrato position on by its speed
void TremoloStep(Channel* channel);                     // volumeDelta from the tremolo waveform, advance it
void AutoVibratoStep(Channel* channel, const Instrument* instrument);  // instrument auto-vibrato into periodDelta
void EnvelopeStep(Channel* channel, const Envelope& envelope, EnvelopeState* state,
                  uint8_t updateBit);                   // advance one envelope of the channel by one tick
void SetEnvelopePosition(Channel* channel, const Instrument* instrument, int32_t tick);  // move the volume envelope to tick
void ApplyFadeout(Channel* channel, const Instrument* instrument);  // lower fadeoutVolume after key-off

// ---- Voices (voice.cpp) --------------------------------------------------------------
void UpdateVoice(Channel* channel, const Sample* sample, XmRenderer* renderer); // apply updateFlags to the channel's voice
void VoiceGainsSet(Voice* voice, float channelGain, int32_t style);           // left and right gains from volume and pan by the mixing style's pan law, scaled for the channel
void VoiceStop(Voice* voice);                                                 // idle: its sample has ended
