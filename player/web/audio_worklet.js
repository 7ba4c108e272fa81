// The page's sound output on the audio rendering thread. The page's thread
// posts blocks of the player's ring (44100 frames per second, interleaved
// left/right floats), each with the frame of the music timeline where it
// starts; the timeline is the audio clock counted in ring frames (context
// frame c lies at c * mixRate / sampleRate). Every output frame takes the
// ring frames under its place on the timeline, linearly interpolated when
// the context runs at another rate, silence where no block covers it.
//
// The processor wakes the page's thread every WakeFrames output frames
// (messages are delivered to a hidden page too, unlike its timers and
// display refreshes), so that the page renders and posts more in time.
'use strict';

const WakeFrames = 2048;  // about 46 ms at 44100 Hz

class DodOutput extends AudioWorkletProcessor {
  constructor(options) {
    super();
    this.step = options.processorOptions.mixRate / sampleRate;  // ring frames per output frame
    this.blocks = [];       // {start, frames, samples}, in timeline order
    this.end = -1;          // the timeline frame after the last block posted; -1: nothing posted
    this.starved = 0;       // output frames that found the blocks run out before their place
    this.sinceWake = 0;
    this.recording = null;  // test mode: {samples, filled, first}, the output from the first covered frame on
    this.port.onmessage = (event) => this.message(event.data);
  }

  message(data) {
    if (data.type === 'block') {
      this.blocks.push(data);
      this.end = data.start + data.frames;
    } else if (data.type === 'clear') {
      this.blocks = [];
      this.end = -1;
    } else if (data.type === 'record') {
      this.recording = {samples: new Float32Array(2 * data.frames), filled: 0, first: null, origin: 0};
    }
  }

  // Ring frame `frame` of the timeline, channel 0 or 1; 0 where no block is.
  sample(frame, channel) {
    for (const block of this.blocks) {
      if (frame < block.start) return 0;
      if (frame < block.start + block.frames) return block.samples[2 * (frame - block.start) + channel];
    }
    return 0;
  }

  covered(frame) {
    const first = this.blocks[0];
    return first !== undefined && frame >= first.start && frame < this.end;
  }

  process(inputs, outputs) {
    const output = outputs[0];
    const left = output[0];
    const right = output[1] || output[0];
    for (let i = 0; i < left.length; i++) {
      const place = (currentFrame + i) * this.step;
      const frame = Math.floor(place);
      // Blocks wholly behind the output are done with.
      while (this.blocks.length && this.blocks[0].start + this.blocks[0].frames <= frame) this.blocks.shift();
      const fraction = place - frame;
      let l = this.sample(frame, 0);
      let r = this.sample(frame, 1);
      if (fraction !== 0) {
        l += (this.sample(frame + 1, 0) - l) * fraction;
        r += (this.sample(frame + 1, 1) - r) * fraction;
      }
      left[i] = l;
      right[i] = r;
      if (this.end >= 0 && frame >= this.end) this.starved++;
      this.recordFrame(frame, place, l, r);
    }
    this.sinceWake += left.length;
    if (this.sinceWake >= WakeFrames) {
      this.sinceWake = 0;
      this.port.postMessage({type: 'wake', starved: this.starved});
    }
    return true;
  }

  recordFrame(frame, place, l, r) {
    const recording = this.recording;
    if (!recording || (recording.first === null && !this.covered(frame))) return;
    if (recording.first === null) {
      recording.first = place;
      recording.origin = this.blocks[0].start;
    }
    recording.samples[recording.filled++] = l;
    recording.samples[recording.filled++] = r;
    if (recording.filled < recording.samples.length) return;
    this.port.postMessage({type: 'recorded', first: recording.first, origin: recording.origin,
                           samples: recording.samples},
                          [recording.samples.buffer]);
    this.recording = null;
  }
}

registerProcessor('dod-output', DodOutput);
