// The Web Audio back end. The browser's audio clock runs on its own and the
// device maps frame f since play to the clock time anchor + f / 44100 s,
// where the anchor is a moment just after the first pump once sound may
// start. At each framesPlayed (the first step of every XmPlayerPump) the device
// reads the clock, and takes the frames of the ring up to a lead ahead of it
// in order, as a sound card reads them: each chunk is posted to an audio
// worklet (audio_worklet.js) that plays it at the chunk's own place on the
// clock, sample exact, and resamples on the fly when the browser's context
// runs at another rate than the ring's.
//
// The blocks are posted, not shared through a SharedArrayBuffer: that would
// need a cross-origin isolated page (headers every static host would have to
// send), and the program's memory is not shared anyway, so a copy is made
// either way. The worklet wakes the host through Module.onAudioWake every
// 46 ms of output, hidden page or not (a hidden page gets no display
// refreshes and its timers fire once a second at best); the host pumps
// then. The lead of 1.5 s covers a page that is busy or throttled a while.
//
// The device never takes a frame the player has not yet rendered for this
// pass of the ring: at each pump the player renders every block up to the
// one holding the position reported at that pump, so everything from there
// to one ring beyond its block's start is fresh (the device checks the
// player's next block to know the pump has followed the report). After a stall longer than
// the lead the clock has run past what was taken: those frames are never
// played; the device reports them played a little less than a ring a pump,
// so that the player renders the song through them, and then takes again
// from the clock's position: the music heard is where the clock says.
#include <emscripten.h>

#include <algorithm>
#include <cstdlib>

#include "player/player_local.h"
#include "player/web/audio_web.h"

// ---- Constants -------------------------------------------------------------
constexpr int32_t WebRate = XmMixRate;
constexpr int32_t ChunkFrames = 2048;               // frames of one posted block (46 ms)
constexpr int64_t LeadFrames = WebRate * 3 / 2;      // taken ahead of the clock: 1.5 s, for a page busy or throttled a while
constexpr int64_t StartDelayFrames = WebRate / 10;   // the first frame plays 100 ms after the anchor, never in the past

// ---- State -----------------------------------------------------------------
struct WebAudioState {
  bool open;
  bool started;               // AudioWebStart has been called: the page's audio context exists
  const int16_t* ring;        // null while not playing
  int32_t ringFrames;
  bool anchored;              // the clock time of frame 0 is known
  double anchor;              // the audio clock, in ring frames, at frame 0
  int64_t taken;              // frames taken from the ring since play
  int64_t reported;           // frames played, as framesPlayed reported them last
  int64_t rendered;           // the last report the player has rendered up to
  int16_t* recording;         // the first frames taken since play (tests), left/right
  size_t recordingCapacity;   // frames it holds
  size_t recordingFrames;     // frames filled
};

static WebAudioState Web;

// ---- Static helpers --------------------------------------------------------
// The page's side lives on Module.dodAudio: the audio context, the worklet
// node once its module has loaded, and what the worklet reported.
EM_JS(bool, PageAudioAvailable, (), { return !!window.AudioContext; });

// Asks for a context at the ring's rate; the browser may give another. The
// output is the worklet once its module has loaded; a page that cannot have
// one (worklets need a secure context: HTTPS, or 127.0.0.1 and localhost)
// schedules one buffer source per block instead (audio.sources), which the
// browser resamples, and is woken by a timer (once a second at best while
// hidden, within the lead). A refused start leaves the context asleep: its
// clock stands still.
EM_JS(void, PageAudioStart, (int32_t rate), {
  try {
    if (!Module.dodAudio) {
      const context = new AudioContext({sampleRate: rate, latencyHint: 'playback'});
      const audio = {context, rate, node: null, sources: null, starved: 0, recorded: null};
      Module.dodAudio = audio;
      const wake = () => { if (Module.onAudioWake) Module.onAudioWake(); };
      const fallBack = (reason) => {
        console.warn('sound without an audio worklet: ' + reason);
        audio.sources = new Set();
        setInterval(wake, 250);
      };
      if (!context.audioWorklet) {
        fallBack('this page is not a secure context');
      } else {
        context.audioWorklet.addModule('audio_worklet.js').then(() => {
          const node = new AudioWorkletNode(context, 'dod-output',
              {numberOfInputs: 0, outputChannelCount: [2], processorOptions: {mixRate: rate}});
          node.port.onmessage = (event) => {
            const data = event.data;
            if (data.type === 'wake') {
              audio.starved = data.starved;
              wake();
            } else if (data.type === 'recorded') {
              audio.recorded = data;
            }
          };
          node.connect(context.destination);
          audio.node = node;
        }).catch((error) => fallBack(error));
      }
    }
    Module.dodAudio.context.resume().catch(() => {});
  } catch (error) {
    Module.dodAudio = null;
  }
});

