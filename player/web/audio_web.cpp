// The Web Audio back end. The browser's audio clock runs on its own and the
// device maps frame f since play to the clock time anchor + f / 44100 s,
// where the anchor is a moment just after the first pump once sound may
// start. At each framesPlayed (the first step of every XmPlayerPump) the device
// reads the clock, and takes the frames of the ring up to a lead ahead of it
// in order, as a sound card reads them: each chunk is copied into an audio
// buffer that the browser plays at the chunk's own time, sample exact.
//
// The device never takes a frame the player has not yet rendered for this
// pass of the ring: at each pump the player renders every block the device
// has left, so everything less than half a ring beyond the position reported
// at the previous pump is fresh; the lead stays well inside that. After a
// stall (a hidden page gets no display refreshes) the clock has run past what
// was taken: those frames are never played, and the device takes again from
// the clock's position once the player has caught up.
#include <emscripten.h>

#include <algorithm>
#include <cstdlib>

#include "player/web/audio_web.h"

// ---- Constants -------------------------------------------------------------
constexpr int32_t WebRate = XmMixRate;
constexpr int32_t ChunkFrames = 2048;               // frames of one scheduled audio buffer (46 ms)
constexpr int64_t LeadFrames = WebRate * 2 / 5;      // taken ahead of the clock: 0.4 s, for a page busy a while
constexpr int64_t StartDelayFrames = WebRate / 20;   // the first frame plays 50 ms after the anchor, never in the past

// ---- State -----------------------------------------------------------------
struct WebAudioState {
  bool open;
  bool started;               // AudioWebStart has been called: the page's audio context exists
  const int16_t* ring;        // null while not playing
  int32_t ringFrames;
  bool anchored;              // the clock time of frame 0 is known
  double anchor;              // the audio clock, in frames, at frame 0
  int64_t taken;              // frames taken from the ring since play
  int64_t reported;           // frames played, as framesPlayed reported them last
  int16_t* recording;         // the first frames taken since play (tests), left/right
  size_t recordingCapacity;   // frames it holds
  size_t recordingFrames;     // frames filled
};

static WebAudioState Web;

// ---- Static helpers --------------------------------------------------------
// The page's side lives on Module.dodAudio: the audio context and the buffer
// sources scheduled on it.
EM_JS(bool, PageAudioAvailable, (), { return !!window.AudioContext; });

// A refused start leaves the context asleep: its clock stands still.
EM_JS(void, PageAudioStart, (int32_t rate), {
  try {
    if (!Module.dodAudio) Module.dodAudio = {context: new AudioContext({sampleRate: rate}), sources: new Set()};
    Module.dodAudio.context.resume().catch(() => {});
  } catch (error) {
    Module.dodAudio = null;
  }
});

// The audio clock in frames; -1 while it does not run.
EM_JS(double, PageAudioClock, (), {
  const audio = Module.dodAudio;
  if (!audio || audio.context.state !== 'running') return -1;
  return Math.round(audio.context.currentTime * audio.context.sampleRate);
});

EM_JS(void, PageAudioSchedule, (const int16_t* frames, int32_t count, double startFrame), {
  const audio = Module.dodAudio;
  if (!audio) return;
  const buffer = audio.context.createBuffer(2, count, audio.context.sampleRate);
  const left = buffer.getChannelData(0);
  const right = buffer.getChannelData(1);
  const samples = HEAP16.subarray(frames >> 1, (frames >> 1) + 2 * count);
  for (let i = 0; i < count; i++) {
    left[i] = samples[2 * i] / 32768;
    right[i] = samples[2 * i + 1] / 32768;
  }
  const source = audio.context.createBufferSource();
  source.buffer = buffer;
  source.connect(audio.context.destination);
  source.onended = () => audio.sources.delete(source);
  audio.sources.add(source);
  source.start(startFrame / audio.context.sampleRate);
});

// Silence at once; the context sleeps until sound starts again.
EM_JS(void, PageAudioStop, (bool suspend), {
  const audio = Module.dodAudio;
  if (!audio) return;
  for (const source of audio.sources) source.stop();
  audio.sources.clear();
  if (suspend) audio.context.suspend().catch(() => {});
});

// Takes frames of the ring until taken reaches limit: in chunks, each split
// where the ring wraps round, each kept in the recording while it has room.
static void FramesTake(int64_t limit) {
  while (Web.taken < limit) {
    int32_t ringPos = static_cast<int32_t>(Web.taken % Web.ringFrames);
    int32_t count = std::min(ChunkFrames, Web.ringFrames - ringPos);
    const int16_t* frames = Web.ring + 2 * static_cast<size_t>(ringPos);
    size_t kept = std::min(Web.recordingCapacity - Web.recordingFrames, static_cast<size_t>(count));
    std::copy(frames, frames + 2 * kept, Web.recording + 2 * Web.recordingFrames);
    Web.recordingFrames += kept;
    PageAudioSchedule(frames, count, Web.anchor + static_cast<double>(Web.taken));
    Web.taken += count;
  }
}

static bool WebOpen() {
  if (!PageAudioAvailable()) return false;
  Web.open = true;
  Web.ring = nullptr;
  return true;
}

static void WebPlay(const int16_t* ring, int32_t ringFrames) {
  if (!Web.open || !ring || ringFrames <= 0) return;
  PageAudioStop(false);
  Web.ring = ring;
  Web.ringFrames = ringFrames;
  Web.anchored = false;
  Web.taken = 0;
  Web.reported = 0;
  Web.recordingFrames = 0;
}

static uint64_t WebFramesPlayed() {
  if (!Web.ring || !Web.started) return static_cast<uint64_t>(Web.reported);
  double clock = PageAudioClock();
  if (clock < 0) return static_cast<uint64_t>(Web.reported);
  if (!Web.anchored) {
    Web.anchored = true;
    Web.anchor = clock + StartDelayFrames;
  }
  int64_t heard = std::max<int64_t>(0, static_cast<int64_t>(clock - Web.anchor));
  // After a stall what was not taken in time is not played; the next frames
  // taken lie a little ahead, never in the past.
  if (heard > Web.taken) Web.taken = heard + StartDelayFrames;
  else FramesTake(std::min(heard + LeadFrames, Web.reported + Web.ringFrames / 2));
  Web.reported = heard;
  return static_cast<uint64_t>(heard);
}

static void WebReset() {
  PageAudioStop(true);
  Web.ring = nullptr;
}

static void WebClose() {
  WebReset();
  Web.open = false;
}

static const XmAudioDevice WebDevice = {"web", WebOpen, WebPlay, WebFramesPlayed, WebReset, WebClose, true};

// ---- Operations ------------------------------------------------------------
const XmAudioDevice* XmAudioDeviceWeb() { return &WebDevice; }

void AudioWebStart() {
  PageAudioStart(WebRate);
  Web.started = true;
}

bool AudioWebRecord(int32_t frames) {
  std::free(Web.recording);
  size_t capacity = static_cast<size_t>(std::max(frames, 0));
  Web.recording = static_cast<int16_t*>(std::calloc(2 * capacity + 2, sizeof(int16_t)));
  Web.recordingCapacity = Web.recording ? capacity : 0;
  Web.recordingFrames = 0;
  return Web.recording != nullptr;
}

const int16_t* AudioWebRecording(int32_t* frames) {
  *frames = static_cast<int32_t>(Web.recordingFrames);
  return Web.recording;
}