// The audio clock in ring frames; -1 while it does not run.
EM_JS(double, PageAudioClock, (), {
  const audio = Module.dodAudio;
  if (!audio || !(audio.node || audio.sources) || audio.context.state !== 'running') return -1;
  return Math.floor(audio.context.currentTime * audio.rate);
});

EM_JS(void, PageAudioSchedule, (const int16_t* frames, int32_t count, double startFrame), {
  const audio = Module.dodAudio;
  if (!audio) return;
  const ring = HEAP16.subarray(frames >> 1, (frames >> 1) + 2 * count);
  if (audio.node) {
    const samples = new Float32Array(2 * count);
    for (let i = 0; i < 2 * count; i++) samples[i] = ring[i] / 32768;
    audio.node.port.postMessage({type: 'block', start: startFrame, frames: count, samples}, [samples.buffer]);
  } else if (audio.sources) {
    const buffer = audio.context.createBuffer(2, count, audio.rate);
    const left = buffer.getChannelData(0);
    const right = buffer.getChannelData(1);
    for (let i = 0; i < count; i++) {
      left[i] = ring[2 * i] / 32768;
      right[i] = ring[2 * i + 1] / 32768;
    }
    const source = audio.context.createBufferSource();
    source.buffer = buffer;
    source.connect(audio.context.destination);
    source.onended = () => audio.sources.delete(source);
    audio.sources.add(source);
    source.start(startFrame / audio.rate);
  }
});

// Test mode: the worklet keeps its first output from the start of the music
// on, frames of the ring long at the context's rate (Module.dodAudio.recorded).
EM_JS(void, PageAudioRecord, (int32_t frames), {
  const audio = Module.dodAudio;
  if (!audio || !audio.node || !frames) return;
  audio.recorded = null;
  const outputFrames = Math.ceil(frames * audio.context.sampleRate / audio.rate);
  audio.node.port.postMessage({type: 'record', frames: outputFrames});
});

// Silence at once; the context sleeps until sound starts again.
EM_JS(void, PageAudioStop, (bool suspend), {
  const audio = Module.dodAudio;
  if (!audio) return;
  if (audio.node) audio.node.port.postMessage({type: 'clear'});
  if (audio.sources) {
    for (const source of audio.sources) source.stop();
    audio.sources.clear();
  }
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
  Web.rendered = 0;
  Web.recordingFrames = 0;
}

static uint64_t WebFramesPlayed() {
  if (!Web.ring || !Web.started) return static_cast<uint64_t>(Web.reported);
  double clock = PageAudioClock();
  if (clock < 0) return static_cast<uint64_t>(Web.reported);
  if (!Web.anchored) {
    Web.anchored = true;
    Web.anchor = clock + StartDelayFrames;
    PageAudioRecord(static_cast<int32_t>(Web.recordingCapacity));
  }
  const int64_t clockHeard = std::max<int64_t>(0, static_cast<int64_t>(clock - Web.anchor));
  // Every frame before fresh has been rendered for this pass of the ring.
  // The player has rendered up to the last report once its next block is
  // that report's block; a report that no pump followed (someone asking
  // where the music is) makes nothing fresh.
  if ((Web.reported % Web.ringFrames) / BlockFrames == Player.writeBlock) Web.rendered = Web.reported;
  const int64_t fresh = Web.rendered - Web.rendered % BlockFrames + Web.ringFrames;
  int64_t heard = clockHeard;
  if (clockHeard > Web.taken) {
    // The output ran dry (a stall longer than the lead): what the clock has
    // passed is never played. It is passed over at most a ring less a block
    // a pump, so that the player renders the music through it, and once the
    // clock is reached the next frames taken lie a little ahead of it.
    heard = std::min(clockHeard, fresh - BlockFrames);
    Web.taken = heard == clockHeard ? heard + StartDelayFrames : heard;
  } else {
    FramesTake(std::min(heard + LeadFrames, fresh));
  }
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

uint64_t AudioWebFramesHeard() { return Web.ring ? static_cast<uint64_t>(Web.reported) : 0; }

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
